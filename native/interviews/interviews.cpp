/*
 * Holds the SQL behind the interview and indirect ABC commands. Small templates build the
 * statements from a record's Schema, so that column names and bound values come from the same
 * field list and stay in step. Writes reply with a JSON null, lists with an array, and single
 * lookups with the record or nothing. The functions take an open Connection and do no locking
 * themselves; the caller must hold the database for the duration of the call.
 */
#include "interviews/interviews.h"

#include <array>

#include "records/json_text.h"
#include "records/body_helpers.h"

namespace corvane::interviews {

using records::SqlValue;

namespace {

// Callers append "WHERE ..." without a leading space, so they depend on the selected text ending
// in a separator.
template <class R>
std::string select_all()
{
    return records::select_from<R>("");
}

// Drops the number of affected rows: an update or deletion that matches nothing is answered with
// null, just like one that did its work.
Result<Json> to_null(Result<std::int64_t> ran)
{
    if (!ran) return std::unexpected(std::move(ran.error()));
    return Json(nullptr);
}

// The key is bound as ?1, so the statement passed in must have exactly that one parameter.
template <class R>
Result<Json> json_list(Connection& db, const std::string& sql, std::string_view key)
{
    std::array<SqlValue, 1> values = {std::string(key)};
    return records::json_array(records::read_rows<R>(db, sql, values));
}

// Takes the first row of the list and turns an empty list into null. Meant for lookups by id.
template <class R>
Result<Json> json_one(Connection& db, const std::string& sql, std::string_view key)
{
    auto list = json_list<R>(db, sql, key);
    if (!list) return list;
    return list->empty() ? Json(nullptr) : std::move(list->front());
}

// "{} = ?N" for every column but the ones left out, in field order, with the
// record's values; the key goes last.
template <class R>
std::pair<std::string, std::vector<SqlValue>> update_of(const R& record, std::initializer_list<std::string_view> kept)
{
    // With columns id, a, b and created_at, and created_at left out, the result is "SET a = ?1, b
    // = ?2 WHERE id = ?3" with the values a, b, id.
    std::string sets;
    std::vector<SqlValue> values;
    SqlValue key;
    for (auto& [name, value] : records::column_values(record)) {
        const std::string_view column = name.text();
        // The id is set aside for the WHERE clause and never assigned, so an update cannot rename
        // a row.
        if (column == "id") { key = value; continue; }
        bool skip = false;
        for (auto k : kept) skip = skip || k == column;
        if (skip) continue;
        if (!sets.empty()) sets += ", ";
        // Pushed before the text is built, because the new size is the parameter's number. Skipped
        // columns use up no number, which leaves no gaps.
        values.push_back(std::move(value));
        sets += std::string(column) + " = ?" + std::to_string(values.size());
    }
    values.push_back(std::move(key));
    std::string sql = "UPDATE " + std::string(records::Schema<R>::table) + " SET " + sets + " WHERE id = ?" +
                      std::to_string(values.size());
    return {std::move(sql), std::move(values)};
}

// Three fields give "VALUES (?1, ?2, ?3)". The conflict text is appended directly, so it must
// bring its own leading space.
template <class R>
std::string insert_of(std::string_view conflict)
{
    std::string placeholders;
    for (std::size_t i = 1; i <= records::field_count<R>; ++i) placeholders += (i > 1 ? ", ?" : "?") + std::to_string(i);
    return "INSERT INTO " + std::string(records::Schema<R>::table) + " (" + records::column_list<R>() + ") VALUES (" +
           placeholders + ")" + std::string(conflict);
}

// All values in field order, id included, to match the columns that insert_of names.
template <class R>
std::vector<SqlValue> values_of(const R& record)
{
    std::vector<SqlValue> values;
    for (auto& [name, value] : records::column_values(record)) values.push_back(std::move(value));
    return values;
}

// The category members must be arrays; nothing else about an incident is checked.
Result<void> check_categories(const IndirectAbcEntry& entry)
{
    // Both members are checked by pointer, without copying the JSON, and the first that is not an
    // array decides the message.
    for (const Json* categories : {&entry.antecedent_categories, &entry.consequence_categories}) {
        if (categories->is_array()) continue;
        return std::unexpected(
            records::refused(categories->is_null() ? "expected JSON array, got null" : "expected JSON array, got other"));
    }
    return {};
}

} // namespace

// Interviews

Result<Json> create_interview(Connection& db, const Interview& interview)
{
    // The text depends only on the record type, so it is built on the first call and reused.
    static const std::string sql = insert_of<Interview>("");
    return to_null(records::run_statement(db, sql, values_of(interview)));
}

Result<Json> update_interview(Connection& db, const Interview& interview)
{
    // An empty list leaves nothing out, so created_at is written from the record too; optional
    // members the caller omitted also replace what was stored.
    auto [sql, values] = update_of(interview, {});
    return to_null(records::run_statement(db, sql, values));
}

// Distinguishes three outcomes: a failed query is an error, no row is an empty optional, and a row
// is the record itself.
Result<std::optional<Interview>> get_interview_by_id(Connection& db, std::string_view id)
{
    static const std::string sql = select_all<Interview>() + "WHERE id = ?1";
    std::array<SqlValue, 1> key = {std::string(id)};
    auto rows = records::read_rows<Interview>(db, sql, key);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty()) return std::optional<Interview>{};
    return std::optional<Interview>(std::move(rows->front()));
}

