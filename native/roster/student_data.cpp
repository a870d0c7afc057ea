/*
 * Reads, saves and deletes three kinds of rows kept per student: definitions, ABC tags and FBA
 * claims. Failures travel back as unexpected values, and the readers drop what they have built so
 * far when a step fails. The two saves that carry JSON content first ask keeps_stored_content
 * about the row under their id, then pick one of two upserts, so that lookup has to run before the
 * write. Claims carry no JSON and are keyed by student and behavior name instead of an id.
 */
#include <array>

#include <fmt/format.h>

#include "records/json_text.h"
#include "roster/body_helpers.h"
#include "roster/student_records.h"

namespace corvane::roster {

namespace {

// A definition row read leniently: a column that is not text reads as the
// empty text, unreadable content as an empty object.
std::string lenient_text(const records::PreparedStatement& stmt, int index)
{
    auto t = records::column_text(stmt, index);
    return t ? std::move(*t) : std::string();
}

// Whether a save by id keeps the content already stored under that id: it
// does when the stored text cannot be read and the save only sends back the
// empty object it was read as. An id in use keeps its row and takes the
// student of the save, so a record can move to another student (the raw-data
// import replays records this way); the ids are random texts, so a save
// cannot guess its way to another student's record.
Result<bool> keeps_stored_content(Connection& db, std::string_view table, const std::string& id, const Json& content)
{
    // Only {} can be the echo of an unreadable row, so other content returns here without a query
    // and replaces what is stored.
    if (content != Json::object()) return false;
    std::array<SqlValue, 1> key = {id};
    // SQL cannot bind a table name, so it is formatted into the text; both callers pass a literal.
    // The id stays a bound value.
    auto stmt = records::prepare(db, fmt::format("SELECT content FROM {} WHERE id = ?1", table), key);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = records::step(*stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    // With no row under the id there is nothing to keep, and the save goes on as a plain insert.
    if (!*row) return false;
    std::optional<std::string> stored;
    if (auto t = stmt->column_text(0)) stored = std::move(*t);
    bool keep = records::holds_unreadable_json(stored);
    if (keep) records::log_kept_unreadable_json(table, "content");
    return keep;
}

} // namespace

Result<Json> get_student_definitions(Connection& db, std::string_view student_id, const std::optional<std::string>& scope)
{
    std::vector<SqlValue> key = {text(student_id)};
    // The number of bound values has to match the statement chosen below: a scope adds ?2. A scope
    // that is present but empty still filters, for rows whose scope is the empty text.
    if (scope) key.emplace_back(*scope);
    auto stmt = records::prepare(
        db,
        scope ? "SELECT id, student_id, scope, content FROM student_definitions WHERE student_id = ?1 AND scope = ?2"
              : "SELECT id, student_id, scope, content FROM student_definitions WHERE student_id = ?1",
        key);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    Json reply = Json::array();
    // The row number, counted from 0, goes to parse_stored_json along with the table and column.
    // The SELECT has no ORDER BY, so callers cannot rely on the order of the array.
    for (std::size_t row = 0;; ++row) {
        auto stepped = records::step(*stmt);
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (!*stepped) break;
        StudentDefinition d;
        d.id = lenient_text(*stmt, 0);
        d.student_id = lenient_text(*stmt, 1);
        d.scope = lenient_text(*stmt, 2);
        auto parsed = records::parse_stored_json(lenient_text(*stmt, 3), "student_definitions", "content", row);
        d.content = parsed ? std::move(*parsed) : Json::object();
        reply.push_back(records::to_json(d));
    }
    return reply;
}

// Say the text under an id cannot be parsed: the reader gave {}, and saving {} back changes
// student_id and scope but leaves content alone. Saving {"a":1} under that id replaces the text.
Result<Json> upsert_student_definition(Connection& db, const std::string& id, const std::string& student_id,
                                       const std::string& scope, const Json& content)
{
    auto keep = keeps_stored_content(db, "student_definitions", id, content);
    if (!keep) return std::unexpected(std::move(keep.error()));
    std::array<SqlValue, 4> values = {id, student_id, scope, records::json_column_text(content)};
    // Both statements take the same four values. The keeping one still names content in its INSERT
    // part, but its conflict branch, which runs for an id already in use, leaves that column out.
    return run_to_null(db,
                       *keep ? "INSERT INTO student_definitions (id, student_id, scope, content) VALUES (?1, ?2, ?3, ?4) "
                               "ON CONFLICT(id) DO UPDATE SET student_id = excluded.student_id, scope = excluded.scope"
                             : "INSERT INTO student_definitions (id, student_id, scope, content) VALUES (?1, ?2, ?3, ?4) "
                               "ON CONFLICT(id) DO UPDATE SET student_id = excluded.student_id, scope = excluded.scope, "
                               "content = excluded.content",
                       values);
}

// Takes no scope, unlike the reader: the student's definitions go in every scope.
Result<Json> delete_student_definitions(Connection& db, std::string_view student_id)
{
    return run_to_null(db, "DELETE FROM student_definitions WHERE student_id = ?1", student_id);
}

Result<Json> get_student_abc_tags(Connection& db, std::string_view student_id)
{
    // Built on the first call and reused, since the text depends on nothing but the record type;
    // the student is bound for each call.
    static const std::string sql = select_from<StudentAbcTags>("WHERE student_id = ?1");
    std::array<SqlValue, 1> key = {text(student_id)};
    return json_array(records::read_rows<StudentAbcTags>(db, sql, key));
}

// The row is found by its id, not by its student, so a save under a new id takes the insert path
// even when the student already has tags. Unreadable content is kept as in
// upsert_student_definition.
Result<Json> set_student_abc_tags(Connection& db, const std::string& id, const std::string& student_id,
                                  const Json& content)
{
    auto keep = keeps_stored_content(db, "student_abc_tags", id, content);
    if (!keep) return std::unexpected(std::move(keep.error()));
    std::array<SqlValue, 3> values = {id, student_id, records::json_column_text(content)};
    return run_to_null(db,
                       *keep ? "INSERT INTO student_abc_tags (id, student_id, content) VALUES (?1, ?2, ?3) "
                               "ON CONFLICT(id) DO UPDATE SET student_id = excluded.student_id"
                             : "INSERT INTO student_abc_tags (id, student_id, content) VALUES (?1, ?2, ?3) "
                               "ON CONFLICT(id) DO UPDATE SET student_id = excluded.student_id, content = excluded.content",
                       values);
}

Result<Json> delete_student_abc_tags(Connection& db, std::string_view student_id)
{
    return run_to_null(db, "DELETE FROM student_abc_tags WHERE student_id = ?1", student_id);
}

// Answers one object from behavior name to chosen function, {} when the student has no claims. The
// conflict target in set_student_fba_claim requires a unique index on student and behavior, so one
// name does not overwrite another here.
Result<Json> get_student_fba_claims(Connection& db, std::string_view student_id)
{
    std::array<SqlValue, 1> key = {text(student_id)};
    auto stmt = records::prepare(db, "SELECT behavior_name, chosen_function FROM student_fba_claims WHERE student_id = ?1", key);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    Json reply = Json::object();
    for (;;) {
        auto stepped = records::step(*stmt);
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        if (!*stepped) break;
        auto behavior = records::column_text(*stmt, 0);
        // Stricter than lenient_text: a column that cannot be read as text fails the whole call,
        // so no claim is silently missing from the answer.
        if (!behavior) return std::unexpected(std::move(behavior.error()));
        auto chosen = records::column_text(*stmt, 1);
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        reply[*behavior] = *chosen;
    }
    return reply;
}

Result<Json> set_student_fba_claim(Connection& db, const std::string& student_id, const std::string& behavior_name,
                                   const std::optional<std::string>& chosen_function)
{
    // No function means no row, so a cleared claim disappears from get_student_fba_claims instead
    // of showing as null. Clearing a claim that was not there matches no row.
    if (!chosen_function) {
        std::array<SqlValue, 2> key = {student_id, behavior_name};
        return run_to_null(db, "DELETE FROM student_fba_claims WHERE student_id = ?1 AND behavior_name = ?2", key);
    }
    std::array<SqlValue, 3> values = {student_id, behavior_name, *chosen_function};
    // A second choice for the same behavior updates the row in place: "escape" followed by
    // "attention" leaves one row holding "attention".
    return run_to_null(db,
                       "INSERT INTO student_fba_claims (student_id, behavior_name, chosen_function) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT(student_id, behavior_name) DO UPDATE SET chosen_function = excluded.chosen_function",
                       values);
}

} // namespace corvane::roster
