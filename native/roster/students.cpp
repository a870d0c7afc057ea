/*
 * Creates, imports, reads, lists and updates rows of the students table, and keeps the copy of the
 * name held in sessions in step with it. Import and update write the student and rename the
 * sessions inside one transaction, committed last. Before writing, both compare incoming null
 * write-ups with what stored_write_ups finds, so that a write-up that could not be read is not
 * erased by saving it back. Listing only picks the SELECT and leaves the ordering to
 * write_students_in_name_order.
 */
#include "roster/students.h"

#include <array>

#include "records/json_text.h"
#include "records/update_assembly.h"
#include "roster/body_helpers.h"
#include "roster/student_list_order.h"

namespace corvane::roster {

using records::Assignment;
using records::run_statement;
using records::Failure;
using records::SqlValue;
using records::UpdateKey;
using records::UpdateValue;

namespace {

// Pairs each key of an update with its column, so "groupId" writes group_id. The student's id has
// no entry. Only groupOrder asks for an integer or null; the others use the default kind of value.
constexpr std::array kStudentUpdateKeys = {
    UpdateKey{"name", "name"},
    UpdateKey{"school", "school"},
    UpdateKey{"teacher", "teacher"},
    UpdateKey{"grade", "grade"},
    UpdateKey{"notes", "notes"},
    UpdateKey{"pronouns", "pronouns"},
    UpdateKey{"groupId", "group_id"},
    UpdateKey{"groupOrder", "group_order", UpdateValue::IntegerOrNull},
    UpdateKey{"archivedAt", "archived_at"},
    UpdateKey{"fbaWriteUp", "fba_write_up"},
    UpdateKey{"compareWriteUp", "compare_write_up"},
};

// The write-up columns, whose stored text may predate any reader of it.
constexpr std::array<std::string_view, 2> kWriteUpColumns = {"fba_write_up", "compare_write_up"};

// Has no WHERE, so callers append their own condition. The column list comes from the Student
// record, which keeps the SELECT in step with the reader of its rows.
const std::string& student_select()
{
    static const std::string sql = "SELECT " + records::column_list<Student>() + " FROM students";
    return sql;
}

// A null or a number gives nothing, which lets update_student tell a new name from a cleared one.
std::optional<std::string> optional_text(const SqlValue& v)
{
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}

// The stored texts of the two write-up columns of one student, when the row exists.
Result<std::optional<std::array<std::optional<std::string>, 2>>> stored_write_ups(Connection& db, std::string_view id)
{
    std::array<SqlValue, 1> key = {std::string(id)};
    // The columns are selected in the order of kWriteUpColumns, because callers use one index for
    // both the column name and its stored text.
    auto stmt = records::prepare(db, "SELECT fba_write_up, compare_write_up FROM students WHERE id = ?1", key);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = records::step(*stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    // The outer optional is empty when there is no such student; an empty inner one means the row
    // exists but that column gave no text.
    if (!*row) return std::optional<std::array<std::optional<std::string>, 2>>{};
    std::array<std::optional<std::string>, 2> out;
    for (int i = 0; i < 2; ++i) {
        if (auto t = stmt->column_text(i)) out[i] = std::move(*t);
    }
    return std::optional{out};
}

// Touches every session of the student, archived ones included, and matches nothing when there are
// none.
Result<void> rename_sessions(Connection& db, std::string_view id, const std::string& name)
{
    std::array<SqlValue, 2> values = {name, std::string(id)};
    auto renamed = run_statement(db, "UPDATE sessions SET student_name = ?1 WHERE student_id = ?2", values);
    if (!renamed) return std::unexpected(std::move(renamed.error()));
    return {};
}

} // namespace

Result<Json> create_student(Connection& db, const Student& s)
{
    // An absent optional is bound as SQL NULL, so all nine placeholders have a value whichever
    // fields are filled in.
    auto opt = [](const auto& v) -> SqlValue { return v ? SqlValue(*v) : SqlValue(nullptr); };
    std::array<SqlValue, 9> values = {s.id,           s.name,       opt(s.school),
                                      opt(s.teacher), opt(s.grade), opt(s.notes),
                                      opt(s.pronouns), opt(s.group_id), opt(s.group_order)};
    // A plain INSERT, where import_student upserts. The archive time and the write-ups are not
    // named and take their column defaults.
    auto inserted = run_statement(db,
                            "INSERT INTO students (id, name, school, teacher, grade, notes, pronouns, group_id, "
                            "group_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                            values);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return Json(nullptr);
}

Result<Json> import_student(Connection& db, const Student& student)
{
    // Begun before the stored write-ups are read, so that the check, the upsert and the rename
    // belong to one transaction.
    auto tx = records::Transaction::begin(db);
    if (!tx) return std::unexpected(std::move(tx.error()));

    auto columns = records::column_values(student);
    // A write-up whose stored text cannot be read arrives here as "none":
    // the record was read with it absent. Importing it back unchanged must
    // not wipe what is stored.
    auto stored = stored_write_ups(db, student.id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // A student not yet in the table has no stored text to protect, and the columns go in as they
    // came.
    if (*stored) {
        for (auto& [name, value] : columns) {
            const std::string_view column = name.text();
            for (std::size_t i = 0; i < kWriteUpColumns.size(); ++i) {
                // Only a null is a candidate for keeping: a write-up that arrives with a value
                // replaces the stored one, readable or not.
                if (column != kWriteUpColumns[i] || !std::holds_alternative<std::nullptr_t>(value)) continue;
                if (!records::holds_unreadable_json((**stored)[i])) continue;
                records::log_kept_unreadable_json("students", column);
                // The upsert writes all the columns it is given, so the old text is put in place
                // of the null. With unreadable text in compare_write_up, i is 1 and that same text
                // is written back.
                value = *(**stored)[i];
            }
        }
    }
    if (auto upserted = records::upsert_record<Student>(db, columns); !upserted)
        return std::unexpected(std::move(upserted.error()));
    // Runs on each import without comparing names, so sessions that carried an older name are
    // brought in line too.
    if (auto renamed = rename_sessions(db, student.id, student.name); !renamed)
        return std::unexpected(std::move(renamed.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return Json(nullptr);
}

Result<Json> get_student(Connection& db, std::string_view id)
{
    std::array<SqlValue, 1> key = {std::string(id)};
    auto rows = records::read_rows<Student>(db, student_select() + " WHERE id = ?1", key);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // An unknown id is not a failure: the answer is JSON null.
    if (rows->empty()) return Json(nullptr);

    std::array<SqlValue, 1> owner = {rows->front().id};
    auto interventions = records::read_rows<Intervention>(
        db, "SELECT " + records::column_list<Intervention>() + " FROM interventions WHERE student_id = ?1 ORDER BY start_date",
        owner);
    if (!interventions) return std::unexpected(std::move(interventions.error()));

    Json reply = records::to_json(rows->front());
    auto list = json_array(std::move(interventions));
    if (!list) return std::unexpected(std::move(list.error()));
    // Interventions live in their own table, so they are added to the finished record under their
    // own key, ordered by start date.
    reply["interventions"] = std::move(*list);
    return reply;
}

Result<commands::JsonText> list_students(Connection& db, bool include_archived, bool archived_only,
                                         commands::ReplyParts* parts)
{
    static const std::string archived = student_select() + " WHERE archived_at IS NOT NULL";
    static const std::string all = student_select();
    static const std::string active = student_select() + " WHERE archived_at IS NULL";
    // archived_only is tested first and wins: with both flags true the list holds archived
    // students only, and with both false only active ones.
    const std::string& sql = archived_only ? archived : include_archived ? all : active;
    static const std::string in_order = " ORDER BY name COLLATE NOCASE";
    // The second text is the same SELECT with the order added. Both must read the same rows, since
    // the sorted one answers alone when a name is not stored as text.
    return write_students_in_name_order(db, sql, sql + in_order, parts);
}

Result<Json> update_student(Connection& db, std::string_view id, const Json& updates)
{
    auto collected = records::collect_assignments(updates, kStudentUpdateKeys);
    if (!collected) return std::unexpected(std::move(collected.error()));
    auto assignments = std::move(*collected);
    // Tested before any write-up is dropped, so this refusal means the caller sent nothing usable,
    // not that something was kept.
    if (assignments.empty())
        return std::unexpected(records::refused("update_student: no recognized fields in updates"));

    // Clearing a write-up whose stored text cannot be read is what a screen
    // does when it read "none" and saved it back; keep the stored text.
    bool names_write_up_null = false;
    // The stored texts are read only when a write-up is being set to null; other updates skip that
    // query.
    for (const auto& a : assignments)
        if ((a.column == kWriteUpColumns[0] || a.column == kWriteUpColumns[1]) &&
            std::holds_alternative<std::nullptr_t>(a.value))
            names_write_up_null = true;
    if (names_write_up_null) {
        auto stored = stored_write_ups(db, id);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (*stored) {
            // Dropping the assignment leaves the column out of the UPDATE. For
            // {"notes":"x","fbaWriteUp":null} over an unreadable write-up, only notes is written.
            // Import replaces the value instead, because it works on the whole set of columns.
            std::erase_if(assignments, [&](const Assignment& a) {
                for (std::size_t i = 0; i < kWriteUpColumns.size(); ++i) {
                    if (a.column == kWriteUpColumns[i] && std::holds_alternative<std::nullptr_t>(a.value) &&
                        records::holds_unreadable_json((**stored)[i])) {
                        records::log_kept_unreadable_json("students", a.column);
                        return true;
                    }
                }
                return false;
            });
            // If keeping the stored text was all there was to do, the call succeeds without a
            // write. An update of just {"fbaWriteUp":null} over unreadable text ends here.
            if (assignments.empty()) return Json(nullptr);
        }
    }

    // Stays empty when the update has no name or sets it to null, and the sessions then keep the
    // name they have.
    std::optional<std::string> new_name;
    for (const auto& a : assignments)
        if (a.key == "name") new_name = optional_text(a.value);

    // Opened only once the assignments are final, so the refusal and the early success above leave
    // no transaction behind.
    auto tx = records::Transaction::begin(db);
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto updated = records::run_update(db, "students", assignments, id); !updated)
        return std::unexpected(std::move(updated.error()));
    // Follows the student's own update in the same transaction, so a failure in either returns
    // before the commit.
    if (new_name)
        if (auto renamed = rename_sessions(db, id, *new_name); !renamed)
            return std::unexpected(std::move(renamed.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return Json(nullptr);
}

} // namespace corvane::roster
