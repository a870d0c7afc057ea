#pragma once
// Where the application's data lives on Linux: $XDG_DATA_HOME (or
// ~/.local/share) / <bundle identifier>.
#include <expected>
#include <filesystem>
#include <string>

#include "config/app_config.h"

namespace corvane::app {

// Fails with a sentence when neither XDG_DATA_HOME nor HOME is an absolute path.
std::expected<std::filesystem::path, std::string> app_data_dir(const config::AppConfig& config);

} // namespace corvane::app
