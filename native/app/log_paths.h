#pragma once
// Where the application log lives on Linux: $XDG_STATE_HOME (or
// ~/.local/state) / <bundle identifier> / <product name>.log.
#include <expected>
#include <filesystem>
#include <string>

#include "config/app_config.h"

namespace corvane::app {

// Fails with "unknown path" when neither XDG_STATE_HOME nor HOME is usable.
std::expected<std::filesystem::path, std::string> app_log_dir(const config::AppConfig& config);
std::expected<std::filesystem::path, std::string> app_log_file(const config::AppConfig& config);

} // namespace corvane::app
