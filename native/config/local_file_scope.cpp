#include "config/local_file_scope.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "config/app_config.h"

namespace corvane::config {

namespace {

namespace fs = std::filesystem;

LocalFileError forbidden(std::string_view requested, std::string_view why)
{
    return {LocalFileError::Kind::Forbidden,
            "The file " + std::string(requested) + " cannot be opened here because " + std::string(why) +
                ". Only files in the interviews folder can be opened."};
}

LocalFileError not_found(std::string_view requested)
{
    return {LocalFileError::Kind::NotFound,
            "The file " + std::string(requested) + " does not exist. Record or import the interview again."};
}

std::vector<std::string> components(std::string_view path)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        auto slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        auto part = path.substr(pos, slash - pos);
        if (!part.empty() && part != ".") out.emplace_back(part);
        pos = slash + 1;
    }
    return out;
}

// The remaining components when `path` begins with every component of `root`.
std::optional<std::vector<std::string>> strip_prefix(const std::vector<std::string>& path,
                                                     const std::vector<std::string>& root)
{
    if (path.size() < root.size()) return std::nullopt;
    for (std::size_t i = 0; i < root.size(); ++i)
        if (path[i] != root[i]) return std::nullopt;
    return std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(root.size()), path.end());
}

std::optional<std::string> real_path(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

bool strictly_inside(std::string_view path, std::string_view root)
{
    return path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/';
}

} // namespace

fs::path local_file_scope_root(const AppConfig& config, const fs::path& data_dir)
{
    // "$APPLOCALDATA/corvane-data/interviews/**" -> <data>/corvane-data/interviews
    std::string_view glob = config.local_file_scope;
    constexpr std::string_view data_var = "$APPLOCALDATA/";
    if (glob.starts_with(data_var)) glob.remove_prefix(data_var.size());
    if (glob.ends_with("/**")) glob.remove_suffix(3);
    return (data_dir / glob).lexically_normal();
}

std::expected<fs::path, LocalFileError> resolve_local_file(const AppConfig& config, const fs::path& data_dir,
                                                           std::string_view requested)
{
    if (requested.empty() || requested.front() != '/') return std::unexpected(forbidden(requested, "it is not an absolute path"));
    if (requested.find('\0') != std::string_view::npos)
        return std::unexpected(forbidden("(with a NUL byte)", "the path is malformed"));
    auto wanted = components(requested);
    for (const auto& part : wanted)
        if (part == "..") return std::unexpected(forbidden(requested, "the path climbs with \"..\""));

    auto root = local_file_scope_root(config, data_dir);
    auto root_real = real_path(root.string());
    if (!root_real) return std::unexpected(not_found(requested));

    // The page may name the file through the data folder as configured or
    // through its real location; both lead to the same scope.
    auto rest = strip_prefix(wanted, components(root.string()));
    if (!rest) rest = strip_prefix(wanted, components(*root_real));
    if (!rest) return std::unexpected(forbidden(requested, "it lies outside the interviews folder"));
    if (rest->empty()) return std::unexpected(forbidden(requested, "it is the interviews folder itself"));

    // Each step is resolved on its own so that a link that leaves the scope
    // is refused even when a later link would lead back in.
    std::string current = *root_real;
    for (const auto& part : *rest) {
        std::string next = current + "/" + part;
        struct stat link_info {};
        if (::lstat(next.c_str(), &link_info) != 0) return std::unexpected(not_found(requested));
        auto resolved = real_path(next);
        if (!resolved) {
            if (S_ISLNK(link_info.st_mode)) return std::unexpected(forbidden(requested, "it is a broken link"));
            return std::unexpected(not_found(requested));
        }
        if (!strictly_inside(*resolved, *root_real))
            return std::unexpected(forbidden(requested, "a link in it leads outside the interviews folder"));
        current = std::move(*resolved);
    }

    struct stat info {};
    if (::stat(current.c_str(), &info) != 0) return std::unexpected(not_found(requested));
    if (!S_ISREG(info.st_mode)) return std::unexpected(forbidden(requested, "it is not a regular file"));
    // A hard link gives a file outside the folder a name inside it; the name
    // alone cannot tell which is the original, so a file with several names
    // is not served. Files the application writes there have one name.
    if (info.st_nlink != 1)
        return std::unexpected(forbidden(requested, "it has more than one name (a hard link)"));
    return fs::path(current);
}

} // namespace corvane::config