Result<Json> list_interviews_for_student(Connection& db, std::string_view student_id)
{
    // The id breaks ties, so interviews created at the same time keep a stable order.
    static const std::string sql = select_all<Interview>() + "WHERE student_id = ?1 ORDER BY created_at DESC, id ASC";
    return json_list<Interview>(db, sql, student_id);
}

// Reads the single column rather than the whole record, so the update's path check does not load
// the transcript and the other JSON.
Result<std::optional<std::string>> stored_interview_audio_path(Connection& db, std::string_view id)
{
    std::array<SqlValue, 1> key = {std::string(id)};
    auto stmt = records::prepare(db, "SELECT audio_path FROM interviews WHERE id = ?1", key);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = records::step(*stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    // No row and a row with a NULL path give the same empty result. The row is tested first
    // because a column can be read only when there is one.
    if (!*row || stmt->column_is_null(0)) return std::optional<std::string>{};
    auto path = records::column_text(*stmt, 0);
    if (!path) return std::unexpected(std::move(path.error()));
    return std::optional<std::string>(std::move(*path));
}

// Success means that the statement ran, not that a row existed. Audio is left to the caller, which
// has to note the id beforehand.
Result<void> delete_interview_row(Connection& db, std::string_view id)
{
    std::array<SqlValue, 1> key = {std::string(id)};
    auto deleted = records::run_statement(db, "DELETE FROM interviews WHERE id = ?1", key);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return {};
}

// Indirect ABC rounds

Result<Json> create_indirect_abc_session(Connection& db, const IndirectAbcSession& session)
{
    // A repeated create with the same id keeps the first row and raises no error.
    static const std::string sql = insert_of<IndirectAbcSession>(" ON CONFLICT(id) DO NOTHING");
    return to_null(records::run_statement(db, sql, values_of(session)));
}

Result<Json> update_indirect_abc_session(Connection& db, const IndirectAbcSession& session)
{
    auto [sql, values] = update_of(session, {});
    return to_null(records::run_statement(db, sql, values));
}

Result<Json> get_indirect_abc_session(Connection& db, std::string_view id)
{
    static const std::string sql = select_all<IndirectAbcSession>() + "WHERE id = ?1";
    return json_one<IndirectAbcSession>(db, sql, id);
}

Result<Json> list_indirect_abc_sessions_for_student(Connection& db, std::string_view student_id)
{
    static const std::string sql = select_all<IndirectAbcSession>() + "WHERE student_id = ?1 ORDER BY entered_at DESC";
    return json_list<IndirectAbcSession>(db, sql, student_id);
}

Result<Json> list_indirect_abc_session_counts(Connection& db, std::string_view student_id)
{
    // The LEFT JOIN keeps sessions without entries, and COUNT(e.id) skips their NULL, giving 0
    // where COUNT(*) would give 1. The inner query picks the most frequent non-empty setting, ties
    // going to the one that sorts first: home, school, school gives school; home and school once
    // each gives home.
    std::array<SqlValue, 1> key = {std::string(student_id)};
    auto stmt = records::prepare(
        db,
        "SELECT s.id AS session_id, COUNT(e.id) AS cnt, MIN(e.incident_date) AS date_min, "
        "MAX(e.incident_date) AS date_max, "
        "(SELECT e2.setting FROM indirect_abc_entries e2 WHERE e2.session_id = s.id AND e2.setting <> '' "
        "GROUP BY e2.setting ORDER BY COUNT(*) DESC, e2.setting ASC LIMIT 1) AS top_setting_key "
        "FROM indirect_abc_sessions s LEFT JOIN indirect_abc_entries e ON e.session_id = s.id "
        "WHERE s.student_id = ?1 GROUP BY s.id",
        key);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    Json reply = Json::array();
    for (;;) {
        auto stepped = records::step(*stmt);
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (!*stepped) break;
        auto id = records::column_text(*stmt, 0);
        if (!id) return std::unexpected(std::move(id.error()));
        auto count = stmt->column_int64(1);
        if (!count) return std::unexpected(records::database_failure(std::move(count.error())));
        Json item = {{"sessionId", *id}, {"count", *count}};
        const char* names[] = {"dateMin", "dateMax", "topSettingKey"};
        for (int i = 0; i < 3; ++i) {
            // Columns 2 to 4 pair with the names in order. A session without incidents has NULL in
            // all three, sent as null so that the keys are present in each item.
            if (stmt->column_is_null(2 + i)) { item[names[i]] = nullptr; continue; }
            auto text = records::column_text(*stmt, 2 + i);
            if (!text) return std::unexpected(std::move(text.error()));
            item[names[i]] = std::move(*text);
        }
        reply.push_back(std::move(item));
    }
    return reply;
}

// Returns the row count instead of a reply, leaving it to the caller to use or drop it.
Result<std::int64_t> delete_indirect_abc_session_rows_for_student(Connection& db, std::string_view student_id)
{
    std::array<SqlValue, 1> key = {std::string(student_id)};
    return records::run_statement(db, "DELETE FROM indirect_abc_sessions WHERE student_id = ?1", key);
}

Result<Json> delete_indirect_abc_session(Connection& db, std::string_view id)
{
    std::array<SqlValue, 1> key = {std::string(id)};
    return to_null(records::run_statement(db, "DELETE FROM indirect_abc_sessions WHERE id = ?1", key));
}

// Indirect ABC incidents

Result<Json> create_indirect_abc_entry(Connection& db, const IndirectAbcEntry& entry)
{
    // Checked ahead of the SQL, so a refused entry writes nothing.
    if (auto checked = check_categories(entry); !checked) return std::unexpected(std::move(checked.error()));
    static const std::string sql = insert_of<IndirectAbcEntry>("");
    return to_null(records::run_statement(db, sql, values_of(entry)));
}

Result<Json> update_indirect_abc_entry(Connection& db, const IndirectAbcEntry& entry)
{
    if (auto checked = check_categories(entry); !checked) return std::unexpected(std::move(checked.error()));
    // An incident keeps the time it was first entered.
    auto [sql, values] = update_of(entry, {"created_at"});
    return to_null(records::run_statement(db, sql, values));
}

Result<Json> get_indirect_abc_entry(Connection& db, std::string_view id)
{
    // The id lookup yields at most the first match, or null.
    static const std::string sql = select_all<IndirectAbcEntry>() + "WHERE id = ?1";
    return json_one<IndirectAbcEntry>(db, sql, id);
}

Result<Json> list_indirect_abc_entries_for_session(Connection& db, std::string_view session_id)
{
    // Entries of the same incident date follow in the order they were entered.
    static const std::string sql =
        select_all<IndirectAbcEntry>() + "WHERE session_id = ?1 ORDER BY incident_date ASC, created_at ASC";
    return json_list<IndirectAbcEntry>(db, sql, session_id);
}

Result<Json> list_indirect_abc_entries_for_student(Connection& db, std::string_view student_id)
{
    // Newest first by date and then by entry time, the reverse of the order within a session.
    static const std::string sql =
        select_all<IndirectAbcEntry>() + "WHERE student_id = ?1 ORDER BY incident_date DESC, created_at DESC";
    return json_list<IndirectAbcEntry>(db, sql, student_id);
}

Result<Json> delete_indirect_abc_entry(Connection& db, std::string_view id)
{
    // Removes the single incident; its session stays, even when this was the last one in it.
    std::array<SqlValue, 1> key = {std::string(id)};
    return to_null(records::run_statement(db, "DELETE FROM indirect_abc_entries WHERE id = ?1", key));
}

} // namespace corvane::interviews
