/*
 * Works out the log's folder and file from the environment and the configuration; it only composes
 * paths and creates nothing on disk.
 */
#include "app/log_paths.h"

#include <cstdlib>
#include <optional>

namespace corvane::app {
namespace {

// Relative values are not valid for the base-directory variables and are
// ignored, as the desktop conventions ask.
std::optional<std::filesystem::path> absolute_env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

} // namespace

std::expected<std::filesystem::path, std::string> app_log_dir(const config::AppConfig& config)
{
    if (auto state_home = absolute_env("XDG_STATE_HOME")) return *state_home / config.bundle_identifier;
    // With XDG_STATE_HOME=state, which is relative, and HOME=/home/u, the folder is
    // /home/u/.local/state/<bundle identifier>.
    if (auto home = absolute_env("HOME")) return *home / ".local" / "state" / config.bundle_identifier;
    return std::unexpected(std::string("unknown path"));
}

std::expected<std::filesystem::path, std::string> app_log_file(const config::AppConfig& config)
{
    auto folder = app_log_dir(config);
    if (!folder) return std::unexpected(folder.error());
    // The suffix is joined to the name as text, so a dot inside the product name survives;
    // replace_extension would cut the name there.
    return *folder / (config.product_name + ".log");
}

} // namespace corvane::app
