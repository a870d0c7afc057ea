#pragma once
// Quitting never ends the process behind the page's back: a quit becomes an
// exit request put to the page ("app-exit-requested"), which acknowledges at
// once, runs its own checks and then asks for the exit sequence. A page that
// does not acknowledge within the answer wait is not waited for.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "commands/command_call.h"
#include "updates/pending_update.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::app {

class StateRegistry;

// Where a downloaded update would be installed. On Linux the application is
// never run from an application bundle, so by default there is none and an
// update is never installed at exit.
struct UpdateInstallation {
    std::function<std::optional<std::filesystem::path>()> find_app_bundle = [] {
        return std::optional<std::filesystem::path>{};
    };
    std::function<bool(const std::filesystem::path&)> needs_copy_to_applications = [](const auto&) { return false; };
    // Leaves word for the next start that this update waits for the copy
    // into ~/Applications; a failure text is logged.
    std::function<std::expected<void, std::string>(const std::string& version)> record_update_waiting =
        [](const std::string&) -> std::expected<void, std::string> { return {}; };
    std::function<std::expected<void, std::string>(const updates::DownloadedUpdate&)> install =
        [](const updates::DownloadedUpdate&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("this build cannot install updates"));
    };
};

// The process-wide values of the exit protocol. One instance serves the
// process (exit_protocol()); tests make their own.
struct ExitProtocol {
    std::atomic<std::uint64_t> request_seq{0}; // exit requests put to the page so far
    std::atomic<std::uint64_t> ack_seq{0};     // highest request the page acknowledged
    std::atomic<bool> in_progress{false};      // the exit sequence runs
    std::atomic<bool> cleanup_done{false};     // the one-time clean-up has run

    std::chrono::milliseconds answer_wait{3000};
    // How long an unanswered request still waits for command calls in flight
    // (a save the page had started) before the process ends regardless.
    std::chrono::milliseconds in_flight_wait{10000};
    UpdateInstallation updates;
};

ExitProtocol& exit_protocol();

// Puts an exit request to the page; without DbState (the databases never
// opened) the application ends at once instead. Main thread.
void request_window_exit(const commands::AppHandle& app, ExitProtocol& exits = exit_protocol());

// Acknowledges every request made so far; never lowers the acknowledged number.
void ack_exit_request(ExitProtocol& exits = exit_protocol());

// The exit sequence: runs once at a time; may install a pending update; then
// quits (status 0) or restarts.
asio::awaitable<void> run_exit_sequence(commands::AppHandle app, bool install, bool restart,
                                        ExitProtocol& exits = exit_protocol());

// The one-time clean-up: kills the inference engine, asks the companion
// bridge to shut down and deletes leftover dictation files. Only the first
// call does anything.
void exit_cleanup(StateRegistry& states, ExitProtocol& exits = exit_protocol());

// ack_exit_request, request_app_exit, quit_app, restart_app.
void register_exit_commands(commands::CommandTable& table);

} // namespace corvane::app
