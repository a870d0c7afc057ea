#pragma once
// Where the running application lies and what lies elsewhere.
//
// On Linux the application bundle is the installed application folder that
// `cmake --install` produces: the executable under bin/ and, at the top, the
// manifest corvane-bundle.json ({"identifier": …, "version": …}) in place of
// a bundle's property list, with corvane-files.sha256 listing every file's
// SHA-256 for verifying a copy. The personal applications folder is
// ~/Applications; the system places are /opt and /usr.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "db/version_marker.h"

namespace corvane::launch_gate {

inline constexpr const char* kBundleManifestName = "corvane-bundle.json";
inline constexpr const char* kFilesManifestName = "corvane-files.sha256";
// The executables every bundle carries, relative to the bundle: the
// application and the child process that draws its figures.
inline constexpr const char* kBundleExecutables[] = {"bin/corvane", "bin/corvane-figure"};

// The nearest ancestor folder of the executable that holds the manifest;
// none for a bare executable (a build tree).
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& executable);
// This process's executable (/proc/self/exe).
std::filesystem::path running_executable();

// $HOME/Applications; none when the home folder is unknown.
std::optional<std::filesystem::path> personal_applications_dir();

// The bundle's parent folder is /opt or /usr or lies below one of them.
bool is_in_main_applications(const std::filesystem::path& bundle);

// Path-component prefix: `path` is `folder` or lies below it.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Writes and deletes ".corvane-write-test-{pid}" in the folder.
bool is_folder_writable(const std::filesystem::path& folder);

// The volume holding the path is mounted read-only (statvfs ST_RDONLY).
bool on_read_only_volume(const std::filesystem::path& path);

// The bundle can be replaced where it is: its folder is writable and the
// bundle itself does not lie on a read-only volume (a read-only mount of the
// application folder leaves its parent writable).
bool can_update_in_place(const std::filesystem::path& bundle, bool (*writable)(const std::filesystem::path&) = is_folder_writable,
                         bool (*read_only_volume)(const std::filesystem::path&) = on_read_only_volume);

// The running bundle cannot be updated where it is (can_update_in_place is
// false) and it is not inside the personal applications folder.
bool needs_copy_to_applications(const std::optional<std::filesystem::path>& bundle,
                                const std::optional<std::filesystem::path>& personal,
                                bool (*writable)(const std::filesystem::path&) = is_folder_writable,
                                bool (*read_only_volume)(const std::filesystem::path&) = on_read_only_volume);

struct BundleManifest {
    std::string identifier;
    app::SemanticVersion version;
};
// Reads corvane-bundle.json; none when missing or not such a record.
std::optional<BundleManifest> read_bundle_manifest(const std::filesystem::path& bundle);

struct PersonalCopy {
    std::filesystem::path path;
    app::SemanticVersion version;
};
struct EmptyPlace {};
struct ForeignOccupant {};
using Occupant = std::variant<EmptyPlace, PersonalCopy, ForeignOccupant>;

// Nothing there: Empty. A real folder whose manifest names this identifier
// and a version: Ours. Anything else (a link, another program): Foreign.
Occupant inspect_occupant(const std::filesystem::path& path, const std::string& identifier);
// "Empty", "Ours(PersonalCopy { path: \"…\", version: 1.0.4 })", "Foreign"
std::string occupant_text(const Occupant& occupant);

} // namespace corvane::launch_gate
