/*
 * Guards user records across a migration by comparing them before and after it. Capture copies
 * each existing durable table into TEMP tables and sets aside the legacy room rows that a
 * migration step moves from settings to rooms; verify then runs SQL comparisons between the copies
 * and the main tables, allowing the rewrites known for the steps in the version range. Both calls
 * need the same connection, since TEMP tables belong to one connection, and nothing may switch its
 * temporary storage mode in between. Verify drops the copies whatever it finds, and a capture that
 * fails part-way drops those already made.
 */
#include "db/durable_data.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <nlohmann/json.hpp>
#include <utility>

#include "db/migration_rewrites.h"
#include "db/migration_steps.h"

namespace corvane::db {
namespace {

// The array order is the order of capture and verification. Settings has to stay Durable: the
// legacy room capture edits the settings copy and fails if the table exists but was not captured.
constexpr std::array<DurableTable, 19> kInventory = {{
    {"groups", TableClass::Durable, "user-authored grouping records"},
    {"students", TableClass::Durable, "primary user records"},
    {"sessions", TableClass::Durable, "behavioral observation records"},
    {"portraits", TableClass::Durable, "user-authored student portraits"},
    {"interventions", TableClass::Durable, "user-authored intervention records"},
    {"student_definitions", TableClass::Durable, "user-authored behavioral definitions"},
    {"student_fba_claims", TableClass::Durable, "practitioner function adjudications per behavior"},
    {"student_abc_tags", TableClass::Durable, "user-authored ABC tags"},
    {"settings", TableClass::Durable, "persisted user settings and legacy entities"},
    {"indirect_abc_sessions", TableClass::Durable, "user-entered indirect ABC sessions"},
    {"indirect_abc_entries", TableClass::Durable, "user-entered indirect ABC evidence"},
    {"planned_observations", TableClass::Durable, "user-authored observation plans"},
    {"rooms", TableClass::Durable, "user-authored room records"},
    {"interviews", TableClass::Durable, "recorded interview work products"},
    {"checked_out_observations", TableClass::Durable, "durable companion checkout state"},
    {"discarded_bundles", TableClass::Durable, "durable discard tombstones prevent data resurrection"},
    {"figures", TableClass::Durable, "user-authored single-case-design figure definitions"},
    {"figure_participants", TableClass::Durable,
     "figure participant index re-derived only on a per-figure resave, not on restore; treated as durable so a lost "
     "row is caught"},
    {"schema_version", TableClass::Bookkeeping, "migration bookkeeping recreated by the migration runner"},
}};

// The migration steps whose rewrites the check knows.
constexpr std::int64_t kRoomsMoveStep = 15;
// Within the migrated range, this step permits a method of NARRATIVE to become ANECDOTAL in
// sessions and planned_observations.
constexpr std::int64_t kNarrativeRetirementStep = 43;
// Within the migrated range, this step permits pronouns in students to become NULL where the
// cleanup predicate matches the old value.
constexpr std::int64_t kPronounCleanupStep = 49;

// Shared by the whole process and atomic, so captures running on different threads draw different
// numbers.
std::atomic<std::uint64_t> g_namespace_counter{1};

std::string fmt_capture_error(std::string_view what, std::string_view table, const SqliteError& error)
{
    return std::string(what) + std::string(table) + ": " + error.message;
}

// Tells whether a step ran between the two versions. The start is excluded and the end included:
// going from 14 to 15 covers step 15, while going from 15 to 20 does not. The unknown version is
// INT64_MAX, so without its own branch no step would ever count as run.
bool step_sanctioned(std::int64_t step, std::int64_t from_version, std::int64_t to_version)
{
    // An unreadable starting version may have been anywhere below the end.
    if (from_version == kUnknownSchemaVersion) return step <= to_version;
    return from_version < step && step <= to_version;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// The copies exist only in the memory of the temporary database. Once nothing
// else is in it, that database is closed so that its pages go back to the
// process: dropped tables would otherwise keep a whole caseload's copy in
// memory as free pages for as long as the connection lives. Changing the
// storage mode closes it; the mode is then set back.
void release_empty_temp_storage(Connection& conn)
{
    // Any object left in the temporary schema, even one unrelated to this check, stops the
    // release, because closing the temporary database would destroy it. SQLite also refuses to
    // change the storage mode inside a transaction.
    auto remaining = query_int64(conn, "SELECT COUNT(*) FROM sqlite_temp_schema");
    if (!remaining || *remaining != 0 || conn.in_transaction()) return;
    auto mode = query_int64(conn, "PRAGMA temp_store");
    if (!mode) return;
    const std::string restore = "PRAGMA temp_store = " + std::to_string(*mode) + ";";
    // Setting the mode it already has does nothing in SQLite, so a different one is needed to
    // force the close. Mode 2 is MEMORY and goes through DEFAULT; the others go through MEMORY.
    // The old mode is restored only if that first change succeeded.
    if (conn.execute_batch(*mode == 2 ? "PRAGMA temp_store = DEFAULT;" : "PRAGMA temp_store = MEMORY;"))
        (void)conn.execute_batch(restore);
}

void drop_temp_tables(Connection& conn, const DurableEvidence& evidence)
{
    // Secure deletion (the credential retirement step turns it on for the
    // connection) overwrites every freed page, and SQLite first saves each
    // one in its journal, which for the temporary database is memory too:
    // dropping the copies would double the check's peak memory. Overwriting
    // pages that are about to be released buys nothing, so it is off for the
    // drop and set back afterwards.
    auto secure = query_int64(conn, "PRAGMA temp.secure_delete");
    // True only if the setting was read, was on and was really switched off, so the restore below
    // never turns on something that was off before.
    const bool relax = secure && *secure != 0 && conn.execute_batch("PRAGMA temp.secure_delete = OFF;").has_value();
    // Drop errors are ignored, so a table that cannot be dropped does not keep the others from
    // being tried or hide the result the caller is about to return.
    for (const auto& table : evidence.tables)
        (void)conn.execute_batch("DROP TABLE IF EXISTS temp." + quote_sql_identifier(table.temp_name));
    if (evidence.rooms_capture)
        (void)conn.execute_batch("DROP TABLE IF EXISTS temp." + quote_sql_identifier(*evidence.rooms_capture));
    if (relax) (void)conn.execute_batch(*secure == 2 ? "PRAGMA temp.secure_delete = FAST;" : "PRAGMA temp.secure_delete = ON;");
    release_empty_temp_storage(conn);
}

// Every row of a two-column text query.
std::expected<std::vector<std::pair<std::string, std::string>>, SqliteError> text_pairs(Connection& conn,
                                                                                         std::string_view sql)
{
    // The result is gathered in full before it is returned, so the caller can change tables
    // without a read still in progress.
    std::vector<std::pair<std::string, std::string>> rows;
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return rows;
        auto first = stmt->column_text(0);
        if (!first) return std::unexpected(first.error());
        auto second = stmt->column_text(1);
        if (!second) return std::unexpected(second.error());
        rows.emplace_back(std::move(*first), std::move(*second));
    }
}

// The copies hold the practitioner's records outside the keyed main
// database, so they must live in memory and never in a temporary file. Our SQLCipher build already defaults to memory; this also overrides a
// connection that asked for file storage. Changing the setting discards
// existing TEMP tables, so it is only changed when it is not memory already.
std::expected<void, std::string> keep_temp_store_in_memory(Connection& conn)
{
    auto current = query_int64(conn, "PRAGMA temp_store");
    if (!current) return std::unexpected("could not read the temporary storage mode: " + current.error().message);
    bool default_is_memory =
        sqlite3_compileoption_used("TEMP_STORE=2") != 0 || sqlite3_compileoption_used("TEMP_STORE=3") != 0;
    if (*current == 2 || (*current == 0 && default_is_memory)) return {};
    if (auto r = conn.execute_batch("PRAGMA temp_store = MEMORY;"); !r)
        return std::unexpected("could not keep temporary storage in memory: " + r.error().message);
    return {};
}

// Finds a table name prefix that no TEMP table on this connection uses yet. A taken prefix just
// moves on to the next number. The closing underscore matters: the prefix ending in 1_ does not
// match names made with number 10. GLOB is used because an underscore is a wildcard in LIKE.
std::expected<std::string, std::string> reserve_namespace(Connection& conn)
{
    for (;;) {
        std::string ns = "__corvane_durable_evidence_v1_" + std::to_string(g_namespace_counter.fetch_add(1)) + "_";
        SqlValue pattern = ns + "*";
        auto taken = query_int64(conn, "SELECT EXISTS(SELECT 1 FROM sqlite_temp_schema WHERE type = 'table' AND name GLOB ?1)",
                                 std::span(&pattern, 1));
        if (!taken) return std::unexpected("could not reserve durable-data evidence namespace: " + taken.error().message);
        if (*taken == 0) return ns;
    }
}

// Copies one table and records which columns to compare and which identify a row. The caller adds
// the result to the evidence only on success, so the copy has to be the last step that can fail.
std::expected<CapturedTable, std::string> capture_table(Connection& conn, std::string_view table, const std::string& ns)
{
    CapturedTable captured;
    captured.table = table;
    captured.temp_name = ns + std::string(table);

    std::vector<std::pair<std::int64_t, std::string>> keys;
    auto inspected = [&]() -> std::expected<void, SqliteError> {
        auto info = conn.prepare("PRAGMA table_info(" + quote_sql_identifier(table) + ")");
        if (!info) return std::unexpected(info.error());
        for (;;) {
            auto row = info->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return {};
            auto name = info->column_text(1);
            if (!name) return std::unexpected(name.error());
            // Field 5 of table_info is the column's position in the primary key, counted from 1,
            // or 0 for a column outside the key.
            auto position = info->column_int64(5);
            if (!position) return std::unexpected(position.error());
            captured.columns.push_back(*name);
            if (*position > 0) keys.emplace_back(*position, *name);
        }
    }();
    if (!inspected) return std::unexpected(fmt_capture_error("could not inspect protected table ", table, inspected.error()));
    // Rows are matched by primary key afterwards, so a table without one could not be checked and
    // the capture is refused.
    if (keys.empty()) return std::unexpected("protected table " + std::string(table) + " has no primary key");
    std::sort(keys.begin(), keys.end());
    for (auto& [position, name] : keys) captured.key_columns.push_back(std::move(name));

    std::vector<std::string> quoted;
    for (const auto& column : captured.columns) quoted.push_back(quote_sql_identifier(column));
    // Naming the columns keeps the copy in step with the recorded list. Only these are compared
    // later, so a column added by a migration does not count as a change.
    auto created = conn.execute_batch("CREATE TEMP TABLE " + quote_sql_identifier(captured.temp_name) + " AS SELECT " +
                                      join(quoted, ", ") + " FROM main." + quote_sql_identifier(table));
    if (!created) return std::unexpected(fmt_capture_error("could not capture protected table ", table, created.error()));
    return captured;
}

// Step 15 will move every "rooms:" settings row whose value parses as JSON
// into the rooms table. The capture does the same to its copies, so that the
// verify can hold those rows against whichever table they must be in.
std::expected<void, std::string> capture_legacy_rooms(Connection& conn, DurableEvidence& evidence, const std::string& ns)
{
    std::string rooms = ns + "settings_to_rooms";
    if (auto r = conn.execute_batch("CREATE TEMP TABLE " + quote_sql_identifier(rooms) +
                                    " (id TEXT NOT NULL, data TEXT NOT NULL)");
        !r)
        return std::unexpected("could not capture migration 15 room outputs: " + r.error().message);
    // Recorded as soon as the table exists, so that a failure further down still gets it dropped.
    evidence.rooms_capture = rooms;

    auto settings = std::find_if(evidence.tables.begin(), evidence.tables.end(),
                                 [](const CapturedTable& t) { return t.table == "settings"; });
    if (settings == evidence.tables.end()) return std::unexpected("settings evidence snapshot was not captured");

    auto rows = text_pairs(conn, "SELECT key, value FROM main.settings WHERE key GLOB 'rooms:*'");
    if (!rows) return std::unexpected("could not inspect legacy room settings: " + rows.error().message);
    for (const auto& [key, value] : *rows) {
        // A value that is not valid JSON is not moved by step 15. Its row stays in the settings
        // copy and is checked there like any other setting.
        if (nlohmann::json::parse(value, nullptr, false).is_discarded()) continue;
        if (!key.starts_with("rooms:")) return std::unexpected("legacy room key did not contain the expected prefix");
        // The prefix is six characters long, so the key "rooms:abc" gives the id "abc".
        std::array<SqlValue, 2> room{key.substr(6), value};
        if (auto r = execute(conn, "INSERT INTO temp." + quote_sql_identifier(rooms) + " (id, data) VALUES (?1, ?2)", room);
            !r)
            return std::unexpected("could not capture migration 15 room output: " + r.error().message);
        SqlValue source_key = key;
        // The row now belongs to the rooms copy. Left in the settings copy as well, it would be
        // reported as missing once step 15 had moved it.
        if (auto r = execute(conn, "DELETE FROM temp." + quote_sql_identifier(settings->temp_name) + " WHERE key = ?1",
                             std::span(&source_key, 1));
            !r)
            return std::unexpected("could not classify migration 15 source row: " + r.error().message);
    }
    return {};
}

// What a query's outcome means for the check: a row is the violation, an
// error makes the check impossible.
std::optional<DurableInvariant> probe(Connection& conn, const std::string& sql, DurableInvariant on_row)
{
    auto stmt = conn.prepare(sql);
    // A captured column that has since been removed or renamed ends up here, because SQLite cannot
    // prepare a query that names it.
    if (!stmt) return DurableInvariant::InvariantUnavailable;
    auto row = stmt->step();
    if (!row) return DurableInvariant::InvariantUnavailable;
    if (*row) return on_row;
    return std::nullopt;
}

// Looks for lost rows first, then for changed values among rows present on both sides. The join in
// the second query silently passes over rows without a partner, so it proves nothing unless the
// first query has run. The exclusion is placed straight before NOT EXISTS and must therefore be
// empty or end in "AND ". It excuses only absence: an excluded row that is still there has its
// values compared.
std::optional<DurableInvariant> verify_rows(Connection& conn, const std::string& temp_name, const std::string& current_source,
                                            const std::string& key_condition, const std::string& value_condition,
                                            const std::string& exclusion)
{
    auto old_table = "temp." + quote_sql_identifier(temp_name);
    if (auto missing = probe(conn,
                             "SELECT 1 FROM " + old_table + " old WHERE " + exclusion + "NOT EXISTS (SELECT 1 FROM " +
                                 current_source + " current WHERE " + key_condition + ") LIMIT 1",
                             DurableInvariant::MissingIdentity))
        return missing;
    return probe(conn,
                 "SELECT 1 FROM " + old_table + " old JOIN " + current_source + " current ON " + key_condition +
                     " WHERE NOT (" + value_condition + ") LIMIT 1",
                 DurableInvariant::CriticalValueChanged);
}

std::optional<DurableInvariant> verify_table(Connection& conn, const CapturedTable& captured, std::int64_t from_version,
                                             std::int64_t to_version)
{
    // A table that was captured but is now gone, or cannot be looked up, is reported as a check
    // that could not run, not as missing rows.
    auto exists = table_exists(conn, captured.table);
    if (!exists || !*exists) return DurableInvariant::InvariantUnavailable;

    std::vector<std::string> key_terms;
    // Keys are compared as strictly as values, so a key that changed from the integer 1 to the
    // text '1' counts as a missing row.
    for (const auto& key : captured.key_columns) key_terms.push_back(same_value_predicate(key));

    std::vector<std::string> value_terms;
    for (const auto& column : captured.columns) {
        std::string term = same_value_predicate(column);
        // The alternative is added only if step 43 lies in the migrated range. From 42 to 43 the
        // rewrite passes; from 43 to 50 the same change is a violation.
        if (column == "method" && (captured.table == "sessions" || captured.table == "planned_observations") &&
            step_sanctioned(kNarrativeRetirementStep, from_version, to_version)) {
            term = "(" + term + " OR (old.method = 'NARRATIVE' AND current.method = 'ANECDOTAL'))";
        } else if (column == "pronouns" && captured.table == "students" &&
                   step_sanctioned(kPronounCleanupStep, from_version, to_version)) {
            term = "(" + term + " OR ((" + pronoun_cleanup_predicate("old.pronouns") + ") AND current.pronouns IS NULL))";
        }
        value_terms.push_back(std::move(term));
    }

    std::string exclusion;
    // Once the credential retirement step has run, settings rows with a retired key may be absent.
    if (captured.table == "settings" && step_sanctioned(static_cast<std::int64_t>(kCredentialRetirementStep), from_version, to_version))
        exclusion = "NOT (" + retired_credential_condition("old.key") + ") AND ";

    return verify_rows(conn, captured.temp_name, "main." + quote_sql_identifier(captured.table), join(key_terms, " AND "),
                       join(value_terms, " AND "), exclusion);
}

// Checks the room rows against the one place they should be in. Going from 12 to 20 runs step 15,
// so they are looked up in the rooms table; going from 12 to 14, or from 16 to 20, does not, so
// they must still be in settings. The subquery renames the settings columns to id and data, which
// lets the same conditions serve both places. SQL counts characters from 1, so substr from 7 skips
// the six-character prefix.
std::optional<DurableInvariant> verify_legacy_rooms(Connection& conn, const std::string& rooms_capture,
                                                    std::int64_t from_version, std::int64_t to_version)
{
    // Before step 15 has run the rows must still sit in settings, unchanged.
    std::string current = step_sanctioned(kRoomsMoveStep, from_version, to_version)
                              ? "main.rooms"
                              : "(SELECT substr(key, 7) AS id, value AS data FROM main.settings WHERE key GLOB 'rooms:*')";
    return verify_rows(conn, rooms_capture, current, same_value_predicate("id"), same_value_predicate("data"), "");
}

} // namespace

std::span<const DurableTable> durable_table_inventory() { return kInventory; }

std::string_view invariant_name(DurableInvariant invariant)
{
    switch (invariant) {
    case DurableInvariant::MissingIdentity: return "MissingIdentity";
    case DurableInvariant::CriticalValueChanged: return "CriticalValueChanged";
    case DurableInvariant::InvariantUnavailable: return "InvariantUnavailable";
    }
    // Reached only by a value outside the named enumerators, which is then reported as a check
    // that could not run.
    return "InvariantUnavailable";
}

// Needed because SQL parameters can stand for values but not for table or column names. The name
// a"b becomes "a""b".
std::string quote_sql_identifier(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Builds SQL text for a query that must use the aliases old and current. The typeof test is needed
// because SQLite treats 1 and 1.0 as equal. IS makes two NULLs match where = would yield NULL, and
// COLLATE BINARY overrides a column's own collation, so under NOCASE 'Ann' and 'ann' still differ.
std::string same_value_predicate(std::string_view column)
{
    auto c = quote_sql_identifier(column);
    return "typeof(old." + c + ") = typeof(current." + c + ") AND old." + c + " IS current." + c + " COLLATE BINARY";
}

std::expected<bool, std::string> table_exists(Connection& conn, std::string_view table)
{
    SqlValue name = std::string(table);
    // The unqualified sqlite_schema is that of the main database, so the TEMP copies are not found
    // here, and a view of the same name does not count.
    auto exists = query_int64(conn, "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1)",
                              std::span(&name, 1));
    if (!exists) return std::unexpected("could not inspect durable-data table inventory: " + exists.error().message);
    return *exists != 0;
}

std::expected<DurableEvidence, std::string> capture_durable_evidence(Connection& conn)
{
    // Has to come before the first copy, since changing the storage mode throws away existing TEMP
    // tables.
    if (auto memory = keep_temp_store_in_memory(conn); !memory) return std::unexpected(memory.error());
    auto ns = reserve_namespace(conn);
    if (!ns) return std::unexpected(ns.error());

    DurableEvidence evidence;
    // Each failure after this point goes through here, so that the copies made so far do not stay
    // in memory.
    auto fail = [&](std::string message) -> std::expected<DurableEvidence, std::string> {
        drop_temp_tables(conn, evidence);
        return std::unexpected(std::move(message));
    };

    for (const auto& table : kInventory) {
        if (table.table_class != TableClass::Durable) continue;
        auto exists = table_exists(conn, table.name);
        if (!exists) return fail(exists.error());
        // A table that an older schema does not have yet is left out of the evidence, so verify
        // does not look for it either.
        if (!*exists) continue;
        auto captured = capture_table(conn, table.name, *ns);
        if (!captured) return fail(captured.error());
        evidence.tables.push_back(std::move(*captured));
    }

    // Comes after the loop because it takes rows out of the settings copy made there.
    auto settings_exists = table_exists(conn, "settings");
    if (!settings_exists) return fail(settings_exists.error());
    if (*settings_exists) {
        if (auto rooms = capture_legacy_rooms(conn, evidence, *ns); !rooms) return fail(rooms.error());
    }
    return evidence;
}

std::optional<DurableViolation> verify_durable_evidence(DurableEvidence evidence, Connection& conn,
                                                        std::int64_t from_version, std::int64_t to_version)
{
    std::optional<DurableViolation> violation;
    for (const auto& captured : evidence.tables) {
        if (auto broken = verify_table(conn, captured, from_version, to_version)) {
            violation = DurableViolation{captured.table, *broken};
            break;
        }
        // Checked right after settings, so a lost room is reported ahead of violations in tables
        // later in the inventory.
        if (captured.table == "settings" && evidence.rooms_capture) {
            if (auto broken = verify_legacy_rooms(conn, *evidence.rooms_capture, from_version, to_version)) {
                violation = DurableViolation{"settings -> rooms", *broken};
                break;
            }
        }
    }
    // The loop is left with break, not return, so that the copies are dropped whether or not a
    // violation was found.
    drop_temp_tables(conn, evidence);
    return violation;
}

std::optional<std::int64_t> fallback_row_count(Connection& conn, CountedTable table)
{
    // Both queries are fixed text, so no table name has to be quoted.
    auto count = query_int64(conn, table == CountedTable::Students ? "SELECT COUNT(*) FROM students"
                                                                 : "SELECT COUNT(*) FROM sessions");
    if (!count) return std::nullopt;
    return *count;
}

} // namespace corvane::db
