/*
 * Builds the status object the front end polls and hands its start request to the supervisor as a
 * driver command. The status is gathered in steps: connection fields under connection_lock, then
 * session, sleep guard and pairing with that lock released, then phone capabilities under
 * capabilities_lock. The two locks are never held together, so the parts may come from slightly
 * different moments.
 */
#include "ble_bridge/bridge_commands.h"

#include "ble_bridge/supervisor.h"
#include "commands/command_table.h"

namespace corvane::ble_bridge {

using Json = nlohmann::json;

std::expected<void, std::string> companion_ensure_bridge(BleBridgeState& state)
{
    return send_driver_command(state, DriverCommand{DriverCommand::Ensure{}});
}

Json companion_status(BleBridgeState& state)
{
    Json status = Json::object();
    // Copied out because the session check further down runs after connection_lock is released.
    bool connected = false;
    {
        std::lock_guard guard(state.connection_lock);
        const ConnectionRecord& record = state.connection;
        connected = record.connected;
        status["connected"] = record.connected;
        status["device_id"] = record.device_id ? Json(*record.device_id) : Json(nullptr);
        status["bridge_running"] = record.bridge_running;
        status["helper_state"] = record.helper_state;
        status["checkout_capable"] = record.checkout_capable;
        status["transfer_capable"] = record.transfer_capable;
        // This key can be absent from the result; an unknown device id or phone capabilities
        // appear as null instead.
        if (auto plane = serialize_data_plane(record.data_plane)) status["data_plane"] = *plane;
        status["voice_transport"] = serialize_voice_transport(record.voice);
    }
    // The session and the pairing status belong to their
    // own owners; until one is in place its field reads as nothing there.
    auto established = state.seam(&BridgeSeams::session_established);
    // While disconnected the seam is not called at all, and an unset seam also reads as false.
    status["session_established"] = connected && established && established();
    status["sleep_guard"] = sleep_guard_word(state);
    status["dropped_frames"] = state.dropped_frames.load();
    auto pairing = state.seam(&BridgeSeams::pairing_status);
    status["pairing"] = pairing ? pairing() : Json{{"revision", 0}, {"changed_at_ms", 0}, {"phase", nullptr}};
    {
        std::lock_guard guard(state.capabilities_lock);
        status["phone_capabilities"] = state.phone_capabilities ? Json(*state.phone_capabilities) : Json(nullptr);
    }
    return status;
}

void register_companion_bridge_commands(commands::CommandTable& table)
{
    using namespace commands;
    table.bind("companion_ensure_bridge", Mode::Task, state<BleBridgeState>("state"), companion_ensure_bridge);
    table.bind("companion_status", Mode::Task, state<BleBridgeState>("state"), companion_status);
}

} // namespace corvane::ble_bridge
