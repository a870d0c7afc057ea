/*
 * Stores one portrait per student and any number of figures, both as JSON text that is read back
 * whole. A figure is also spread over columns and rows that queries can use: its filing student
 * sits beside the content, and its participants go into a link table. Saving checks the whole
 * figure first and then rewrites the row and its links in one transaction, so the two lookups by
 * student stay in step with the stored content.
 */
#include <algorithm>
#include <fmt/format.h>
#include <array>
#include <vector>

#include "records/json_text.h"
#include "roster/body_helpers.h"
#include "roster/student_records.h"

namespace corvane::roster {

namespace {

// A figure that is not an object, a missing member, a wrong type and an empty string all get the
// same refusal, naming the member. For an array passed as the figure, the caller hears that
// figure.id must be a non-empty string.
Result<std::string> require_figure_string(const Json& figure, std::string_view member)
{
    if (figure.is_object()) {
        auto it = figure.find(member);
        if (it != figure.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
    }
    return std::unexpected(records::refused(fmt::format("figure.{} must be a non-empty string", member)));
}

} // namespace

Result<Json> get_portrait(Connection& db, std::string_view student_id)
{
    std::array<SqlValue, 1> key = {text(student_id)};
    auto content = read_json_column(db, "SELECT content FROM portraits WHERE student_id = ?1", key, "portraits", "content");
    if (!content) return std::unexpected(std::move(content.error()));
    // A student without a portrait and a portrait whose stored content is JSON null give the same
    // reply.
    return *content ? std::move(**content) : Json(nullptr);
}

Result<Json> save_portrait(Connection& db, std::string_view student_id, const Json& content)
{
    // Saving again for the same student replaces the content in the existing row; excluded stands
    // for the row that could not be inserted.
    std::array<SqlValue, 2> values = {text(student_id), records::json_column_text(content)};
    return run_to_null(db,
                       "INSERT INTO portraits (student_id, content) VALUES (?1, ?2)\n"
                       "ON CONFLICT(student_id) DO UPDATE SET content = excluded.content",
                       values);
}

Result<Json> delete_portrait(Connection& db, std::string_view student_id)
{
    return run_to_null(db, "DELETE FROM portraits WHERE student_id = ?1", student_id);
}

Result<Json> save_figure(Connection& db, const Json& figure)
{
    auto id = require_figure_string(figure, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto filing = require_figure_string(figure, "filingStudentId");
    if (!filing) return std::unexpected(std::move(filing.error()));
    // Calling find here relies on the id check above, which has already established that the
    // figure is an object.
    auto list = figure.find("participantStudentIds");
    if (list == figure.end() || !list->is_array())
        return std::unexpected(records::refused("figure.participantStudentIds must be an array"));
    // Everything is validated before the transaction begins, so a bad element late in the list
    // leaves the tables untouched.
    std::vector<std::string> participants;
    for (const auto& element : *list) {
        if (!element.is_string() || element.get_ref<const std::string&>().empty())
            return std::unexpected(records::refused("figure.participantStudentIds must contain only non-empty strings"));
        // Repeats collapse to their first occurrence.
        if (std::find(participants.begin(), participants.end(), element.get<std::string>()) == participants.end())
            participants.push_back(element.get<std::string>());
    }
    // The content keeps the list exactly as sent; only the link rows are made unique. For
    // ["s1","s2","s1"] the text still holds three entries while figure_participants gets two rows.
    const std::string content = records::json_column_text(figure);

    // The figure row, the clearing of old links and the new links belong together. A failure on
    // the way returns before commit, so a half-replaced participant list is never committed.
    auto tx = records::Transaction::begin(db);
    if (!tx) return std::unexpected(std::move(tx.error()));
    std::array<SqlValue, 3> row = {*id, *filing, content};
    // Saving an existing id can also move the figure to another filing student, since both columns
    // are overwritten.
    auto saved = records::run_statement(db,
                                  "INSERT INTO figures (id, filing_student_id, content) VALUES (?1, ?2, ?3)\n"
                                  "ON CONFLICT(id) DO UPDATE SET filing_student_id = excluded.filing_student_id, "
                                  "content = excluded.content",
                                  row);
    if (!saved) return std::unexpected(std::move(saved.error()));
    std::array<SqlValue, 1> key = {*id};
    // Old links go first, otherwise students dropped from the new list would still find the
    // figure, and those who stay would be inserted a second time.
    if (auto cleared = records::run_statement(db, "DELETE FROM figure_participants WHERE figure_id = ?1", key); !cleared)
        return std::unexpected(std::move(cleared.error()));
    for (const auto& student : participants) {
        std::array<SqlValue, 2> pair = {*id, student};
        auto added = records::run_statement(db, "INSERT INTO figure_participants (figure_id, student_id) VALUES (?1, ?2)", pair);
        if (!added) return std::unexpected(std::move(added.error()));
    }
    if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return Json(nullptr);
}

Result<Json> get_figure(Connection& db, std::string_view id)
{
    std::array<SqlValue, 1> key = {text(id)};
    auto content = read_json_column(db, "SELECT content FROM figures WHERE id = ?1", key, "figures", "content");
    if (!content) return std::unexpected(std::move(content.error()));
    // An unknown id replies with JSON null, as get_portrait does for a student without a portrait.
    return *content ? std::move(**content) : Json(nullptr);
}

Result<Json> delete_figure(Connection& db, std::string_view id)
{
    auto tx = records::Transaction::begin(db);
    if (!tx) return std::unexpected(std::move(tx.error()));
    std::array<SqlValue, 1> key = {text(id)};
    // Both statements bind the same single key, so one array serves the two. An unknown id deletes
    // nothing and still commits with a null reply.
    for (const char* sql : {"DELETE FROM figures WHERE id = ?1", "DELETE FROM figure_participants WHERE figure_id = ?1"})
        if (auto deleted = records::run_statement(db, sql, key); !deleted) return std::unexpected(std::move(deleted.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return Json(nullptr);
}

Result<Json> list_figures_by_case_file(Connection& db, std::string_view student_id)
{
    std::array<SqlValue, 1> key = {text(student_id)};
    // Matches only the filing student. save_figure does not add that student to the participants,
    // so a figure may show up here and be absent from the same student's participant list.
    return read_json_column_list(db, "SELECT content FROM figures WHERE filing_student_id = ?1 ORDER BY id", key,
                                 "figures", "content");
}

Result<Json> list_figures_by_participant(Connection& db, std::string_view student_id)
{
    std::array<SqlValue, 1> key = {text(student_id)};
    // The join gives one row per link, so the removal of repeats in save_figure is what keeps a
    // figure from being listed twice for one student.
    return read_json_column_list(db,
                                 "SELECT f.content FROM figures f JOIN figure_participants p ON p.figure_id = f.id "
                                 "WHERE p.student_id = ?1 ORDER BY f.id",
                                 key, "figures", "content");
}

} // namespace corvane::roster
