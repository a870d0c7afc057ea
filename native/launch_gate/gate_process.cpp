/*
 * Keeps the gate's process-wide cells, takes the two launch locks in a fixed order and ends a
 * process that must not go on. Lines and the note are handed over by taking, which empties the
 * cell, so a second take finds nothing until something new is stored. Lock descriptors are stored
 * by take_launch_locks and stay there until they are released, taken or replaced, or the process
 * ends. Each accessor holds one mutex for its own short step and calls no other accessor
 * meanwhile.
 */
#include "launch_gate/gate_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "platform/file_lock.h"
#include "base/private_files.h"

namespace corvane::launch_gate {

namespace {

// Compared before appending: a file of exactly 65536 bytes is kept, one of 65537 is emptied, and a
// new block may take the file past the limit.
constexpr off_t kPendingLogLimit = 65536;

struct Cells {
    std::mutex folder_lock;
    std::optional<std::filesystem::path> folder;
    std::mutex lines_lock;
    std::vector<std::string> lines;
    std::mutex locks_lock;
    int gate_fd = -1;
    int instance_fd = -1;
    std::mutex note_lock;
    std::optional<Note> note;
};

Cells& cells()
{
    static Cells* the_cells = new Cells; // lives until the process ends, also during exit()
    return *the_cells;
}

void replace_fd(int& slot, int fd)
{
    // Storing the descriptor that is already there must not close it, or the slot would keep a
    // dead number.
    if (slot >= 0 && slot != fd) ::close(slot);
    slot = fd;
}

platform::FileLockOutcome lock_one(const std::filesystem::path& folder, const char* name, bool patient,
                                   std::chrono::milliseconds interval)
{
    return platform::try_lock_file(folder, name, patient ? 10 : 1, patient ? interval : std::chrono::milliseconds(0));
}

} // namespace

void set_gate_folder(const std::filesystem::path& folder)
{
    std::lock_guard lock(cells().folder_lock);
    cells().folder = folder;
}

std::optional<std::filesystem::path> gate_folder()
{
    std::lock_guard lock(cells().folder_lock);
    return cells().folder;
}

void push_gate_line(std::string line)
{
    std::lock_guard lock(cells().lines_lock);
    cells().lines.push_back(std::move(line));
}

std::vector<std::string> take_gate_lines()
{
    // Reading and emptying happen under one lock, so a line pushed meanwhile lands either in this
    // batch or in the next.
    std::lock_guard lock(cells().lines_lock);
    return std::exchange(cells().lines, {});
}

void hold_launch_locks(int gate_fd, int instance_fd)
{
    std::lock_guard lock(cells().locks_lock);
    replace_fd(cells().gate_fd, gate_fd);
    replace_fd(cells().instance_fd, instance_fd);
}

void release_gate_lock()
{
    std::lock_guard lock(cells().locks_lock);
    replace_fd(cells().gate_fd, -1);
}

// The caller now owns the descriptor and has to keep it open as long as the lock should hold; a
// later hold_launch_locks no longer closes it.
int take_instance_lock()
{
    std::lock_guard lock(cells().locks_lock);
    return std::exchange(cells().instance_fd, -1);
}

void store_launch_note(Note note)
{
    std::lock_guard lock(cells().note_lock);
    cells().note = std::move(note);
}

std::optional<Note> take_launch_note()
{
    std::lock_guard lock(cells().note_lock);
    return std::exchange(cells().note, std::nullopt);
}

std::string lock_outcome_name(const LockOutcome& outcome)
{
    switch (outcome.kind) {
    case LockOutcomeKind::Both: return "Both";
    case LockOutcomeKind::InstanceHeld: return "InstanceHeld";
    case LockOutcomeKind::Unenforceable: return "Unenforceable(" + outcome.error + ")";
    case LockOutcomeKind::GateBusy: return "GateBusy";
    }
    return "Both";
}

// Takes over gate_fd: it is either stored beside the instance descriptor or closed here, so the
// caller must not close it. When a descriptor is passed in, GateBusy cannot come back.
LockOutcome take_launch_locks(const std::filesystem::path& folder, int gate_fd, bool patient,
                              std::chrono::milliseconds patient_interval)
{
    // The gate lock always comes first, and the instance lock is only tried
    // while it is held: two copies can never hold one lock each and wait.
    if (gate_fd < 0) {
        auto gate = lock_one(folder, kGateLockName, patient, patient_interval);
        if (std::holds_alternative<platform::FileLockBusy>(gate)) return {LockOutcomeKind::GateBusy, {}};
        if (auto* failed = std::get_if<platform::FileLockFailed>(&gate)) return {LockOutcomeKind::Unenforceable, failed->error};
        gate_fd = std::get<platform::FileLocked>(gate).descriptor;
    }
    auto instance = lock_one(folder, kInstanceLockName, patient, patient_interval);
    if (std::holds_alternative<platform::FileLockBusy>(instance)) {
        ::close(gate_fd);
        return {LockOutcomeKind::InstanceHeld, {}};
    }
    if (auto* failed = std::get_if<platform::FileLockFailed>(&instance)) {
        ::close(gate_fd);
        return {LockOutcomeKind::Unenforceable, failed->error};
    }
    hold_launch_locks(gate_fd, std::get<platform::FileLocked>(instance).descriptor);
    return {LockOutcomeKind::Both, {}};
}

void append_pending_log(const std::filesystem::path& folder, const std::vector<std::string>& lines,
                        std::uint64_t unix_seconds, long pid)
{
    const std::filesystem::path path = folder / kPendingLogName;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, platform::kPrivateFileMode);
    if (fd < 0) return;
    // A log that nobody replays (no launch got through for a long time) must
    // not grow without bound.
    struct stat info {};
    // O_APPEND places each write at the current end, so after the file is emptied the new block
    // starts at 0 and leaves no gap.
    if (::fstat(fd, &info) == 0 && info.st_size > kPendingLogLimit) (void)::ftruncate(fd, 0);
    std::string text;
    for (const auto& line : lines) text += fmt::format("unix={} pid={} {}\n", unix_seconds, pid, line);
    // One write per process: concurrent exits append whole blocks.
    std::size_t written = 0;
    // A write may take only part of the block, so the rest goes out in another round; an error
    // drops what is left.
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void exit_with_pending_log()
{
    auto folder = gate_folder();
    if (folder) append_pending_log(*folder, take_gate_lines(), unix_seconds_now(), static_cast<long>(::getpid()));
    // _Exit runs no atexit handlers or static destructors and need not flush streams, so buffered
    // output is written out first. The system closes the lock descriptors when the process ends.
    std::fflush(nullptr);
    std::_Exit(0);
}

std::uint64_t unix_seconds_now()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge number.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

} // namespace corvane::launch_gate
