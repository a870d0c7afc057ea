// Where pairing plugs into the bridge: the helper's pairing lines, the
// phone's plaintext pairing commands, the status command's pairing member
// and the phone a starting helper is pinned to.
#include <span>


#include "base/async_runtime.h"
#include "base/log.h"
#include "ble_bridge/pairing_flow.h"
#include "ble_protocol/command.h"
#include "ble_protocol/protocol_error.h"
#include "pairing_ceremony/pairing_inputs.h"
#include "companion_keys/credential_lane.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;
namespace ev = pairing_ceremony::events;
namespace bp = ble_protocol;

constexpr log::Target kPairingSeamLog{"corvane_lib::ble_bridge::pairing"};

// Before a session exists the phone speaks in plaintext: its pairing
// commands go to the ceremony; anything else waits for the session's owner.
void on_plaintext_phone_command(const BridgeApp& app, std::vector<std::uint8_t> payload)
{
    auto command = bp::parse_command(std::span<const std::uint8_t>(payload));
    if (!command) {
        kPairingSeamLog.warn("phone command not read: {}", bp::protocol_error_text(command.error()));
        return;
    }
    auto event = pairing_ceremony::pairing_event_of(*command);
    if (!event) {
        kPairingSeamLog.warn("phone command dropped: no companion session is open");
        return;
    }
    // A commit saves the record in the keychain: off the helper's reader.
    if (std::holds_alternative<ev::PhoneCommit>(*event))
        runtime::post_blocking([app, event = *event] { feed_pairing_event(app, event); });
    else
        feed_pairing_event(app, *event);
}

} // namespace

void install_pairing_seams(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.seams_lock);
    bridge.seams.pairing_event = [](const BridgeApp& app, std::string_view, const Json& line) {
        if (auto event = pairing_ceremony::pairing_event_of_helper_line(line)) feed_pairing_event(app, *event);
    };
    bridge.seams.inbound_command = [](const BridgeApp& app, std::uint64_t, std::vector<std::uint8_t> payload) {
        on_plaintext_phone_command(app, std::move(payload));
    };
    bridge.seams.pairing_status = [&bridge] { return pairing_status_for_status_command(bridge.pairing_status.snapshot()); };
    bridge.seams.pinned_device = [](std::string& error) -> std::optional<PairedDevice> {
        auto loaded = companion_keys::run_companion_vault_task(companion_keys::vault_tasks::Load{});
        if (!loaded) {
            error = loaded.error();
            return std::nullopt;
        }
        if (!*loaded) return std::nullopt;
        return PairedDevice{(*loaded)->device_id, (*loaded)->device_name};
    };
}

} // namespace corvane::ble_bridge
