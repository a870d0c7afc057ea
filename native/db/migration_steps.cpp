// The schema's history, one numbered step at a time. A database may stand at
// any version between 0 and 57 when it is opened, so every step stays exactly
// as it first shipped; new changes get new numbers.
#include "db/migration_steps.h"

#include <sqlite3.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/log.h"
#include "db/connection.h"
#include "db/migration_rewrites.h"

namespace corvane::db {
namespace {

using StepResult = std::expected<void, SqliteError>;

constexpr log::Target kMigrationLog{"corvane_lib::db::migrations"};

// Steps receive the bare handle (the runner owns the connection), so they
// speak to SQLite through these few calls.
StepResult exec_batch(sqlite3* db, const std::string& sql)
{
    // sqlite3_exec runs the statements in turn and stops at the first that fails. Those before it
    // have already taken effect, so a step depends on the transaction around it to undo them.
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_from_connection(db, rc));
    return {};
}

using StatementHandle = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// Prepares one statement and binds the texts to ?1, ?2, ...
std::expected<StatementHandle, SqliteError> prepare_bound(sqlite3* db, std::string_view sql,
                                                          std::initializer_list<std::string_view> texts = {})
{
    sqlite3_stmt* raw = nullptr;
    // The length is passed, so the view needs no closing zero byte. With no tail pointer, whatever
    // follows the first statement is silently ignored: callers pass exactly one statement.
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    // Owned before the result is tested, so each return below finalizes it; after a failed prepare
    // the pointer is null, which sqlite3_finalize accepts.
    StatementHandle stmt(raw, &sqlite3_finalize);
    if (rc != SQLITE_OK) return std::unexpected(error_from_connection(db, rc));
    int index = 1;
    for (auto text : texts) {
        // SQLite numbers parameters from 1, so the first text goes to ?1. SQLITE_TRANSIENT makes
        // it copy the text at once; the returned statement may therefore outlive the views. A
        // parameter given no text stays NULL.
        rc = sqlite3_bind_text64(raw, index++, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        if (rc != SQLITE_OK) return std::unexpected(error_from_connection(db, rc));
    }
    return stmt;
}

// Runs a statement for its effect. Rows it may yield are stepped over and dropped; success means
// it reached SQLITE_DONE, so an INSERT, UPDATE or DELETE has finished completely.
StepResult run_bound(sqlite3* db, std::string_view sql, std::initializer_list<std::string_view> texts)
{
    auto stmt = prepare_bound(db, sql, texts);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt->get());
    if (rc != SQLITE_DONE) return std::unexpected(error_from_connection(db, rc));
    return {};
}

std::string column_string(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    // The byte count is asked for after sqlite3_column_text, since that call may convert the value
    // to UTF-8 and change its length. Using the count keeps text with embedded zero bytes whole.
    return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// The first row's first column as text; no row is an error.
std::expected<std::string, SqliteError> first_text(sqlite3* db, std::string_view sql)
{
    auto stmt = prepare_bound(db, sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    // Steps once; later rows are never looked at. The text is copied out before the statement is
    // finalized, as finalizing frees SQLite's own buffer.
    int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_ROW) return column_string(stmt->get(), 0);
    // SQLITE_DONE is no failure to SQLite, so the connection holds no message for it and the error
    // is made up here.
    if (rc == SQLITE_DONE) return std::unexpected(layer_error(kLayerOther, "Query returned no rows"));
    return std::unexpected(error_from_connection(db, rc));
}

// The base that later steps alter; the CHECK on method does not list MOMENTARY_TIME until step 4.
// Where foreign keys are enforced, deleting a student takes its sessions, portrait, interventions,
// definitions and tags along, while deleting a group keeps its students and sets their group_id to
// NULL. datetime('now') stores UTC text with a space between date and time.
constexpr const char* kStep1 = R"sql(
CREATE TABLE groups (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    sort_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE students (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    school TEXT,
    teacher TEXT,
    grade TEXT,
    notes TEXT,
    group_id TEXT REFERENCES groups(id) ON DELETE SET NULL,
    group_order INTEGER,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    archived_at TEXT
);
CREATE TABLE sessions (
    id TEXT PRIMARY KEY,
    student_id TEXT NOT NULL REFERENCES students(id) ON DELETE CASCADE,
    student_name TEXT NOT NULL,
    date TEXT NOT NULL,
    method TEXT NOT NULL CHECK(method IN ('WHOLE_INTERVAL','PARTIAL_INTERVAL','FREQUENCY','ABC','ANECDOTAL','DURATION','LATENCY','MANUAL_SUMMARY')),
    behaviors TEXT NOT NULL DEFAULT '[]',
    duration INTEGER,
    interval_count INTEGER,
    data TEXT DEFAULT '[]',
    phase TEXT,
    context TEXT,
    session_notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    archived_at TEXT,
    log_entries TEXT,
    abc_entries TEXT,
    narrative_entries TEXT,
    duration_entries TEXT,
    latency_entries TEXT,
    summary_data TEXT
);
CREATE TABLE portraits (
    student_id TEXT PRIMARY KEY REFERENCES students(id) ON DELETE CASCADE,
    content TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE interventions (
    id TEXT PRIMARY KEY,
    student_id TEXT NOT NULL REFERENCES students(id) ON DELETE CASCADE,
    phase TEXT NOT NULL,
    start_date TEXT,
    end_date TEXT,
    notes TEXT,
    context TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE student_definitions (
    id TEXT PRIMARY KEY,
    student_id TEXT NOT NULL REFERENCES students(id) ON DELETE CASCADE,
    scope TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE student_abc_tags (
    id TEXT PRIMARY KEY,
    student_id TEXT NOT NULL REFERENCES students(id) ON DELETE CASCADE,
    content TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX idx_sessions_student_id ON sessions(student_id);
CREATE INDEX idx_sessions_date ON sessions(date);
CREATE INDEX idx_sessions_student_date ON sessions(student_id, date);
CREATE INDEX idx_students_group_id ON students(group_id);
CREATE INDEX idx_interventions_student_id ON interventions(student_id);
CREATE INDEX idx_student_definitions_student_id ON student_definitions(student_id);
CREATE INDEX idx_student_abc_tags_student_id ON student_abc_tags(student_id);
CREATE INDEX idx_students_archived ON students(archived_at);
CREATE INDEX idx_sessions_archived ON sessions(archived_at);
)sql";

// ADD COLUMN without NOT NULL or a default changes just the schema: no row is rewritten, and
// existing sessions read NULL here. The same holds for the later steps that add plain columns.
constexpr const char* kStep2 = R"sql(
ALTER TABLE sessions ADD COLUMN ai_summary TEXT;
ALTER TABLE sessions ADD COLUMN function_analysis TEXT;
ALTER TABLE sessions ADD COLUMN contextualized_analysis TEXT;
ALTER TABLE sessions ADD COLUMN session_digest TEXT;
)sql";

// Must run before step 4, whose copy names activity_log as the last column it carries over.
constexpr const char* kStep3 = "ALTER TABLE sessions ADD COLUMN activity_log TEXT;";

// SQLite cannot change a CHECK in place, so the table is copied into a new
// one with the wider method list.
constexpr const char* kStep4 = R"sql(
CREATE TABLE sessions_new (
    id TEXT PRIMARY KEY,
    student_id TEXT NOT NULL REFERENCES students(id) ON DELETE CASCADE,
    student_name TEXT NOT NULL,
    date TEXT NOT NULL,
    method TEXT NOT NULL CHECK(method IN ('WHOLE_INTERVAL','PARTIAL_INTERVAL','MOMENTARY_TIME','FREQUENCY','ABC','ANECDOTAL','DURATION','LATENCY','MANUAL_SUMMARY')),
    behaviors TEXT NOT NULL DEFAULT '[]',
    duration INTEGER,
    interval_count INTEGER,
    data TEXT DEFAULT '[]',
    phase TEXT,
    context TEXT,
    session_notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    archived_at TEXT,
    log_entries TEXT,
    abc_entries TEXT,
    narrative_entries TEXT,
    duration_entries TEXT,
    latency_entries TEXT,
    summary_data TEXT,
    ai_summary TEXT,
    function_analysis TEXT,
    contextualized_analysis TEXT,
    session_digest TEXT,
    activity_log TEXT
);
INSERT INTO sessions_new SELECT
    id, student_id, student_name, date, method, behaviors, duration, interval_count, data, phase,
    context, session_notes, created_at, updated_at, archived_at, log_entries, abc_entries,
    narrative_entries, duration_entries, latency_entries, summary_data, ai_summary,
    function_analysis, contextualized_analysis, session_digest, activity_log
FROM sessions;
DROP TABLE sessions;
ALTER TABLE sessions_new RENAME TO sessions;
CREATE INDEX idx_sessions_student_id ON sessions(student_id);
CREATE INDEX idx_sessions_date ON sessions(date);
CREATE INDEX idx_sessions_student_date ON sessions(student_id, date);
CREATE INDEX idx_sessions_archived ON sessions(archived_at);
)sql";

constexpr const char* kStep5 = "ALTER TABLE sessions ADD COLUMN hashtag_events TEXT;";

// SQLite accepts NOT NULL on an added column only with a non-NULL default; existing sessions read
// 0 for peer_enabled and NULL for peer_every_n.
constexpr const char* kStep6 = R"sql(
ALTER TABLE sessions ADD COLUMN peer_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sessions ADD COLUMN peer_every_n INTEGER;
)sql";

constexpr const char* kStep7 = R"sql(
ALTER TABLE sessions ADD COLUMN write_up_draft TEXT;
ALTER TABLE sessions ADD COLUMN write_up_plain_text TEXT;
ALTER TABLE sessions ADD COLUMN write_up_template_id TEXT;
ALTER TABLE sessions ADD COLUMN write_up_updated_at TEXT;
)sql";

constexpr const char* kStep8 = "ALTER TABLE sessions ADD COLUMN write_up_status TEXT;";

// An entry is deleted with its indirect session, but the references to students carry no ON DELETE
// action. Where foreign keys are enforced, a student cannot be deleted while rows here point to
// it, unlike with the tables of step 1.
constexpr const char* kStep10 = R"sql(
CREATE TABLE indirect_abc_sessions (
    id TEXT PRIMARY KEY,
    student_id TEXT NOT NULL,
    case_id TEXT,
    author_name TEXT NOT NULL,
    author_role TEXT NOT NULL,
    source_form TEXT NOT NULL,
    source_document TEXT,
    date_range_start TEXT,
    date_range_end TEXT,
    entered_by TEXT NOT NULL,
    entered_at TEXT NOT NULL,
    summary_triggers TEXT,
    summary_stops TEXT,
    summary_get_avoid TEXT,
    FOREIGN KEY (student_id) REFERENCES students(id)
);
CREATE INDEX idx_indirect_abc_sessions_student ON indirect_abc_sessions(student_id);
CREATE TABLE indirect_abc_entries (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    student_id TEXT NOT NULL,
    case_id TEXT,
    incident_date TEXT NOT NULL,
    incident_time TEXT,
    setting TEXT NOT NULL,
    antecedent_categories TEXT NOT NULL,
    antecedent_note TEXT,
    behavior TEXT NOT NULL,
    severity TEXT NOT NULL,
    consequence_categories TEXT NOT NULL,
    consequence_note TEXT,
    flagged_terms TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (session_id) REFERENCES indirect_abc_sessions(id) ON DELETE CASCADE,
    FOREIGN KEY (student_id) REFERENCES students(id)
);
CREATE INDEX idx_indirect_abc_entries_session ON indirect_abc_entries(session_id);
CREATE INDEX idx_indirect_abc_entries_student ON indirect_abc_entries(student_id);
)sql";

// behavior_ids belongs to the column list that step 56 copies, so this step has to precede it.
constexpr const char* kStep11 = R"sql(
ALTER TABLE indirect_abc_entries ADD COLUMN behavior_ids TEXT;
ALTER TABLE indirect_abc_sessions ADD COLUMN behaviors TEXT;
)sql";

