#pragma once
// The scope of the local-file scheme: pages may load files at any depth below
// the interviews folder of the data folder ("$APPLOCALDATA/corvane-data/
// interviews/**") and nothing else.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::config {

struct AppConfig;

struct LocalFileError {
    enum class Kind {
        Forbidden, // outside the scope, "..", a link leading out, not a regular file, a hard link
        NotFound,  // inside the scope but missing
    };
    Kind kind;
    std::string message;
};

// The folder the scope covers, below the given application data folder.
std::filesystem::path local_file_scope_root(const AppConfig& config, const std::filesystem::path& data_dir);

// Checks one requested absolute path (already percent-decoded) component by
// component and returns the real path of the regular file it names, only
// when every step stays strictly inside the scope's real folder.
std::expected<std::filesystem::path, LocalFileError> resolve_local_file(const AppConfig& config,
                                                                        const std::filesystem::path& data_dir,
                                                                        std::string_view requested);

} // namespace corvane::config
