#pragma once
// What the launch gate keeps for the whole process: its folder, the lines it
// logged before logging existed, the two launch locks and the note a
// handed-to copy leaves for the page. Each cell has its own lock because the
// set-up step and the command handlers read them from other threads later.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launch_gate/gate_files.h"

namespace corvane::launch_gate {

void set_gate_folder(const std::filesystem::path& folder);
std::optional<std::filesystem::path> gate_folder();

// The gate's log lines, held until the set-up step writes them to the log.
void push_gate_line(std::string line);
std::vector<std::string> take_gate_lines();

// The two lock descriptors (-1: none). Storing one closes the one it replaces.
void hold_launch_locks(int gate_fd, int instance_fd);
// Closes the gate lock; from here on another copy can pass its gate.
void release_gate_lock();
// The instance lock's descriptor, leaving none behind (-1 when none).
int take_instance_lock();

void store_launch_note(Note note);
std::optional<Note> take_launch_note();

enum class LockOutcomeKind { Both, InstanceHeld, Unenforceable, GateBusy };
struct LockOutcome {
    LockOutcomeKind kind;
    std::string error; // Unenforceable only
};
// "Both", "InstanceHeld", "Unenforceable(<error>)", "GateBusy"
std::string lock_outcome_name(const LockOutcome& outcome);

// Takes gate.lock (unless `gate_fd` is already held) and then instance.lock:
// one try each, or 10 tries 300 ms apart when patient. On Both the
// descriptors go to the process-wide holder.
LockOutcome take_launch_locks(const std::filesystem::path& folder, int gate_fd, bool patient,
                              std::chrono::milliseconds patient_interval = std::chrono::milliseconds(300));

// Appends "unix={seconds} pid={pid} {line}" lines to the pending log, first
// emptying a file over 64 KiB. Failures are ignored.
void append_pending_log(const std::filesystem::path& folder, const std::vector<std::string>& lines,
                        std::uint64_t unix_seconds, long pid);

// Writes the held lines to the pending log and ends the process with status 0.
[[noreturn]] void exit_with_pending_log();

// Seconds since 1970-01-01 UTC, 0 before that.
std::uint64_t unix_seconds_now();

} // namespace corvane::launch_gate