// A plan survives the deletion of the session that completed it: completed_session_id just turns
// NULL. method has no CHECK, so step 43 can rename a method here with a plain UPDATE instead of
// rewriting the definition.
constexpr const char* kStep12 = R"sql(
CREATE TABLE planned_observations (
    id TEXT PRIMARY KEY,
    student_id TEXT NOT NULL REFERENCES students(id) ON DELETE CASCADE,
    student_name TEXT NOT NULL,
    method TEXT NOT NULL,
    activity TEXT,
    target_minutes INTEGER,
    time_of_day TEXT,
    time_end TEXT,
    days_of_week TEXT,
    scheduled_date TEXT,
    rationale TEXT,
    sort_order INTEGER DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'planned',
    completed_session_id TEXT REFERENCES sessions(id) ON DELETE SET NULL,
    calendar_event_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_planned_obs_student ON planned_observations(student_id);
CREATE INDEX idx_planned_obs_status ON planned_observations(status);
)sql";

// The column must exist before the index that names it. Both indexes start with status, so a query
// for one status can walk its dates in order.
constexpr const char* kStep13 = R"sql(
ALTER TABLE planned_observations ADD COLUMN deadline_date TEXT;
CREATE INDEX idx_planned_obs_status_scheduled ON planned_observations(status, scheduled_date);
CREATE INDEX idx_planned_obs_status_deadline ON planned_observations(status, deadline_date);
)sql";

