#pragma once
// The bindings of the database core's commands: the settings commands,
// get_db_schema_version and get_db_stats.
namespace corvane::commands {
class CommandTable;
}

namespace corvane::db {

void register_db_commands(commands::CommandTable& table);

} // namespace corvane::db
