/*
 * Names staging files after the process that writes them, so that a later sweep can tell leftovers
 * from saves in progress. The sweep takes the pid back out of each matching name and removes the
 * file only if kill with signal 0 reports that no such process exists. A folder that cannot be
 * opened is skipped silently, and a file that cannot be removed stays without a log line.
 */
#include "platform/export_staging.h"

#include <cerrno>
#include <csignal>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/decimal_number.h"
#include "base/log.h"

namespace corvane::platform {
namespace {

constexpr log::Target kExportSaveLog{"corvane_lib::export_save"};
constexpr std::string_view kStagingPrefix = ".corvane-export-";
constexpr std::string_view kStagingSuffix = ".tmp";

} // namespace

std::string export_staging_name(pid_t pid, std::uint64_t n)
{
    return fmt::format("{}{}-{}{}", kStagingPrefix, pid, n, kStagingSuffix);
}

std::atomic<std::uint64_t>& export_staging_counter()
{
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

void sweep_export_staging_files(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    const pid_t own = ::getpid();
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // The view is narrowed step by step while name stays whole for the log:
        // ".corvane-export-4242-7.tmp-wal" loses "-wal", then the prefix and suffix, leaving
        // "4242-7", which gives pid 4242 and number 7.
        std::string_view middle(name);
        // A backup's staging copy is a database while it is re-keyed: its
        // journal goes with it.
        for (std::string_view side : {"-journal", "-wal", "-shm"})
            if (middle.ends_with(side)) middle.remove_suffix(side.size());
        if (!middle.starts_with(kStagingPrefix) || !middle.ends_with(kStagingSuffix)) continue;
        middle.remove_prefix(kStagingPrefix.size());
        middle.remove_suffix(kStagingSuffix.size());
        auto dash = middle.find('-');
        if (dash == std::string_view::npos) continue;
        auto pid = parse_decimal_u64(middle.substr(0, dash));
        // kill treats 0 and negative pids as process groups, so 0 is refused, as is anything above
        // 0x7fffffff, which would not fit a 32-bit pid_t.
        if (!pid || !parse_decimal_u64(middle.substr(dash + 1)) || *pid == 0 || *pid > 0x7fffffff) continue;
        if (static_cast<pid_t>(*pid) == own) continue; // a save of ours still running
        // A live process may be writing it right now; only a dead one's is left over.
        if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
        struct stat status {};
        // lstat does not follow links, so a symbolic link with a matching name is left alone, like
        // a folder.
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (::unlink(entry.path().c_str()) == 0) kExportSaveLog.info("[export] removed a staging file left by an interrupted save: {}", name);
    }
}

} // namespace corvane::platform