constexpr const char* kStep14 = "ALTER TABLE sessions ADD COLUMN interval_sec INTEGER;";

// Run by move_legacy_rooms rather than through batch. The time default has a T, milliseconds and a
// Z, unlike datetime('now') in step 1, so the two forms do not sort correctly as text against each
// other. The move supplies both times itself and does not use the defaults.
constexpr const char* kCreateRooms = R"sql(
CREATE TABLE rooms (
    id TEXT PRIMARY KEY,
    data TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)sql";

constexpr const char* kStep17 = "ALTER TABLE sessions ADD COLUMN ai_validation_state TEXT;";

// status carries no CHECK, so a new value needs no table copy, whereas one more status for
// checkouts took the whole of step 20. Students are referenced without an ON DELETE action, as in
// step 10.
constexpr const char* kStep18 = R"sql(
CREATE TABLE interviews (
    id TEXT PRIMARY KEY,
    student_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    status TEXT NOT NULL,
    audio_path TEXT,
    error TEXT,
    segments TEXT,
    speaker_roles TEXT,
    evidence TEXT,
    chunk_extractions TEXT,
    prose_raw TEXT,
    document TEXT,
    FOREIGN KEY (student_id) REFERENCES students(id)
);
CREATE INDEX idx_interviews_student ON interviews(student_id);
)sql";

