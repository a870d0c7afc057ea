#pragma once
// Student command bodies over a locked connection. They reply JSON (null for
// "nothing") or a Failure that the command layer turns into a CommandError.
#include <optional>
#include <string>
#include <string_view>


#include "records/sql.h"
#include "roster/roster_records.h"

namespace corvane::roster {

using records::Connection;
using records::Result;


// Inserts the nine fields a new student is created with; the times take
// their column defaults.
Result<Json> create_student(Connection& db, const Student& student);
Result<Json> import_student(Connection& db, const Student& student);
Result<Json> get_student(Connection& db, std::string_view id);
// Written straight to the reply's JSON text (thousands of students per call).
Result<commands::JsonText> list_students(Connection& db, bool include_archived, bool archived_only);
Result<Json> update_student(Connection& db, std::string_view id, const Json& updates);

} // namespace corvane::roster
