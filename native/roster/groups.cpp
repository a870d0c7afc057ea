/*
 * Carries out the commands for groups, rooms and interventions. Groups and interventions live in
 * ordinary columns, and their updates go through key tables that pair a member name with a column.
 * A room is one JSON object in the data column, so changing it means reading the object, merging
 * the updates and writing it all back. Room times are kept both inside that object and in row
 * columns, and the two are written together from a single clock reading.
 */
#include "roster/groups.h"

#include <array>

#include "records/json_text.h"
#include "records/update_assembly.h"
#include "roster/body_helpers.h"

namespace corvane::roster {

using records::run_statement;
using records::SqlValue;
using records::UpdateKey;
using records::UpdateValue;

namespace {

// Stored values the group commands write: the name as given, the order only
// as a whole number, so no later read of the group can fail on it. An order
// that is no whole number (2.5, true) is passed over and the rest of the
// update, a rename say, still goes in; text is refused outright.
constexpr std::array kGroupUpdateKeys = {
    UpdateKey{"name", "name", UpdateValue::ScalarOrSkip},
    UpdateKey{"order", "sort_order", UpdateValue::IntegerOrSkip},
    UpdateKey{"sortOrder", "sort_order", UpdateValue::IntegerOrSkip},
    UpdateKey{"sort_order", "sort_order", UpdateValue::IntegerOrSkip},
};

// No entry leads to student_id, so this table offers no way to move an intervention to another
// student.
constexpr std::array kInterventionUpdateKeys = {
    UpdateKey{"phase", "phase"},       UpdateKey{"startDate", "start_date"}, UpdateKey{"endDate", "end_date"},
    UpdateKey{"notes", "notes"},       UpdateKey{"context", "context"},
};

// Asks SQLite for the current UTC time with milliseconds. The text has a fixed width, so sorting
// it as text also sorts it by time, which the updated_at ordering in list_rooms relies on.
Result<std::string> now_iso(Connection& db)
{
    auto stmt = records::prepare(db, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = records::step(*stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    return records::column_text(*stmt, 0);
}

// The parsed `data` of one room, or nothing when no row has the id.
Result<std::optional<Json>> read_room_data(Connection& db, std::string_view id)
{
    std::array<SqlValue, 1> key = {text(id)};
    return read_json_column(db, "SELECT data FROM rooms WHERE id = ?1", key, "rooms", "data");
}

} // namespace

Result<Json> create_group(Connection& db, const std::string& id, const std::string& name, std::optional<std::int64_t> order)
{
    // Without a given order the group goes last: stored orders 0, 1 and 4 give 5, and gaps are not
    // refilled. In an empty table MAX is NULL, so COALESCE yields -1 and the first group gets 0.
    // The aggregate always produces one row, which is why only a failed step is checked.
    if (!order) {
        auto stmt = records::prepare(db, "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM groups");
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        auto row = records::step(*stmt);
        if (!row) return std::unexpected(std::move(row.error()));
        order = sqlite3_column_int64(stmt->handle(), 0);
    }
    std::array<SqlValue, 3> values = {id, name, *order};
    return run_to_null(db, "INSERT INTO groups (id, name, sort_order) VALUES (?1, ?2, ?3)", values);
}

Result<Json> get_group(Connection& db, std::string_view id)
{
    std::array<SqlValue, 1> key = {text(id)};
    auto rows = records::read_rows<StudentGroup>(
        db, select_from<StudentGroup>("WHERE id = ?1"), key);
    // An unknown id gives an empty row list and a null reply; only a failed read is an error.
    if (!rows) return std::unexpected(std::move(rows.error()));
    return rows->empty() ? Json(nullptr) : records::to_json(rows->front());
}

Result<Json> list_groups(Connection& db)
{
    return json_array(records::read_rows<StudentGroup>(
        db, select_from<StudentGroup>("ORDER BY sort_order")));
}

Result<Json> update_group(Connection& db, std::string_view id, const Json& updates)
{
    return update_recognised(db, "groups", id, updates, kGroupUpdateKeys);
}

Result<Json> delete_group(Connection& db, std::string_view id)
{
    return run_to_null(db, "DELETE FROM groups WHERE id = ?1", id);
}

Result<Json> create_room(Connection& db, const std::string& id, Json data)
{
    // The string-key assignments below need an object, so an array or a plain value is turned away
    // before anything is written.
    if (!data.is_object()) return std::unexpected(records::refused("data must be a JSON object"));
    auto now = now_iso(db);
    if (!now) return std::unexpected(std::move(now.error()));
    // These three assignments overwrite members of the same name sent by the caller, so the stored
    // object agrees with its row.
    data["id"] = id;
    data["createdAt"] = *now;
    data["updatedAt"] = *now;
    // The third value fills both time columns, since ?3 appears twice in the statement; a new room
    // has equal creation and update times.
    std::array<SqlValue, 3> values = {id, records::json_column_text(data), *now};
    auto inserted =
        run_statement(db, "INSERT INTO rooms (id, data, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)", values);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    // Replies with the whole object as stored, including the id and times filled in above.
    return data;
}

Result<Json> get_room(Connection& db, std::string_view id)
{
    auto data = read_room_data(db, id);
    if (!data) return std::unexpected(std::move(data.error()));
    // The outer result has been checked already; the inner optional is empty when no row has the
    // id, and that becomes JSON null.
    return *data ? std::move(**data) : Json(nullptr);
}

Result<Json> list_rooms(Connection& db)
{
    return read_json_column_list(db, "SELECT data FROM rooms ORDER BY updated_at DESC", {}, "rooms", "data");
}

Result<Json> update_room(Connection& db, std::string_view id, const Json& updates)
{
    if (!updates.is_object()) return std::unexpected(records::refused(std::string(records::kUpdatesNotObject)));
    auto stored = read_room_data(db, id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // An unknown id ends here with a null reply and no write, so an update never creates a room.
    if (!*stored) return Json(nullptr);
    // The merge below is shallow: a nested object in the updates replaces the stored one whole, so
    // {"a":1} sent over {"a":1,"b":2} under the same key loses b. A null value is stored as null
    // and does not remove its key.
    Json room = std::move(**stored);
    if (!room.is_object()) return std::unexpected(records::refused("stored room data is not a JSON object"));

    // A room's identity and birth time are the row's, not the caller's: an
    // `id` or `createdAt` inside the updates never reaches the stored object.
    for (const auto& [key, value] : updates.items())
        if (key != "id" && key != "createdAt") room[key] = value;
    // Written again from the row's key in case the stored object lacks its id or holds a different
    // one.
    room["id"] = std::string(id);

    auto now = now_iso(db);
    if (!now) return std::unexpected(std::move(now.error()));
    // Set after the merge so that an updatedAt sent by the caller is replaced by the real time of
    // the write.
    room["updatedAt"] = *now;
    std::array<SqlValue, 3> values = {text(id), records::json_column_text(room), *now};
    return run_to_null(db, "UPDATE rooms SET data = ?2, updated_at = ?3 WHERE id = ?1", values);
}

Result<Json> delete_room(Connection& db, std::string_view id)
{
    return run_to_null(db, "DELETE FROM rooms WHERE id = ?1", id);
}

Result<Json> create_intervention(Connection& db, const Intervention& i)
{
    // Values are bound by position, so this order has to match the column list in the statement.
    std::array<SqlValue, 7> values = {i.id,
                                      i.student_id,
                                      i.phase,
                                      optional_value(i.start_date),
                                      optional_value(i.end_date),
                                      optional_value(i.notes),
                                      optional_value(i.context)};
    return run_to_null(db,
                       "INSERT INTO interventions (id, student_id, phase, start_date, end_date, notes, context)\n"
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       values);
}

Result<Json> update_intervention(Connection& db, std::string_view id, const Json& updates)
{
    return update_recognised(db, "interventions", id, updates, kInterventionUpdateKeys);
}

Result<Json> delete_intervention(Connection& db, std::string_view id)
{
    return run_to_null(db, "DELETE FROM interventions WHERE id = ?1", id);
}

Result<Json> list_interventions_for_student(Connection& db, std::string_view student_id)
{
    std::array<SqlValue, 1> key = {text(student_id)};
    // SQLite sorts NULL before other values in ascending order, so interventions without a start
    // date come first.
    return json_array(records::read_rows<Intervention>(
        db, "SELECT " + records::column_list<Intervention>() + "\nFROM interventions WHERE student_id = ?1 ORDER BY start_date",
        key));
}

} // namespace corvane::roster