constexpr const char* kStep19 = R"sql(
CREATE TABLE checked_out_observations (
    token TEXT PRIMARY KEY,
    student_id TEXT NOT NULL REFERENCES students(id) ON DELETE CASCADE,
    label TEXT NOT NULL,
    manifest TEXT NOT NULL,
    checked_out_at TEXT NOT NULL DEFAULT (datetime('now')),
    status TEXT NOT NULL DEFAULT 'checked-out' CHECK (status IN ('checked-out', 'returned', 'revoked')),
    status_changed_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_checked_out_student ON checked_out_observations(student_id);
CREATE INDEX idx_checked_out_status ON checked_out_observations(status);
)sql";

// The new table takes over the index names of the old one. An index follows its table through a
// rename, so the DROP must come before the CREATE INDEX lines or the names would clash.
// returned_manifest_sha is left out of the copy and is NULL for every existing checkout.
constexpr const char* kStep20 = R"sql(
ALTER TABLE checked_out_observations RENAME TO checked_out_observations_old;
CREATE TABLE checked_out_observations (
    token TEXT PRIMARY KEY,
    student_id TEXT NOT NULL REFERENCES students(id) ON DELETE CASCADE,
    label TEXT NOT NULL,
    manifest TEXT NOT NULL,
    checked_out_at TEXT NOT NULL DEFAULT (datetime('now')),
    status TEXT NOT NULL DEFAULT 'checked-out' CHECK (status IN ('checked-out', 'returned', 'revoked', 'lost')),
    status_changed_at TEXT NOT NULL DEFAULT (datetime('now')),
    returned_manifest_sha TEXT
);
INSERT INTO checked_out_observations (token, student_id, label, manifest, checked_out_at, status, status_changed_at)
SELECT token, student_id, label, manifest, checked_out_at, status, status_changed_at
FROM checked_out_observations_old;
DROP TABLE checked_out_observations_old;
CREATE INDEX idx_checked_out_student ON checked_out_observations(student_id);
CREATE INDEX idx_checked_out_status ON checked_out_observations(status);
)sql";

constexpr const char* kStep21 = "ALTER TABLE sessions ADD COLUMN source TEXT;";

// The key is the pair, so one token can be recorded again with another manifest_sha256, while
// repeating the same pair violates the key.
constexpr const char* kStep22 = R"sql(
CREATE TABLE discarded_bundles (
    token TEXT NOT NULL,
    manifest_sha256 TEXT NOT NULL,
    discarded_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (token, manifest_sha256)
);
)sql";

constexpr const char* kStep23 = "ALTER TABLE sessions ADD COLUMN session_digest_version TEXT;";
constexpr const char* kStep25 = "ALTER TABLE sessions ADD COLUMN peer_data TEXT;";

// Checkouts returned before this step carry no returned_session_id through
// which their review mark could ever be cleared, so they count as reviewed
// at the time they came back.
constexpr const char* kStep26 = R"sql(
ALTER TABLE checked_out_observations ADD COLUMN reviewed_at TEXT;
ALTER TABLE checked_out_observations ADD COLUMN returned_session_id TEXT;
UPDATE checked_out_observations SET reviewed_at = status_changed_at
WHERE status = 'returned' AND reviewed_at IS NULL;
)sql";

// Takes any text; step 49 later clears values outside the accepted three.
constexpr const char* kStep27 = "ALTER TABLE students ADD COLUMN pronouns TEXT;";

// IF NOT EXISTS lets the step succeed where the tables and indexes are already there; a table
// found so is kept as it is, whatever its columns. The primary key serves searches by figure_id,
// its first column, so looking up a student's figures needs the separate index. No foreign key
// ties these rows to students or figures, so no deletion cascades here.
constexpr const char* kStep29 = R"sql(
CREATE TABLE IF NOT EXISTS figures (
    id TEXT PRIMARY KEY,
    filing_student_id TEXT NOT NULL,
    content TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_figures_filing ON figures(filing_student_id);
CREATE TABLE IF NOT EXISTS figure_participants (
    figure_id TEXT NOT NULL,
    student_id TEXT NOT NULL,
    PRIMARY KEY (figure_id, student_id)
);
CREATE INDEX IF NOT EXISTS idx_figure_participants_student ON figure_participants(student_id);
)sql";

