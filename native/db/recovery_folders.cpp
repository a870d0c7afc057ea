/*
 * Lists and deletes the "damaged-" folders that make_recovery_copy publishes under "recovery" in
 * the data folder. Listing and removal share one name rule and both use lstat to insist on a real
 * directory, so what the list shows is what removal accepts. The two commands look up the data
 * folder inside a blocking job and hand it to these functions, which keep no state between calls:
 * each call reads the disk afresh, and a folder may vanish between listing and removal.
 */
#include "db/recovery_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "config/app_context.h"
#include "base/async_runtime.h"
#include "commands/command_table.h"
#include "platform/app_data_dir.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "damaged-";
constexpr const char* kNotACopyText = "That is not a set-aside copy Corvane can remove.";
constexpr const char* kGoneText = "That set-aside copy is no longer there. Reopen Settings to see the current list.";

// Regular files below `folder`, without following links; unreadable parts
// count as nothing rather than hiding the folder.
std::uint64_t folder_bytes(const fs::path& folder)
{
    std::uint64_t total = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    // An error ends the walk and the bytes counted so far are returned, so the size can be too
    // low.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat info;
        // lstat measures the entry itself: a link adds nothing, whatever the size of its target.
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += static_cast<std::uint64_t>(info.st_size);
    }
    return total;
}

} // namespace

// nlohmann::json finds this function through the namespace of its argument, so it has to stay in
// the namespace of RecoveryFolder.
void to_json(nlohmann::json& out, const RecoveryFolder& folder)
{
    out = nlohmann::json{{"name", folder.name}, {"sizeBytes", folder.size_bytes}, {"modifiedUnix", folder.modified_unix}};
}

// The name is joined to a path that is then deleted whole, so it must not lead elsewhere.
// "damaged-1" passes; "damaged-" has nothing after the prefix, "damaged-/../x" has a separator,
// and "damaged-a..b" is refused for its two dots.
bool is_recovery_folder_name(std::string_view name)
{
    if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
    // The length 3 is given explicitly because the set contains a NUL, at which a plain C string
    // would end.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    return name.find("..") == std::string_view::npos;
}

std::expected<std::vector<RecoveryFolder>, std::string> list_recovery_folders(const fs::path& data_folder)
{
    const fs::path recovery = data_folder / "recovery";
    std::vector<RecoveryFolder> folders;
    std::error_code error;
    fs::directory_iterator it(recovery, error);
    // No recovery folder means that nothing was ever set aside, which is an empty list and not an
    // error.
    if (error == std::errc::no_such_file_or_directory) return folders;
    if (error) return std::unexpected(fmt::format("Cannot read the recovery folder: {}", error.message()));
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!is_recovery_folder_name(name)) continue;
        struct stat info;
        // A link or a plain file with a fitting name is skipped, as is an entry that vanished
        // since it was read.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        folders.push_back({name, folder_bytes(it->path()), static_cast<std::int64_t>(info.st_mtime)});
    }
    // A listing that broke off half-way is reported as a failure instead of being returned as a
    // shorter list.
    if (error) return std::unexpected(fmt::format("Cannot read the recovery folder: {}", error.message()));
    // The stamp in the name sorts by time; equal stamps by their number.
    std::sort(folders.begin(), folders.end(), [](const RecoveryFolder& a, const RecoveryFolder& b) {
        // Newest modification time first; with equal times the names compare as text in descending
        // order, so "damaged-X-1" comes before "damaged-X".
        return a.modified_unix != b.modified_unix ? a.modified_unix > b.modified_unix : a.name > b.name;
    });
    return folders;
}

std::expected<void, std::string> remove_recovery_folder(const fs::path& data_folder, std::string_view name)
{
    if (!is_recovery_folder_name(name)) return std::unexpected(std::string(kNotACopyText));
    const fs::path target = data_folder / "recovery" / fs::path(std::string(name));
    struct stat info;
    // ENOENT gets its own text because the list on screen may be out of date; it also covers a
    // missing recovery folder.
    if (::lstat(target.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::unexpected(std::string(kGoneText));
        return std::unexpected(fmt::format("Could not remove {}: {}", std::string(name), std::strerror(errno)));
    }
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string(kNotACopyText));
    std::error_code error;
    // Links inside the folder are removed as links and their targets are kept. A failure can come
    // after some files are already gone, hence the wording below.
    fs::remove_all(target, error);
    if (error) return std::unexpected(fmt::format("Could not remove {}: {}. Some of its files may remain.", std::string(name), error.message()));
    return {};
}

void register_recovery_folder_commands(commands::CommandTable& table)
{
    using commands::AppHandle;
    using commands::app_handle;
    using commands::arg;
    using commands::Mode;
    using Listed = std::expected<std::vector<RecoveryFolder>, std::string>;
    using Removed = std::expected<void, std::string>;

    // Summing the sizes and removing whole folders are blocking work; the
    // jobs hold only pointers and plain values (see list_snapshots).
    table.bind("list_recovery_folders", Mode::Task, app_handle, [](AppHandle app) {
        // Only the address is captured, so the configuration must outlive the job.
        const std::string* bundle_identifier = &app.context.config.bundle_identifier;
        return runtime::run_blocking([bundle_identifier]() -> Listed {
            auto folder = platform::app_data_dir(*bundle_identifier);
            if (!folder) return std::unexpected(folder.error());
            return list_recovery_folders(*folder);
        });
    });
    table.bind("remove_recovery_folder", Mode::Task, arg<std::string>("name"), app_handle, [](std::string name, AppHandle app) {
        // The name is moved into the job, which then owns the text it uses after the handler has
        // returned.
        auto job = [name = std::move(name), bundle_identifier = &app.context.config.bundle_identifier]() -> Removed {
            auto folder = platform::app_data_dir(*bundle_identifier);
            if (!folder) return std::unexpected(folder.error());
            return remove_recovery_folder(*folder, name);
        };
        return runtime::run_blocking(std::move(job));
    });
}

} // namespace corvane::db
