#pragma once
// The live companion session as the recording screen drives it: open (the
// manifest goes to the phone, the computer is kept from idle sleep, the
// bundle puller steps aside), update (the phone mirrors the live state) and
// close (the phone is told the session ended). The bridge keeps what a
// reconnecting phone is sent again and what the phone's commands are
// checked against.
#include <expected>
#include <filesystem>
#include <string>

#include "ble_bridge/ble_bridge_state.h"
#include "ble_protocol/session_manifest.h"
#include "ble_protocol/state_update.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::ble_bridge {

// The capabilities every live manifest announces, in this order.
inline constexpr std::string_view kLiveCapabilities[] = {"cvdp_settle", "abc_multi_behavior", "ordered_state",
                                                         "remote_session_end", "request_state"};

struct LiveSessionOptions {
    // Where the computer's pretty name is read.
    std::filesystem::path machine_info = "/etc/machine-info";
};

// The manifest checked, completed (capabilities, this computer's name) and
// kept; the session is open from then on, whatever the phone does. A phone
// that is away gets the manifest when it reconnects: that is no failure.
std::expected<void, std::string> companion_open_session(const BridgeApp& app, BleBridgeState& bridge,
                                                        ble_protocol::Manifest manifest,
                                                        const LiveSessionOptions& options = {});
// The state stored (for a reconnect) and sent; the phone's absence is the reply.
std::expected<void, std::string> companion_update_state(BleBridgeState& bridge, ble_protocol::StateBody body);
// The session ended here and on the phone; its final state is kept for a
// phone that missed it.
std::expected<void, std::string> companion_close_session(const BridgeApp& app, BleBridgeState& bridge);

// The live session's part of the bridge: the phone's commands.
void install_live_session_seams(BleBridgeState& bridge);

void register_live_session_commands(commands::CommandTable& table);

} // namespace corvane::ble_bridge
