/*
 * Finds the installed folder the running program belongs to, judges whether it can be replaced
 * there, and tells what occupies a given path. The executable's path leads up to the folder with
 * the manifest, and the write and read-only checks on that place decide whether a copy in the
 * personal applications folder is needed. The manifest's identifier and version are what mark a
 * folder as a copy of this application. No state is kept between calls, so an answer holds only as
 * long as the file system stays as it was.
 */
#include "launch_gate/bundle.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "launch_gate/gate_files.h"

namespace corvane::launch_gate {

namespace fs = std::filesystem;

std::optional<fs::path> find_app_bundle(const fs::path& executable)
{
    std::error_code ec;
    // For /opt/corvane/bin/corvane this tries /opt/corvane/bin, then /opt/corvane. The parent of
    // the root is the root itself, so the break below is what ends the walk there; a relative path
    // ends by becoming empty.
    for (fs::path folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (fs::is_regular_file(folder / kBundleManifestName, ec)) return folder;
        if (folder == folder.root_path()) break;
    }
    return std::nullopt;
}

fs::path running_executable()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // An empty path makes find_app_bundle return none.
    return ec ? fs::path() : exe;
}

std::optional<fs::path> personal_applications_dir()
{
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / "Applications";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return fs::path(entry->pw_dir) / "Applications";
    return std::nullopt;
}

// Compares whole components of the text, without touching the disk or resolving links: /opt2/app
// is not inside /opt, and /opt/x/../../home is not either.
bool lies_inside(const fs::path& path, const fs::path& folder)
{
    auto p = path.lexically_normal();
    auto f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue; // a trailing separator
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

bool is_in_main_applications(const fs::path& bundle)
{
    const fs::path parent = bundle.lexically_normal().parent_path();
    return lies_inside(parent, "/opt") || lies_inside(parent, "/usr");
}

bool is_folder_writable(const fs::path& folder)
{
    if (folder.empty()) return false;
    // The process id keeps two running copies from using the same probe file.
    const fs::path probe = folder / fmt::format(".corvane-write-test-{}", ::getpid());
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool on_read_only_volume(const fs::path& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    return (info.f_flag & ST_RDONLY) != 0;
}

bool can_update_in_place(const fs::path& bundle, bool (*writable)(const fs::path&), bool (*read_only_volume)(const fs::path&))
{
    return !read_only_volume(bundle) && writable(bundle.parent_path());
}

bool needs_copy_to_applications(const std::optional<fs::path>& bundle, const std::optional<fs::path>& personal,
                                bool (*writable)(const fs::path&), bool (*read_only_volume)(const fs::path&))
{
    // With the bundle in /opt/corvane, not writable, and ~/Applications known, the answer is true.
    // A bundle already under ~/Applications gives false even when it cannot be updated.
    if (!bundle || !personal) return false;
    if (can_update_in_place(*bundle, writable, read_only_volume)) return false;
    return !lies_inside(*bundle, *personal);
}

std::optional<BundleManifest> read_bundle_manifest(const fs::path& bundle)
{
    auto text = read_text_file(bundle / kBundleManifestName);
    if (!text) return std::nullopt;
    // The false turns exceptions off, so malformed text comes back as a discarded value.
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto identifier = value.find("identifier");
    auto version = value.find("version");
    if (identifier == value.end() || !identifier->is_string() || version == value.end() || !version->is_string())
        return std::nullopt;
    auto parsed = app::SemanticVersion::parse(version->get<std::string>());
    if (!parsed) return std::nullopt;
    return BundleManifest{identifier->get<std::string>(), *parsed};
}

Occupant inspect_occupant(const fs::path& path, const std::string& identifier)
{
    struct stat info {};
    // lstat looks at the link itself, so a dangling link counts as an occupant.
    if (::lstat(path.c_str(), &info) != 0) return EmptyPlace{};
    // Has to come before the manifest is read, since that read would follow the link to its
    // target.
    if (S_ISLNK(info.st_mode)) return ForeignOccupant{};
    auto manifest = read_bundle_manifest(path);
    if (!manifest || manifest->identifier != identifier) return ForeignOccupant{};
    return PersonalCopy{path, manifest->version};
}

std::string occupant_text(const Occupant& occupant)
{
    if (std::holds_alternative<EmptyPlace>(occupant)) return "Empty";
    if (std::holds_alternative<ForeignOccupant>(occupant)) return "Foreign";
    const auto& copy = std::get<PersonalCopy>(occupant);
    return fmt::format("Ours(PersonalCopy {{ path: \"{}\", version: {} }})", copy.path.string(), copy.version.display());
}

} // namespace corvane::launch_gate
