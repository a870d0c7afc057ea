#pragma once
// The authenticated companion session with the paired phone: the handshake
// under the pairing key (hello, hello_ack, hello_confirm) that agrees a fresh
// epoch and one key per direction, the sealed frames the desktop sends, the
// opening of the phone's sealed commands with replay protection, the resend
// of the live session after a reconnect, and the promotion of a new pairing
// to confirmed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ble_bridge/ble_bridge_state.h"
#include "ble_protocol/command.h"
#include "ble_protocol/handshake.h"
#include "companion_keys/pairing_record.h"
#include "pairing_ceremony/pairing_ceremony.h"

namespace corvane::ble_bridge {

inline constexpr std::string_view kNoSessionText = "no established companion session";

enum class SealOutcome { Sent, NoSession, HelperNotRunning, HelperChannelClosed };

// Seals one session message under the desktop's key with the next sequence
// number and posts its line, all under the session lock, so the numbers on
// the wire follow the order of the lines. A failed post still uses its number.
SealOutcome seal_session_frame(BleBridgeState& bridge, std::string_view type, ble_protocol::ByteView payload);
// The one way to send a session message: nothing, or the failure's text.
std::expected<void, std::string> send_session_message(BleBridgeState& bridge, std::string_view type,
                                                      std::string_view payload);

struct InboundCommand {
    ble_protocol::Command command;
    std::uint64_t generation = 0;
};
// A phone command as the "cmd" line carried it: the plaintext pairing and
// handshake commands as they are, anything else only as a sealed frame of
// the established session with a newer sequence number. None: dropped.
std::optional<InboundCommand> open_inbound_command(BleBridgeState& bridge, ble_protocol::ByteView bytes);

enum class HelloRejection { PairingIdDiffers, BadStoredKey };
struct HelloAckPlan {
    std::optional<std::uint64_t> last_seq_applied;
    ble_protocol::HandshakeNonce desktop_nonce{};
    std::uint64_t epoch = 0;
    ble_protocol::Tag16 mac{};
    ble_protocol::HandshakeTranscript transcript{};
    ble_protocol::SecretKey k_pair;
};
std::expected<HelloAckPlan, HelloRejection> build_hello_ack(const companion_keys::PairingRecord& record,
                                                            std::string_view pairing_id,
                                                            const ble_protocol::HandshakeNonce& phone_nonce,
                                                            std::optional<std::uint64_t> last_seq_applied,
                                                            const pairing_ceremony::RandomSource& rng);
void send_hello_ack(BleBridgeState& bridge, const HelloAckPlan& plan);

// The handshake's two steps, run by the helper's reader one line at a time.
void on_hello(const BridgeApp& app, const ble_protocol::commands::Hello& hello);
void on_hello_confirm(const BridgeApp& app, const ble_protocol::commands::HelloConfirm& confirm);

// "companion:connected" with {"connected": …}.
void emit_connected(const BridgeApp& app, bool connected);
// After a handshake: true, unless the session was reset since `generation`
// was read; a reset in between is followed by the current value.
void announce_connected(const BridgeApp& app, BleBridgeState& bridge, std::uint64_t generation);

bool session_established(BleBridgeState& bridge);
// Drops the pending handshake and wipes the keys; senders then get
// "no established companion session".
void clear_companion_session(BleBridgeState& bridge);
void reset_handshake_mismatch(BleBridgeState& bridge);

// The session's owner in the bridge: its presence, its reset, and the
// phone's commands (the pairing commands go on to the pairing seam that was
// installed before).
void install_session_seams(BleBridgeState& bridge);

} // namespace corvane::ble_bridge
