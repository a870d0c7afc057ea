/*
 * Reads and writes the rows of the sessions table through the records helpers, which prepare,
 * bind, step and convert. Lookups and lists share one SELECT text over the Session columns and
 * differ in their filter and order, while the writes answer null on success. A partial update
 * passes through the key table below, which turns JSON members into column assignments before the
 * row is touched. Failures travel back as the unexpected side of Result, so a caller tests each
 * result before using it. Deleting spans two statements in one transaction, because checkouts that
 * point at the session change with it.
 */
#include "sessions/sessions.h"

#include <algorithm>
#include <vector>

#include <sqlite3.h>

#include "records/update_assembly.h"
#include "records/body_helpers.h"
#include "roster/student_records.h"

namespace corvane::sessions {

using records::run_to_null;
using records::UpdateKey;
using records::UpdateValue;

namespace {

// These kinds decide how a JSON value is stored. A JSON string under kText is stored as its bare
// characters, while kJson stores the serialized value: the string x ends up as x in ai_summary but
// with its quotes in summary_data.
constexpr auto kText = UpdateValue::TextByType;
constexpr auto kInteger = UpdateValue::IntegerColumn;
constexpr auto kReal = UpdateValue::NumberColumn;
constexpr auto kFlag = UpdateValue::FlagColumn;
constexpr auto kJson = UpdateValue::JsonText;

// The writable columns under both spellings. Values go in by their JSON type,
// and only a value that the column's reader could not take back is refused
// before anything is written: a fraction in `duration` or a text in
// `peer_enabled` would leave a row that no list can read any more, while 1 in
// `prompt_each_interval` reads back as true.
constexpr UpdateKey kSessionUpdateKeys[] = {
    {"studentId", "student_id", kText},
    {"student_id", "student_id", kText},
    {"studentName", "student_name", kText},
    {"student_name", "student_name", kText},
    {"date", "date", kText},
    {"method", "method", kText},
    {"behaviors", "behaviors", kJson},
    {"duration", "duration", kInteger},
    {"observationDuration", "observation_duration", kReal},
    {"observation_duration", "observation_duration", kReal},
    {"sessionCode", "session_code", kText},
    {"session_code", "session_code", kText},
    {"intervalCount", "interval_count", kInteger},
    {"interval_count", "interval_count", kInteger},
    {"data", "data", kJson},
    {"phase", "phase", kText},
    {"context", "context", kText},
    {"sessionNotes", "session_notes", kText},
    {"session_notes", "session_notes", kText},
    {"logEntries", "log_entries", kJson},
    {"log_entries", "log_entries", kJson},
    {"abcEntries", "abc_entries", kJson},
    {"abc_entries", "abc_entries", kJson},
    {"narrativeEntries", "narrative_entries", kJson},
    {"narrative_entries", "narrative_entries", kJson},
    {"durationEntries", "duration_entries", kJson},
    {"duration_entries", "duration_entries", kJson},
    {"latencyEntries", "latency_entries", kJson},
    {"latency_entries", "latency_entries", kJson},
    {"summaryData", "summary_data", kJson},
    {"summary_data", "summary_data", kJson},
    {"activityLog", "activity_log", kJson},
    {"activity_log", "activity_log", kJson},
    {"hashtagEvents", "hashtag_events", kJson},
    {"hashtag_events", "hashtag_events", kJson},
    {"aiSummary", "ai_summary", kText},
    {"ai_summary", "ai_summary", kText},
    {"functionAnalysis", "function_analysis", kText},
    {"function_analysis", "function_analysis", kText},
    {"contextualizedAnalysis", "contextualized_analysis", kText},
    {"contextualized_analysis", "contextualized_analysis", kText},
    {"sessionDigest", "session_digest", kText},
    {"session_digest", "session_digest", kText},
    {"sessionDigestKey", "session_digest_key", kText},
    {"session_digest_key", "session_digest_key", kText},
    {"peerEnabled", "peer_enabled", kFlag},
    {"peer_enabled", "peer_enabled", kFlag},
    {"writeUpDraft", "write_up_draft", kText},
    {"write_up_draft", "write_up_draft", kText},
    {"writeUpPlainText", "write_up_plain_text", kText},
    {"write_up_plain_text", "write_up_plain_text", kText},
    {"writeUpTemplateId", "write_up_template_id", kText},
    {"write_up_template_id", "write_up_template_id", kText},
    {"writeUpUpdatedAt", "write_up_updated_at", kText},
    {"write_up_updated_at", "write_up_updated_at", kText},
    {"writeUpStatus", "write_up_status", kText},
    {"write_up_status", "write_up_status", kText},
    {"writeUpTitle", "write_up_title", kText},
    {"write_up_title", "write_up_title", kText},
    {"intervalSec", "interval_sec", kInteger},
    {"interval_sec", "interval_sec", kInteger},
    {"aiValidationState", "ai_validation_state", kJson},
    {"ai_validation_state", "ai_validation_state", kJson},
    {"peerData", "peer_data", kJson},
    {"peer_data", "peer_data", kJson},
    {"frequencyEvents", "frequency_events", kJson},
    {"frequency_events", "frequency_events", kJson},
    {"abcTags", "abc_tags", kJson},
    {"abc_tags", "abc_tags", kJson},
    {"activitySet", "activity_set", kJson},
    {"activity_set", "activity_set", kJson},
    {"promptEachInterval", "prompt_each_interval", kFlag},
    {"prompt_each_interval", "prompt_each_interval", kFlag},
    {"dateOnly", "date_only", kFlag},
    {"date_only", "date_only", kFlag},
    {"aiSummaryModel", "ai_summary_model", kJson},
    {"ai_summary_model", "ai_summary_model", kJson},
    {"latencyStimulus", "latency_stimulus", kText},
    {"latency_stimulus", "latency_stimulus", kText},
    {"pauses", "pauses", kJson},
    {"teacher", "teacher", kText},
    {"aiSummarySourceHash", "ai_summary_source_hash", kText},
    {"ai_summary_source_hash", "ai_summary_source_hash", kText},
    {"rasterViewMode", "raster_view_mode", kText},
    {"raster_view_mode", "raster_view_mode", kText},
    {"durationViewMode", "duration_view_mode", kText},
    {"duration_view_mode", "duration_view_mode", kText},
    {"refinementPending", "refinement_pending", kJson},
    {"refinement_pending", "refinement_pending", kJson},
};
// The array takes its size from its rows, so one dropped or doubled by accident would still
// compile without this check. Nine columns have a single spelling and 40 have two, which gives 9 +
// 2 * 40 = 89. A new column changes the number by one or two.
static_assert(std::size(kSessionUpdateKeys) == 89);

// Expects the column name, not the JSON key, so one comparison covers both spellings of a key.
bool is_view_mode(std::string_view column) { return column == "raster_view_mode" || column == "duration_view_mode"; }

// Ends right after the table name so that callers can append their own WHERE and ORDER BY. Rows
// are read back from column 0 on, so nothing may be put in front of the column list.
const std::string& select_sessions()
{
    // Built on the first call and kept for the life of the process, which is why returning a
    // reference is valid.
    static const std::string sql = "SELECT " + records::column_list<Session>() + " FROM sessions";
    return sql;
}


} // namespace

// archived_only is tested first and so wins when both flags are set. The empty answer means that
// no WHERE has been opened yet, and a caller with a further condition must open it itself. The
// views point at string literals and never dangle.
std::string_view archived_filter_clause(bool include_archived, bool archived_only)
{
    if (archived_only) return "WHERE archived_at IS NOT NULL";
    if (include_archived) return "";
    return "WHERE archived_at IS NULL";
}

// The values are matched to the columns by position alone, ?1 to id and ?36 to refinement_pending,
// so the column list, the placeholders and the array must change together. The conflict clause
// covers the id and nothing else: a method or a student that the table's constraints reject still
// comes back as a failure.
Result<Json> insert_session(Connection& db, const NewSessionValues& values)
{
    // An identifier that is already stored keeps its row: creating twice is
    // a success that changes nothing.
    return run_to_null(
        db,
        "INSERT INTO sessions (id, student_id, student_name, date, method, behaviors, duration, interval_count, "
        "data, phase, context, session_notes, log_entries, abc_entries, narrative_entries, duration_entries, "
        "latency_entries, summary_data, activity_log, peer_enabled, peer_every_n, interval_sec, source, peer_data, "
        "frequency_events, abc_tags, activity_set, session_code, observation_duration, prompt_each_interval, "
        "date_only, latency_stimulus, pauses, session_kind, teacher, refinement_pending) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, "
        "?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36) ON CONFLICT(id) DO NOTHING",
        values);
}

// Works from a complete Session instead of a prepared value array, so the column list comes from
// the record helpers and needs no second copy here. What the upsert reports on success is dropped,
// and the caller sees null or the failure.
Result<Json> import_session(Connection& db, const Session& session)
{
    auto columns = records::column_values(session);
    auto written = records::upsert_record<Session>(db, columns);
    if (!written) return std::unexpected(std::move(written.error()));
    return Json(nullptr);
}

// An unknown id is an answer, not a failure: it gives null. A failure means that the statement
// could not be prepared or stepped, or that the stored row could not be read as a Session.
Result<Json> get_session(Connection& db, std::string_view id)
{
    static const std::string sql = select_sessions() + " WHERE id = ?1";
    // The key owns a copy of the id and is declared before the statement, so it outlives it.
    std::array<SqlValue, 1> key = {std::string(id)};
    auto stmt = records::prepare(db, sql, key);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto stepped = records::step(*stmt);
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    // A step without a row means that the id matched nothing.
    if (!*stepped) return Json(nullptr);
    auto session = records::read_row<Session>(*stmt, 0);
    if (!session) return std::unexpected(std::move(session.error()));
    return records::to_json(std::move(*session));
}

// Both flags off takes the branch with its own condition and order; any other combination goes
// through archived_filter_clause. With include_archived alone that clause is empty, and the text
// simply runs on to ORDER BY.
Result<commands::JsonText> list_sessions(Connection& db, bool include_archived, bool archived_only,
                                         commands::ReplyParts* parts)
{
    // The active list, the common one, reads the date index newest first, so
    // that its first rows go out while the rest are still being read: through
    // the archived index ("+" keeps the planner off it) every row would be
    // read and sorted before the first. Equal dates keep the order in which
    // the sessions were stored, as that sort gave them.
    const std::string sql =
        !include_archived && !archived_only
            ? select_sessions() + " WHERE +archived_at IS NULL ORDER BY date DESC, rowid ASC"
            : select_sessions() + " " + std::string(archived_filter_clause(include_archived, archived_only)) +
                  " ORDER BY date DESC";
    return records::write_rows_json<Session>(db, sql, {}, parts);
}

Result<commands::JsonText> list_sessions_for_student(Connection& db, std::string_view student_id,
                                                     bool include_archived, bool archived_only,
                                                     commands::ReplyParts* parts)
{
    const std::string_view filter = archived_filter_clause(include_archived, archived_only);
    // The student condition has to follow whatever filter there is. The active list gives "WHERE
    // archived_at IS NULL AND student_id = ?1", while the full list has no filter and needs its
    // own WHERE. The id itself is bound and is not part of the text.
    const std::string condition =
        filter.empty() ? std::string("WHERE student_id = ?1") : std::string(filter) + " AND student_id = ?1";
    const std::string sql = select_sessions() + " " + condition + " ORDER BY date DESC";
    std::array<SqlValue, 1> key = {std::string(student_id)};
    return records::write_rows_json<Session>(db, sql, key, parts);
}

namespace {

// The rows of a statement without parameters as a JSON array, one element a row.
template <typename RowToJson>
Result<Json> rows_of(Connection& db, std::string_view sql, RowToJson&& row_to_json)
{
    auto stmt = records::prepare(db, sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    // Starting from an array makes a result without rows an empty list and not null.
    Json rows = Json::array();
    for (;;) {
        auto stepped = records::step(*stmt);
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (!*stepped) break;
        // The callback sees the statement while it stands on the current row, so it must take what
        // it needs before the next step. A failure in any row drops the rows gathered so far: the
        // caller gets the whole list or an error.
        auto row = row_to_json(*stmt);
        if (!row) return std::unexpected(std::move(row.error()));
        rows.push_back(std::move(*row));
    }
    return rows;
}

} // namespace

// The key compares as plain text. For the dates 2024-03-01 and 2024-03-01T09:00:00Z the first
// difference is char(31) against T, so the row with the time is the newest.
Result<Json> list_student_session_summaries(Connection& db)
{
    // With one MAX() as the only min/max aggregate SQLite takes the bare
    // columns from the row that holds it: the newest date, a tie going to the
    // newest creation and then the larger id (char(31) sorts below every
    // character of a date, so a shorter date text still sorts first). Nothing
    // outside goes into the text: there is nothing to bind.
    static constexpr std::string_view kSql =
        "SELECT student_id, COUNT(*), date, method, json_group_array(DISTINCT method), id, created_at, "
        "MAX(date || char(31) || created_at || char(31) || id) "
        "FROM sessions WHERE archived_at IS NULL GROUP BY student_id ORDER BY student_id";
    // Columns are read by their position in the SELECT. The MAX() key at index 7 is not read, yet
    // it must stay: without it SQLite could take date, method, id and created_at from any row of
    // the group.
    return rows_of(db, kSql, [](records::PreparedStatement& stmt) -> Result<Json> {
        auto student_id = records::column_text(stmt, 0);
        auto last_date = records::column_text(stmt, 2);
        auto last_method = records::column_text(stmt, 3);
        auto methods_text = records::column_text_view(stmt, 4);
        auto last_id = records::column_text(stmt, 5);
        auto last_created = records::column_text(stmt, 6);
        // All five results are checked before any is dereferenced below.
        for (auto* text : {&student_id, &last_date, &last_method, &last_id, &last_created})
            if (!*text) return std::unexpected(std::move(text->error()));
        if (!methods_text) return std::unexpected(std::move(methods_text.error()));
        // Parsing without exceptions yields a discarded value on bad text, which is not an array
        // either, so the next test catches both cases.
        Json methods = Json::parse(*methods_text, nullptr, false);
        if (!methods.is_array()) return std::unexpected(records::refused("The session methods could not be read."));
        // Text order, whatever order the grouping met them in.
        std::sort(methods.begin(), methods.end());
        return Json{{"studentId", std::move(*student_id)},
                    {"count", sqlite3_column_int64(stmt.handle(), 1)},
                    {"lastDate", std::move(*last_date)},
                    {"lastMethod", std::move(*last_method)},
                    {"lastSessionId", std::move(*last_id)},
                    {"lastCreatedAt", std::move(*last_created)},
                    {"methods", std::move(methods)}};
    });
}

// Answers null for an id that matches no row as well, so success does not prove that a session was
// changed.
Result<Json> update_session(Connection& db, std::string_view id, const Json& updates)
{
    // Values of the wrong type are refused here, before any SQL runs, so one bad member also keeps
    // the good ones out.
    auto assignments = records::collect_assignments(updates, kSessionUpdateKeys);
    if (!assignments) return std::unexpected(std::move(assignments.error()));
    // Unknown keys yield no assignment. An update made up of nothing else ends here and leaves the
    // update time as it was.
    if (assignments->empty()) return Json(nullptr);
    // Only the two view preferences leave the session's update time alone.
    bool only_view_modes = true;
    // One other column is enough: a view mode sent together with a phase does move the update
    // time.
    for (const auto& a : *assignments)
        if (!is_view_mode(a.column)) only_view_modes = false;
    auto updated = records::run_update(db, "sessions", *assignments, id, "id",
                                       only_view_modes ? records::TouchUpdatedAt::No : records::TouchUpdatedAt::Yes);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return Json(nullptr);
}

// Relabels a student's sessions from start_date on. No condition looks at archived_at, so archived
// sessions in the range are relabelled too.
Result<Json> update_session_phase_range(Connection& db, const PhaseRange& range)
{
    // Dates may carry a time, so the first ten characters are compared. As whole text
    // 2024-03-05T23:00:00Z would sort after an end date of 2024-03-05, and the last day would be
    // lost.
    std::string conditions = "student_id = ? AND substr(date, 1, 10) >= ?";
    // The placeholders carry no numbers and are filled in text order. The new phase comes first
    // because SET precedes WHERE, and each condition added below must append its value in the same
    // step.
    std::vector<SqlValue> values = {range.new_phase, range.student_id, range.start_date};
    // An empty string counts as not given, the same as an absent value.
    auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
    if (given(range.end_date)) {
        conditions += " AND substr(date, 1, 10) <= ?";
        values.emplace_back(*range.end_date);
    }
    // Sessions without a context match any requested one. The others are compared without regard
    // to ASCII case, so MATH matches Math.
    if (given(range.context)) {
        conditions += " AND (context IS NULL OR context = '' OR LOWER(context) = LOWER(?))";
        values.emplace_back(*range.context);
    }
    // A given old phase selects the sessions that carry it and also the unlabelled ones. Without
    // it just the unlabelled ones match, so no existing label is overwritten.
    if (given(range.old_phase)) {
        conditions += " AND (phase IS NULL OR phase = '' OR phase = ?)";
        values.emplace_back(*range.old_phase);
    } else {
        conditions += " AND (phase IS NULL OR phase = '')";
    }
    return run_to_null(db, "UPDATE sessions SET phase = ?, updated_at = datetime('now') WHERE " + conditions, values);
}

// Archiving a session that is already archived replaces its archive time with the current one.
Result<Json> archive_session(Connection& db, std::string_view id)
{
    std::array<SqlValue, 1> key = {std::string(id)};
    return run_to_null(db, "UPDATE sessions SET archived_at = datetime('now'), updated_at = datetime('now') WHERE id = ?1",
                       key);
}

// The list filters test archived_at for NULL and nothing more, so clearing it is enough to bring
// the session back into the active lists.
Result<Json> unarchive_session(Connection& db, std::string_view id)
{
    std::array<SqlValue, 1> key = {std::string(id)};
    return run_to_null(db, "UPDATE sessions SET archived_at = NULL, updated_at = datetime('now') WHERE id = ?1", key);
}

// Both writes become permanent together at the commit, and every early return after the
// transaction has begun leaves before it.
Result<Json> delete_session(Connection& db, std::string_view id)
{
    // A deferred transaction takes no lock by itself; the DELETE below is what first asks for the
    // write lock.
    auto tx = records::Transaction::begin(db, "BEGIN DEFERRED");
    if (!tx) return std::unexpected(std::move(tx.error()));
    std::array<SqlValue, 1> key = {std::string(id)};
    // Deleting no row is not a failure. The marking below therefore runs even for a session that
    // is already gone, and checkouts that still name it are marked as well.
    if (auto deleted = records::run_statement(db, "DELETE FROM sessions WHERE id = ?1", key); !deleted)
        return std::unexpected(std::move(deleted.error()));
    // A checkout landed into this session has nothing left to review.
    if (auto marked = roster::mark_checkouts_reviewed_for_session(db, id); !marked)
        return std::unexpected(std::move(marked.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return Json(nullptr);
}

} // namespace corvane::sessions
