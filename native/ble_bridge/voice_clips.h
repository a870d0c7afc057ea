#pragma once
// Voice notes dictated on the phone during a live session, and the state of
// the helper's voice data plane.
//
// The phone announces a clip with "voice_clip_start" (the slot is armed for
// the open live session), records it and sends it sealed as one frame of
// plane 3 under a key bound to the live session; the helper hands it over as
// an "l2cap_audio" line. A clip that is the one announced, opens under the
// clip key and holds AAC audio of a sane size goes to every window as
// "companion:l2cap_audio"; anything else is dropped with a warning naming why.
//
// The voice data plane's state ("disconnected", "recovering", "unavailable",
// "ready") lives in the connection record with a revision that only grows and
// an outage id; every change goes out as "companion:voice_transport".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ble_bridge/ble_bridge_state.h"
#include "ble_protocol/companion_crypto.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::ble_bridge {

inline constexpr std::uint8_t kVoiceClipPlane = 3;

// "+17" and "17" are 17; digits only, no sign but an optional "+", no overflow.
std::optional<std::uint32_t> parse_clip_id_text(std::string_view text);

// "voice_clip_start" of the open live session: the slot now expects this clip,
// replacing any earlier one. Nothing happens without a live session or with
// an id that is no unsigned 32-bit decimal.
void arm_expected_clip(BleBridgeState& bridge, std::string_view clip_id_text);
void clear_expected_clip(BleBridgeState& bridge);
std::optional<ExpectedClip> expected_clip(BleBridgeState& bridge);

struct ClipError {
    enum class Kind { NoSession, NoExpectedClip, ClipIdMismatch, NoPairing, SlotChanged, Envelope, TooLarge, NotAudio };
    Kind kind = Kind::NoSession;
    ble_protocol::CheckedFrameError envelope{}; // meaningful for Envelope
    bool operator==(const ClipError&) const = default;
};
// The variant's name as the log shows it: "NoSession", "Envelope(WrongPlane)", …
std::string clip_error_name(const ClipError& error);

struct AcceptedClip {
    std::uint32_t clip_id = 0;
    ble_protocol::Bytes audio;
};
// Checks one sealed clip against the open live session and its armed slot and
// opens it; an accepted clip uses the slot up.
std::expected<AcceptedClip, ClipError> accept_clip_frame(BleBridgeState& bridge, ble_protocol::ByteView frame,
                                                         std::optional<std::uint32_t> line_clip_id,
                                                         const std::optional<ble_protocol::SecretKey>& k_pair);

// The clip key of a live session: derived from the pairing key and the
// session token, shared by the phone that seals the clip.
ble_protocol::SecretKey clip_key(const ble_protocol::SecretKey& k_pair, std::string_view session_token);

// {"clip_id", "data", "gatt_ms" when the line had one}.
void emit_l2cap_audio(const BridgeApp& app, std::uint32_t clip_id, std::string audio_base64,
                      const std::optional<nlohmann::json>& gatt_ms);

// One "l2cap_audio" helper line, start to end.
void handle_l2cap_audio_line(const BridgeApp& app, const nlohmann::json& line);

// The body of a "voice_transport" helper line.
struct HelperVoiceTransport {
    VoiceTransport::State state = VoiceTransport::State::Disconnected;
    bool retrying = false;
    std::optional<std::string> device_id;
    std::optional<std::string> connection_id;
};
// None when "state" names no known state (as text or as a single-key object).
std::optional<HelperVoiceTransport> parse_helper_voice_transport(const nlohmann::json& line);

// Applies a report of the current helper about the connected phone's current
// connection; true when the voice transport changed. Call with the
// connection lock held.
bool apply_voice_transport_report(ConnectionRecord& record, std::uint64_t generation, const HelperVoiceTransport& report);

// "companion:voice_transport" with a copy of the record's voice transport.
void emit_voice_transport_snapshot(const BridgeApp& app, BleBridgeState& bridge);

// companion_retry_voice_connection: asks the helper to rebuild the voice data
// plane after an outage. Nothing, or the refusal's text.
std::expected<void, std::string> retry_voice_connection(const BridgeApp& app, BleBridgeState& bridge);

// The voice owner's places in the bridge: the "l2cap_audio" and
// "voice_transport" lines, the phone's clip announcements and the reset of
// the expected clip.
void install_voice_seams(BleBridgeState& bridge);

void register_companion_voice_commands(::corvane::commands::CommandTable& table);

} // namespace corvane::ble_bridge
