/*
 * Binds four commands to functions that read the log file or describe the system. The three log
 * commands first resolve the same path, so they fail with the same message when there is no log
 * folder.
 */
#include "app/system_commands.h"

#include "config/app_context.h"
#include "base/app_logs.h"
#include "app/log_paths.h"
#include "config/system_info.h"
#include "commands/command_table.h"

namespace corvane::app {
namespace {

using commands::AppHandle;
using commands::Mode;

// Adds the context to the error; a file that does not exist yet is not a failure here.
std::expected<std::filesystem::path, std::string> resolve_log_file(const AppHandle& app)
{
    auto file = app_log_file(app.context.config);
    if (!file) return std::unexpected("could not resolve log dir: " + file.error());
    return file;
}

std::expected<std::string, std::string> read_recent_logs(AppHandle app)
{
    auto file = resolve_log_file(app);
    if (!file) return std::unexpected(file.error());
    return app_logs::read_recent_log_headers(*file);
}

std::expected<std::string, std::string> log_file_path(AppHandle app)
{
    auto file = resolve_log_file(app);
    if (!file) return std::unexpected(file.error());
    // Path bytes on Linux need not be valid UTF-8, so invalid ones are replaced to give a string
    // that JSON can carry.
    return app_logs::utf8_lossy(file->native());
}

std::expected<app_logs::LogFileMeta, std::string> log_file_meta(AppHandle app)
{
    auto file = resolve_log_file(app);
    if (!file) return std::unexpected(file.error());
    return app_logs::log_file_meta(*file);
}

SystemInfo get_system_info(AppHandle app) { return system_info(app.context.config); }

} // namespace

void register_system_commands(commands::CommandTable& table)
{
    // The names are what callers dispatch by, so renaming a function leaves its command unchanged.
    table.bind("read_recent_logs", Mode::Thread, commands::app_handle, read_recent_logs);
    table.bind("log_file_path", Mode::Thread, commands::app_handle, log_file_path);
    table.bind("log_file_meta", Mode::Thread, commands::app_handle, log_file_meta);
    table.bind("get_system_info", Mode::Thread, commands::app_handle, get_system_info);
}

} // namespace corvane::app
