/*
 * Moves the gate's lines into the log, oldest launches first: those left in the pending file, then
 * the ones this process holds. Without a data folder only the latter are logged.
 */
#include "launch_gate/gate_replay.h"

#include "base/app_logs.h"
#include "base/log.h"
#include "launch_gate/gate_files.h"
#include "launch_gate/gate_process.h"

namespace corvane::launch_gate {

void replay_launch_gate_log(const std::optional<std::filesystem::path>& data_folder)
{
    if (data_folder) {
        const std::filesystem::path pending = *data_folder / kPendingLogName;
        if (auto bytes = read_text_file(pending)) {
            // Deleted first: should logging fail half-way, the next start
            // must not log the same lines twice.
            std::error_code ignored;
            std::filesystem::remove(pending, ignored);
            // Kept in a named string because `rest` and `line` are views into it.
            const std::string decoded = app_logs::utf8_lossy(*bytes);
            std::string_view rest = decoded;
            while (!rest.empty()) {
                // A last line without a newline is logged too: find gives npos, substr takes the
                // whole rest and the loop ends. A closing newline adds no empty line.
                auto end = rest.find('\n');
                std::string_view line = rest.substr(0, end);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                log::info(kLaunchGateTarget, "[launch-gate] (earlier launch) {}", line);
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
        }
    }
    for (const auto& line : take_gate_lines()) log::info(kLaunchGateTarget, "[launch-gate] {}", line);
}

} // namespace corvane::launch_gate
