#pragma once
// The system and log commands: read_recent_logs, log_file_path,
// log_file_meta and get_system_info.
namespace corvane::commands {
class CommandTable;
}

namespace corvane::app {

void register_system_commands(commands::CommandTable& table);

} // namespace corvane::app
