#pragma once
// Group, room and intervention command bodies over a locked connection;
// their failures reply as plain text.
#include <optional>
#include <string>
#include <string_view>


#include "records/sql.h"
#include "roster/roster_records.h"

namespace corvane::roster {

using records::Connection;
using records::Result;

Result<Json> create_group(Connection& db, const std::string& id, const std::string& name, std::optional<std::int64_t> order);
Result<Json> get_group(Connection& db, std::string_view id);
Result<Json> list_groups(Connection& db);
Result<Json> update_group(Connection& db, std::string_view id, const Json& updates);
Result<Json> delete_group(Connection& db, std::string_view id);

Result<Json> create_room(Connection& db, const std::string& id, Json data);
Result<Json> get_room(Connection& db, std::string_view id);
Result<Json> list_rooms(Connection& db);
Result<Json> update_room(Connection& db, std::string_view id, const Json& updates);
Result<Json> delete_room(Connection& db, std::string_view id);

// Inserts the seven given fields; the times take their column defaults.
Result<Json> create_intervention(Connection& db, const Intervention& intervention);
Result<Json> update_intervention(Connection& db, std::string_view id, const Json& updates);
Result<Json> delete_intervention(Connection& db, std::string_view id);
Result<Json> list_interventions_for_student(Connection& db, std::string_view student_id);

} // namespace corvane::roster