constexpr const char* kStep30 = "ALTER TABLE sessions ADD COLUMN frequency_events TEXT;";
constexpr const char* kStep31 = "ALTER TABLE sessions ADD COLUMN abc_tags TEXT;";
constexpr const char* kStep32 = "ALTER TABLE sessions ADD COLUMN activity_set TEXT;";

constexpr const char* kStep33 = R"sql(
ALTER TABLE sessions ADD COLUMN session_code TEXT;
ALTER TABLE sessions ADD COLUMN observation_duration INTEGER;
)sql";

constexpr const char* kStep34 = "ALTER TABLE sessions ADD COLUMN write_up_title TEXT;";
constexpr const char* kStep35 = "ALTER TABLE students ADD COLUMN fba_write_up TEXT;";

// The key allows one chosen_function for each behaviour of a student; storing another for the same
// pair has to replace or update the row. Without a foreign key, deleting the student leaves its
// rows.
constexpr const char* kStep36 = R"sql(
CREATE TABLE student_fba_claims (
    student_id TEXT NOT NULL,
    behavior_name TEXT NOT NULL,
    chosen_function TEXT NOT NULL,
    PRIMARY KEY (student_id, behavior_name)
);
)sql";

// No default, unlike peer_enabled in step 6: sessions from before this step read NULL, which stays
// distinct from 0.
constexpr const char* kStep37 = "ALTER TABLE sessions ADD COLUMN prompt_each_interval INTEGER;";
constexpr const char* kStep41 = "ALTER TABLE checked_out_observations ADD COLUMN issued_packet_sha TEXT;";
constexpr const char* kStep42 = "ALTER TABLE sessions ADD COLUMN date_only INTEGER;";

constexpr const char* kStep44 = R"sql(
ALTER TABLE interviews ADD COLUMN direction TEXT;
ALTER TABLE interviews ADD COLUMN review_overrides TEXT;
ALTER TABLE interviews ADD COLUMN analysis_state TEXT;
)sql";

constexpr const char* kStep45 = "ALTER TABLE students ADD COLUMN compare_write_up TEXT;";
constexpr const char* kStep46 = "ALTER TABLE sessions ADD COLUMN ai_summary_model TEXT;";
constexpr const char* kStep47 = "ALTER TABLE sessions ADD COLUMN latency_stimulus TEXT;";
constexpr const char* kStep48 = "ALTER TABLE sessions ADD COLUMN session_digest_key TEXT;";
constexpr const char* kStep50 = "ALTER TABLE sessions ADD COLUMN pauses TEXT;";
constexpr const char* kStep51 = "ALTER TABLE sessions ADD COLUMN session_kind TEXT;";
constexpr const char* kStep52 = "ALTER TABLE sessions ADD COLUMN teacher TEXT;";
constexpr const char* kStep53 = "ALTER TABLE sessions ADD COLUMN ai_summary_source_hash TEXT;";

constexpr const char* kStep54 = R"sql(
ALTER TABLE sessions ADD COLUMN raster_view_mode TEXT;
ALTER TABLE sessions ADD COLUMN duration_view_mode TEXT;
)sql";

constexpr const char* kStep55 = "ALTER TABLE sessions ADD COLUMN refinement_pending TEXT;";

// severity loses NOT NULL, which again needs a copy into a new table.
constexpr const char* kStep56 = R"sql(
ALTER TABLE indirect_abc_entries RENAME TO indirect_abc_entries_old;
CREATE TABLE indirect_abc_entries (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    student_id TEXT NOT NULL,
    case_id TEXT,
    incident_date TEXT NOT NULL,
    incident_time TEXT,
    setting TEXT NOT NULL,
    antecedent_categories TEXT NOT NULL,
    antecedent_note TEXT,
    behavior TEXT NOT NULL,
    severity TEXT,
    consequence_categories TEXT NOT NULL,
    consequence_note TEXT,
    flagged_terms TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    behavior_ids TEXT,
    setting_note TEXT,
    FOREIGN KEY (session_id) REFERENCES indirect_abc_sessions(id) ON DELETE CASCADE,
    FOREIGN KEY (student_id) REFERENCES students(id)
);
INSERT INTO indirect_abc_entries (
    id, session_id, student_id, case_id, incident_date, incident_time, setting,
    antecedent_categories, antecedent_note, behavior, severity, consequence_categories,
    consequence_note, flagged_terms, created_at, updated_at, behavior_ids)
