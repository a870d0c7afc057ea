#include "db/snapshot_check_cache.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace corvane::db {
namespace {

struct Kept {
    std::mutex mutex;
    std::map<FileIdentity, BackupSummary> checks;
};

Kept& kept()
{
    static Kept instance;
    return instance;
}

// More snapshots than any folder keeps: past this the oldest-keyed entries
// make room (a file that was removed never comes back under its identity).
constexpr std::size_t kMostKeptChecks = 4096;

void keep(const FileIdentity& identity, const BackupSummary& summary)
{
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    if (k.checks.size() >= kMostKeptChecks && !k.checks.contains(identity)) k.checks.erase(k.checks.begin());
    k.checks[identity] = summary;
}

} // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
                        static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

std::expected<BackupSummary, std::string> checked_backup_summary(const std::filesystem::path& path)
{
    auto before = file_identity(path);
    if (before) {
        auto& k = kept();
        std::lock_guard lock(k.mutex);
        if (auto found = k.checks.find(*before); found != k.checks.end()) return found->second;
    }
    auto summary = validate_backup_file(path);
    // Kept only when the file read is the file that was looked up: one that
    // changed while it was checked is checked again next time.
    if (summary && before && file_identity(path) == before) keep(*before, *summary);
    return summary;
}

void remember_backup_check(const std::filesystem::path& path, const BackupSummary& summary)
{
    if (auto identity = file_identity(path)) keep(*identity, summary);
}

std::size_t kept_backup_checks()
{
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    return k.checks.size();
}

} // namespace corvane::db
