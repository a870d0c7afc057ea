#pragma once
// Where the application keeps its data on Linux.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::platform {

// $XDG_DATA_HOME/<bundle identifier>, or ~/.local/share/<bundle identifier>
// when XDG_DATA_HOME is unset, empty or relative. Read from the environment
// on every call; the folder is not created here.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view bundle_identifier = "com.corvane.app");

} // namespace corvane::platform