SELECT
    id, session_id, student_id, case_id, incident_date, incident_time, setting,
    antecedent_categories, antecedent_note, behavior, severity, consequence_categories,
    consequence_note, flagged_terms, created_at, updated_at, behavior_ids
FROM indirect_abc_entries_old;
DROP TABLE indirect_abc_entries_old;
CREATE INDEX idx_indirect_abc_entries_session ON indirect_abc_entries(session_id);
CREATE INDEX idx_indirect_abc_entries_student ON indirect_abc_entries(student_id);
)sql";

constexpr const char* kStep57 = R"sql(
ALTER TABLE indirect_abc_sessions ADD COLUMN form_snapshot TEXT;
ALTER TABLE indirect_abc_sessions ADD COLUMN round_status TEXT;
)sql";

// Makes a step function out of an SQL constant: batch<kStep2> is a plain function that runs
// kStep2. The parameter is a reference to the named constant because C++ takes no string literal
// as a template argument.
template <const char* const& Sql>
StepResult batch(sqlite3* db)
{
    return exec_batch(db, Sql);
}

// Steps that rebuild a table copy every row and column of the old table into
// the new one and then drop the old one. SQLCipher keeps secure deletion on,
// which zeroes every freed page, and inside the step's transaction SQLite
// first saves each of those pages in the statement journal, which lives in
// memory like all temporary data: for the sessions table that is the table's
// whole size again, on top of the data-loss check's copy. The dropped pages
// hold nothing the new table does not, so the step runs with the fast form
// (deleted cells are still overwritten where that costs no extra writes) and
// the connection's setting is put back afterwards.
template <const char* const& Sql>
StepResult rebuild(sqlite3* db)
{
    // SQLite answers 0 for off, 1 for on and 2 for FAST. Naming main keeps attached databases out
    // of it.
    auto mode = first_text(db, "PRAGMA main.secure_delete");
    if (!mode) return std::unexpected(std::move(mode.error()));
    // Only a full ON is relaxed. With 0 or 2 the setting is left alone, so the restore below
    // cannot switch on what was off.
    const bool relax = *mode == "1";
    if (relax) {
        if (auto fast = exec_batch(db, "PRAGMA main.secure_delete = FAST;"); !fast) return fast;
    }
    // Kept rather than returned, because the setting has to be put back after a failed copy as
    // well.
    StepResult applied = exec_batch(db, Sql);
    if (relax) {
        // The step's own error wins: a failed restore is reported only if the copy itself
        // succeeded.
        if (auto restored = exec_batch(db, "PRAGMA main.secure_delete = ON;"); !restored && applied) return restored;
    }
    return applied;
}

// A number whose change was withdrawn before release; it is still recorded so
// that version numbers keep their meaning.
StepResult reserved(sqlite3*) { return {}; }

