#pragma once
// The launch gate: the step of process start, after the identity check and
// before logging, that decides whether this process may go on starting.
//
//   launch_gate::run_launch_gate(launch_gate::gate_setup_for_this_process(identifier, version, dialogs));
//
// It serialises the launches of every copy with gate.lock and instance.lock
// in the data folder, completes a hand-off another copy started, and, when
// it holds both locks, runs the copy offer. It returns when start-up goes
// on and ends the process (status 0, lines kept in the pending log) when
// another copy is starting or the launch was handed to another copy.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "launch_gate/relocation.h"

namespace corvane::launch_gate {

struct GateSetup {
    std::filesystem::path executable;
    std::optional<std::filesystem::path> bundle;   // find_app_bundle(executable)
    std::optional<std::filesystem::path> personal; // ~/Applications
    std::expected<std::filesystem::path, std::string> data_dir = std::unexpected(std::string("unknown"));
    std::string identifier;
    std::string version;
    bool updates_configured = false; // an update server is configured in this build
    Dialogs dialogs;
    std::optional<FileOps> ops; // the real ones when empty
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> open_copy = spawn_detached;
    std::chrono::milliseconds poll_interval{100};
    std::chrono::milliseconds patient_interval{300};
};

GateSetup gate_setup_for_this_process(const std::string& identifier, const std::string& version, bool updates_configured,
                                      Dialogs dialogs);

void run_launch_gate(const GateSetup& setup);

} // namespace corvane::launch_gate
