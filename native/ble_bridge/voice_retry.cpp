// companion_retry_voice_connection: the practitioner asks the helper to
// rebuild the voice data plane after an outage.
#include <optional>
#include <string>

#include "base/state_registry.h"
#include "ble_bridge/supervisor.h"
#include "ble_bridge/voice_clips.h"
#include "commands/command_table.h"

namespace corvane::ble_bridge {
namespace {

constexpr std::string_view kPhoneNotConnected = "Phone is not connected";

} // namespace

// Checks in two passes because session_established is called with no lock held. The first pass
// answers a plain disconnect early. The second repeats the connection checks under the locks, as
// the state can change in between.
std::expected<void, std::string> retry_voice_connection(const BridgeApp& app, BleBridgeState& bridge)
{
    auto established = bridge.seam(&BridgeSeams::session_established);
    bool connected = false;
    {
        std::lock_guard guard(bridge.connection_lock);
        connected = bridge.connection.connected;
    }
    if (!connected || !established || !established()) return std::unexpected(std::string(kPhoneNotConnected));

    std::optional<sidecar::Sender<std::string>> input;
    std::string line;
    VoiceTransport sent_voice;
    {
        // Both locks are held together, connection_lock first, so the checks, the flag and the
        // sender belong to one moment. Other code taking both must keep this order or risk a
        // deadlock.
        std::lock_guard guard(bridge.connection_lock);
        std::lock_guard stdin_guard(bridge.helper_stdin_lock);
        ConnectionRecord& record = bridge.connection;
        if (!bridge.helper_stdin) return std::unexpected(std::string("BLE helper not running"));
        if (!record.bridge_running || !record.connected) return std::unexpected(std::string(kPhoneNotConnected));
        if (!record.device_id || !record.connection_id)
            return std::unexpected(std::string("Voice connection retry is not supported by this helper"));
        if (record.voice.state != VoiceTransport::State::Unavailable)
            return std::unexpected(std::string("Voice connection does not need a retry"));
        // A retry already under way counts as success, so repeated requests put one message on the
        // channel.
        if (record.voice.retrying) return {};
        record.voice.retrying = true;
        // The new revision marks this change and travels in sent_voice, which the failure path
        // compares later.
        ++record.voice.revision;
        sent_voice = record.voice;
        line = nlohmann::ordered_json{{"type", "retry_voice_connection"},
                                      {"device_id", *record.device_id},
                                      {"connection_id", *record.connection_id}}
                   .dump();
        // The sender is kept past this block so that the send and the event happen after both
        // locks are released.
        input.emplace(*bridge.helper_stdin);
    }
    line.push_back('\n');
    if (input->send(std::move(line))) {
        emit_voice_transport(app, sent_voice);
        return {};
    }
    // The helper went away after the checks: the flag goes back unless a
    // newer report changed the voice transport meanwhile.
    {
        std::lock_guard guard(bridge.connection_lock);
        VoiceTransport& voice = bridge.connection.voice;
        // If this call moved the revision from 7 to 8 and it is still 8, the flag is cleared and
        // the revision becomes 9. A report that made it 9 already is left alone.
        if (voice.revision == sent_voice.revision && voice.retrying) {
            voice.retrying = false;
            ++voice.revision;
        }
    }
    emit_voice_transport_snapshot(app, bridge);
    return std::unexpected(std::string("Failed to retry voice connection: channel closed"));
}

void register_companion_voice_commands(commands::CommandTable& table)
{
    using namespace commands;
    table.bind("companion_retry_voice_connection", Mode::Task, state<BleBridgeState>("state"), app_handle,
               [](BleBridgeState& bridge, AppHandle app) {
                   return retry_voice_connection(BridgeApp{&app.states, &app.events}, bridge);
               });
}

} // namespace corvane::ble_bridge
