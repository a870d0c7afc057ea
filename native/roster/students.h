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

struct NewStudent {
    std::string id;
    std::string name;
    std::optional<std::string> school;
    std::optional<std::string> teacher;
    std::optional<std::string> grade;
    std::optional<std::string> notes;
    std::optional<std::string> pronouns;
    std::optional<std::string> group_id;
    std::optional<std::int64_t> group_order;
};

Result<Json> create_student(Connection& db, const NewStudent& student);
Result<Json> import_student(Connection& db, const Student& student);
Result<Json> get_student(Connection& db, std::string_view id);
Result<Json> list_students(Connection& db, bool include_archived, bool archived_only);
Result<Json> update_student(Connection& db, std::string_view id, const Json& updates);

} // namespace corvane::roster
