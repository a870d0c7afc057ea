#pragma once
// The set-up step's side of the gate's log: once logging works, the lines of
// launches that ended inside their gate (the pending log, which is then
// deleted) and then this process's own held lines go to the log.
#include <filesystem>
#include <optional>

namespace corvane::launch_gate {

inline constexpr const char* kLaunchGateTarget = "corvane_lib::launch_gate";

void replay_launch_gate_log(const std::optional<std::filesystem::path>& data_folder);

} // namespace corvane::launch_gate