// Rooms used to live in settings as "rooms:<id>" rows. Each row whose value
// is JSON moves into the rooms table with its text untouched; a row that does
// not parse stays where it is, so nothing the user wrote is thrown away.
StepResult move_legacy_rooms(sqlite3* db)
{
    // The table is created even when no legacy row exists, since this step is the only one that
    // makes it.
    if (auto created = exec_batch(db, kCreateRooms); !created) return created;
    // Read once, so all rooms lacking a time of their own get the same one.
    auto now = first_text(db, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
    if (!now) return std::unexpected(std::move(now.error()));

    struct LegacyRow {
        std::string key;
        std::string value;
    };
    // All rows are collected and the SELECT is finalized before anything changes, because deleting
    // from settings while a query is still walking it makes SQLite's further results undefined.
    std::vector<LegacyRow> rows;
    {
        auto select = prepare_bound(db, "SELECT key, value FROM settings WHERE key LIKE 'rooms:%'");
        if (!select) return std::unexpected(std::move(select.error()));
        int rc;
        while ((rc = sqlite3_step(select->get())) == SQLITE_ROW)
            rows.push_back({column_string(select->get(), 0), column_string(select->get(), 1)});
        // Anything but SQLITE_DONE means the list may be incomplete; the step fails instead of
        // moving a part of the rooms.
        if (rc != SQLITE_DONE) return std::unexpected(error_from_connection(db, rc));
    }

    std::size_t skipped = 0;
    for (const auto& row : rows) {
        // Parsing serves as a test and to read the two times. With exceptions off, bad text yields
        // a discarded value. Any valid JSON passes, even a bare number.
        auto parsed = nlohmann::json::parse(row.value, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded()) {
            kMigrationLog.warn("migration 015: settings row '{}' holds unparseable rooms JSON; leaving it in settings", row.key);
            ++skipped;
            continue;
        }
        // LIKE ignores letter case; only the exact lower-case prefix is a room.
        if (!row.key.starts_with("rooms:")) continue;
        // Falls back to the shared time when the value is no object, lacks the member or holds
        // something other than a string there: {"createdAt": 5} gets `now`. For the key
        // "rooms:a1", the six characters of the prefix are cut below and the id is "a1"; ids
        // cannot collide, as key is the primary key of settings.
        auto time_member = [&](const char* name) {
            if (parsed.is_object()) {
                auto it = parsed.find(name);
                if (it != parsed.end() && it->is_string()) return it->get<std::string>();
            }
            return *now;
        };
        // The stored text moves byte for byte, never re-serialized.
        if (auto r = run_bound(db, "INSERT INTO rooms (id, data, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)",
                               {std::string_view(row.key).substr(6), row.value, time_member("createdAt"),
                                time_member("updatedAt")});
            !r)
            return r;
        // Deleted only once its copy is in place, and by the exact key, so skipped rows and keys
        // such as "ROOMS:x" stay.
        if (auto r = run_bound(db, "DELETE FROM settings WHERE key = ?1", {row.key}); !r) return r;
    }
    if (skipped > 0) kMigrationLog.warn("migration 015: skipped {} unparseable rooms settings row(s)", skipped);
    return {};
}

// The mail and calendar sign-ins are gone; their stored tokens must not
// linger in the file. Secure deletion overwrites the freed pages, and the
// runner checkpoints the WAL afterwards so no copy survives there either.
StepResult retire_oauth_credentials_step(sqlite3* db)
{
    // Has to be set before the DELETE, as it affects only deletions made afterwards. It is not
    // reset, so the connection keeps it for the steps that follow.
    if (auto r = exec_batch(db, "PRAGMA secure_delete = ON;"); !r) return r;
    return exec_batch(db, "DELETE FROM settings WHERE " + retired_credential_condition("key") + ";");
}

// 'NARRATIVE' became 'ANECDOTAL'. Databases created by early builds still
// list the old name in the sessions CHECK; rebuilding that 50-column table
// would be slow and risky, so the stored definition is rewritten in place and
// every row checked against it before the step may commit.
StepResult retire_narrative_method(sqlite3* db)
{
    // sqlite_master keeps the CREATE TABLE text, including columns added since. Editing that text
    // therefore keeps the whole column list; a missing sessions table ends the step with an error.
    auto definition = first_text(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'sessions'");
    if (!definition) return std::unexpected(std::move(definition.error()));

    constexpr std::string_view kOld = "'NARRATIVE'";
    constexpr std::string_view kNew = "'ANECDOTAL'";
    // The quotes are part of the search, so only the whole literal matches, not narrative_entries
    // or a longer name. A table made by step 4 lists 'ANECDOTAL' already and skips this block.
    if (definition->find(kOld) != std::string::npos) {
        std::string rewritten = *definition;
        // Searching resumes 11 characters on, past the text just put in, so each occurrence is
        // replaced once.
        for (auto at = rewritten.find(kOld); at != std::string::npos; at = rewritten.find(kOld, at + kNew.size()))
            rewritten.replace(at, kOld.size(), kNew);

        // Read before the edit, because the cookie must move to a different value: 41 becomes 42.
        auto schema_version = first_text(db, "PRAGMA schema_version");
        if (!schema_version) return std::unexpected(std::move(schema_version.error()));
        // Without this SQLite refuses an UPDATE of sqlite_master.
        if (auto r = exec_batch(db, "PRAGMA writable_schema = ON;"); !r) return r;

        StepResult updated =
            run_bound(db, "UPDATE sqlite_master SET sql = ?1 WHERE type = 'table' AND name = 'sessions'", {rewritten});
        // A new schema cookie makes the connection reload the definition.
        if (updated)
            updated = exec_batch(db, "PRAGMA schema_version = " + std::to_string(std::stoll(*schema_version) + 1) + ";");
        // The schema must never stay writable, whatever happened above.
        if (auto off = exec_batch(db, "PRAGMA writable_schema = OFF;"); !off) return off;
        if (!updated) return updated;

        // Runs after the definition was reloaded, since the CHECK as it stood might have refused
        // the new name.
        if (auto r = exec_batch(db, "UPDATE sessions SET method = 'ANECDOTAL' WHERE method = 'NARRATIVE'"); !r)
            return r;
        // quick_check tests the rows of this one table against its NOT NULL and CHECK rules. It
        // answers a single row "ok" or one row for each problem, of which the first is used.
        auto check = first_text(db, "PRAGMA quick_check(sessions)");
        if (!check) return std::unexpected(std::move(check.error()));
        if (*check != "ok") {
            return std::unexpected(
                SqliteError{SQLITE_CONSTRAINT, SQLITE_CONSTRAINT,
                            "sessions rows violate the rewritten method CHECK; migration 43 rolled back: " + *check});
        }
    }
    // Outside the block, so it runs whatever the sessions definition said.
    return exec_batch(db, "UPDATE planned_observations SET method = 'ANECDOTAL' WHERE method = 'NARRATIVE'");
}

// Keeps the student and empties the one field. The comparison is exact, so 'He/him/his' is cleared
// while 'he/him/his' stays; updated_at is not touched.
StepResult clear_unknown_pronouns(sqlite3* db)
{
    return exec_batch(db, "UPDATE students SET pronouns = NULL WHERE " + pronoun_cleanup_predicate("pronouns") + ";");
}

// Index i holds step i + 1. To add a step, append it with the next number and raise
// kLatestMigration, which fixes the array's length: with more entries than that, the table does
// not compile. Reserved numbers keep their entry, since taking one out would shift all later steps
// by one place.
constexpr std::array<MigrationStep, kLatestMigration> kSteps = {{
    {1, "create core tables", batch<kStep1>},
    {2, "add session analysis columns", batch<kStep2>},
    {3, "add session activity log", batch<kStep3>},
    {4, "widen session method check", rebuild<kStep4>},
    {5, "add session hashtag events", batch<kStep5>},
    {6, "add session peer columns", batch<kStep6>},
    {7, "add session write-up columns", batch<kStep7>},
    {8, "add session write-up status", batch<kStep8>},
    {9, "reserved", reserved},
    {10, "create indirect ABC tables", batch<kStep10>},
    {11, "add indirect ABC behaviour catalogue", batch<kStep11>},
    {12, "create planned observations", batch<kStep12>},
    {13, "add planned observation deadline", batch<kStep13>},
    {14, "add session interval length", batch<kStep14>},
    {15, "move legacy rooms out of settings", move_legacy_rooms},
    {16, "reserved", reserved},
    {17, "add session validation state", batch<kStep17>},
    {18, "create interviews", batch<kStep18>},
    {19, "create checked-out observations", batch<kStep19>},
    {20, "allow lost checkouts", rebuild<kStep20>},
    {21, "add session source", batch<kStep21>},
    {22, "create discarded bundles", batch<kStep22>},
    {23, "add session digest version", batch<kStep23>},
    {24, "reserved", reserved},
    {25, "add session peer data", batch<kStep25>},
    {26, "add checkout review columns", batch<kStep26>},
    {27, "add student pronouns", batch<kStep27>},
    {28, "retire stored OAuth credentials", retire_oauth_credentials_step},
    {29, "create figures", batch<kStep29>},
    {30, "add session frequency events", batch<kStep30>},
    {31, "add session ABC tags", batch<kStep31>},
    {32, "add session activity set", batch<kStep32>},
    {33, "add session code and observed length", batch<kStep33>},
    {34, "add session write-up title", batch<kStep34>},
    {35, "add student FBA write-up", batch<kStep35>},
    {36, "create student FBA claims", batch<kStep36>},
    {37, "add session interval prompt", batch<kStep37>},
    {38, "reserved", reserved},
    {39, "reserved", reserved},
    {40, "reserved", reserved},
    {41, "add checkout issued packet digest", batch<kStep41>},
    {42, "add session date-only flag", batch<kStep42>},
    {43, "retire the NARRATIVE method name", retire_narrative_method},
    {44, "add interview review columns", batch<kStep44>},
    {45, "add student comparison write-up", batch<kStep45>},
    {46, "add session summary model", batch<kStep46>},
    {47, "add session latency stimulus", batch<kStep47>},
    {48, "add session digest key", batch<kStep48>},
    {49, "clear unknown pronouns", clear_unknown_pronouns},
    {50, "add session pauses", batch<kStep50>},
    {51, "add session kind", batch<kStep51>},
    {52, "add session teacher", batch<kStep52>},
    {53, "add session summary source hash", batch<kStep53>},
    {54, "add session view modes", batch<kStep54>},
    {55, "add session pending refinements", batch<kStep55>},
    {56, "make indirect ABC severity optional", batch<kStep56>},
    {57, "add indirect ABC round form and status", batch<kStep57>},
}};

// Runs at compile time. Were entry 24 left out, step 25 would land at index 23, where 24 is
// expected, and the build would stop; a swapped or repeated number is caught likewise.
consteval bool numbered_by_position()
{
    for (std::size_t i = 0; i < kSteps.size(); ++i)
        if (kSteps[i].version != i + 1) return false;
    return true;
}
static_assert(numbered_by_position(), "each migration step's number must equal its position");

} // namespace

// A view of the constant array, valid for the program's whole life. The steps lie in ascending
// order, so for a database at version 41 the next one, step 42, is at index 41.
std::span<const MigrationStep> migration_steps() { return kSteps; }

} // namespace corvane::db
