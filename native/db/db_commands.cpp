/*
 * Registers the settings, schema version and statistics commands in the command table. Each entry
 * pairs a command name with the arguments to extract and a small lambda that forwards them, with
 * the shared DbState, to the function doing the work. The lambda's parameters follow the order of
 * the extractors, so the two lists must change together.
 */
#include "db/db_commands.h"

#include "commands/command_table.h"
#include "db/db_stats.h"
#include "db/settings.h"

namespace corvane::db {

void register_db_commands(commands::CommandTable& table)
{
    using commands::arg;
    using commands::Json;
    using commands::Mode;
    using commands::opt_arg;
    using commands::state;

    // The managed state is read first: without an open database the call is
    // refused before any argument is looked at.
    table.bind("get_setting", Mode::Thread, state<DbState>("state"), arg<std::string>("key"), opt_arg<bool>("isDemo"),
               [](DbState& db, std::string key, std::optional<bool> is_demo) { return get_setting(db, key, is_demo); });
    // The value is taken as Json, not as a string, so its JSON type still reaches set_setting.
    table.bind("set_setting", Mode::Thread, state<DbState>("state"), arg<std::string>("key"), arg<Json>("value"),
               opt_arg<bool>("isDemo"), [](DbState& db, std::string key, Json value, std::optional<bool> is_demo) {
                   return set_setting(db, key, value, is_demo);
               });
    table.bind("delete_setting", Mode::Thread, state<DbState>("state"), arg<std::string>("key"), opt_arg<bool>("isDemo"),
               [](DbState& db, std::string key, std::optional<bool> is_demo) { return delete_setting(db, key, is_demo); });
    table.bind("list_settings", Mode::Thread, state<DbState>("state"), opt_arg<std::string>("prefix"), opt_arg<bool>("isDemo"),
               [](DbState& db, std::optional<std::string> prefix, std::optional<bool> is_demo) {
                   return list_settings(db, prefix, is_demo);
               });
    table.bind("get_db_schema_version", Mode::Thread, state<DbState>("state"), opt_arg<bool>("isDemo"),
               [](DbState& db, std::optional<bool> is_demo) { return get_db_schema_version(db, is_demo); });
    // Takes no isDemo, unlike the commands above: get_db_stats receives the whole DbState and no
    // choice of database.
    table.bind("get_db_stats", Mode::Thread, state<DbState>("state"), [](DbState& db) { return get_db_stats(db); });
}

} // namespace corvane::db
