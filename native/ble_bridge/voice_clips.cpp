/*
 * Takes voice clips and voice transport reports from helper lines, checks them against the
 * bridge's shared state and emits events for what passes. A clip's path starts with an
 * announcement that arms a slot; a later audio line is decoded, opened under a key derived from
 * the pairing key and session token, matched to the slot and emitted. Transport reports take a
 * separate path: parsed, applied to the connection record under its lock, and emitted when
 * something changed. Where the session and slot locks are held together, the session lock is taken
 * first. install_voice_seams must run before lines or announcements reach this code.
 */
#include "ble_bridge/voice_clips.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/event_sink.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "audio/clip_conversion.h"
#include "audio/voice_clip.h"
#include "ble_bridge/supervisor.h"
#include "ble_protocol/command.h"
#include "ble_protocol/companion_constants.h"
#include "ble_protocol/wire_text.h"
#include "companion_keys/credential_lane.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;
namespace bp = ble_protocol;
namespace ck = companion_keys;

constexpr log::Target kVoiceLog{"corvane_lib::ble_bridge::voice"};

// The base64 text of the largest clip frame taken: the audio engine's own
// limit on a clip, plus the frame's header and tag.
constexpr std::size_t kMaxClipFrameBytes = audio::kMaxVoiceClipBytes + bp::kFrameOverhead;
// Base64 turns each started group of 3 bytes into 4 characters, so the division rounds up: 4 bytes
// give 4 * ((4 + 2) / 3) = 8 characters.
constexpr std::size_t kMaxClipFrameBase64 = 4 * ((kMaxClipFrameBytes + 2) / 3);

std::string shown(const std::optional<std::uint64_t>& value)
{
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

// A whole number of at least 0, whichever integer form the reader gave it.
std::optional<std::uint64_t> whole_number(const Json& value)
{
    // The unsigned form is tested first because is_number_integer is also true for it, and a value
    // above the signed 64-bit maximum would come out wrong if read as signed.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::uint64_t> unsigned_member(const Json& line, std::string_view key)
{
    auto found = line.find(key);
    if (found == line.end()) return std::nullopt;
    return whole_number(*found);
}

// "clip_id_hash", else "clip_id": an integer from 0 to 2^32 − 1, else absent.
std::optional<std::uint32_t> line_clip_id(const Json& line)
{
    // The fallback depends on presence alone. With clip_id_hash = -1 and clip_id = 7 the result is
    // absent, not 7, because a bad clip_id_hash still hides clip_id.
    auto found = line.find("clip_id_hash");
    if (found == line.end()) found = line.find("clip_id");
    if (found == line.end()) return std::nullopt;
    if (auto value = whole_number(*found); value && *value <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(*value);
    // Absent does not refuse the clip: accept_clip_frame then skips its early comparison and
    // relies on the id checked while the frame is opened.
    kVoiceLog.warn("l2cap_audio clip id present but not a u32; treating as absent: {}", found->dump());
    return std::nullopt;
}

std::optional<std::string> open_session_token(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.open_session_lock);
    return bridge.open_session.session_token;
}

// The pairing key of the stored record; none without a record, when it
// cannot be read, or when its key does not decode to exactly 32 bytes.
std::optional<bp::SecretKey> stored_pairing_key(BleBridgeState& bridge)
{
    // A session_vault set on the bridge takes the place of the companion vault task; both answer
    // the same Load request.
    auto loaded = bridge.session_vault ? bridge.session_vault(ck::vault_tasks::Load{})
                                       : ck::run_companion_vault_task(ck::vault_tasks::Load{});
    if (!loaded) {
        kVoiceLog.warn("voice clip: pairing record unreadable: {}", loaded.error());
        return std::nullopt;
    }
    // A load that succeeds without finding a record is the ordinary unpaired case, so it gives
    // none without a warning.
    if (!*loaded) return std::nullopt;
    auto key = bp::decode_base64_exactly<bp::SecretKey::size>((*loaded)->k_pair_b64.view());
    if (!key) return std::nullopt;
    bp::SecretKey k_pair{bp::ByteView(*key)};
    key->fill(0);
    return k_pair;
}

std::optional<VoiceTransport::State> voice_state_of(std::string_view word)
{
    using S = VoiceTransport::State;
    if (word == "disconnected") return S::Disconnected;
    if (word == "recovering") return S::Recovering;
    if (word == "unavailable") return S::Unavailable;
    if (word == "ready") return S::Ready;
    return std::nullopt;
}

// A member of another type counts as missing, so callers need only one test and get<std::string>
// cannot throw on a number or null.
std::optional<std::string> text_of(const Json& line, std::string_view key)
{
    auto found = line.find(key);
    if (found == line.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void handle_voice_transport_line(const BridgeApp& app, std::uint64_t generation, const Json& line)
{
    auto report = parse_helper_voice_transport(line);
    if (!report) {
        kVoiceLog.warn("voice_transport line with no known state dropped: {}", line.dump());
        return;
    }
    auto bridge = app.states->try_get<BleBridgeState>();
    if (!bridge) return;
    std::optional<VoiceTransport> changed;
    {
        // The report is applied and the result copied under one lock, so the copy is exactly the
        // state this report produced. The event goes out after the lock is released, which keeps
        // event delivery from holding up other users of the connection record.
        std::lock_guard guard(bridge->connection_lock);
        if (apply_voice_transport_report(bridge->connection, generation, *report)) changed = bridge->connection.voice;
    }
    if (changed) emit_voice_transport(app, *changed);
}

} // namespace

std::optional<std::uint32_t> parse_clip_id_text(std::string_view text)
{
    // Only one plus is removed: "++5" fails at the second plus in the loop, and a lone "+" leaves
    // empty text, which is refused next.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after every digit keeps value below 2^32 before the next multiplication, so the
        // 64-bit sum cannot wrap however long the text is. "4294967295" is accepted; "4294967296"
        // is refused at its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void arm_expected_clip(BleBridgeState& bridge, std::string_view clip_id_text)
{
    // Held until the slot is written, so the token stored in the slot is still the open session's
    // token at that moment. accept_clip_frame takes these two locks in the same order; reversing
    // it in one place could deadlock.
    std::lock_guard session_guard(bridge.open_session_lock);
    if (!bridge.open_session.session_token) return;
    auto clip_id = parse_clip_id_text(clip_id_text);
    if (!clip_id) {
        kVoiceLog.warn("voice_clip_start with unparseable clip_id ({}) — leaving existing slot untouched", clip_id_text);
        return;
    }
    std::lock_guard slot_guard(bridge.expected_clip_lock);
    bridge.expected_clip = ExpectedClip{*bridge.open_session.session_token, *clip_id};
}

void clear_expected_clip(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.expected_clip_lock);
    bridge.expected_clip.reset();
}

std::optional<ExpectedClip> expected_clip(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.expected_clip_lock);
    return bridge.expected_clip;
}

std::string clip_error_name(const ClipError& error)
{
    using K = ClipError::Kind;
    switch (error.kind) {
    case K::NoSession: return "NoSession";
    case K::NoExpectedClip: return "NoExpectedClip";
    case K::ClipIdMismatch: return "ClipIdMismatch";
    case K::NoPairing: return "NoPairing";
    case K::SlotChanged: return "SlotChanged";
    case K::Envelope: return "Envelope(" + bp::checked_frame_error_name(error.envelope) + ")";
    case K::TooLarge: return "TooLarge";
    // NotAudio leaves the switch for the final return, which also gives a value outside the enum a
    // name.
    case K::NotAudio: break;
    }
    return "NotAudio";
}

// The same pairing key and token give the same key each time, so nothing has to be stored per
// session. The label goes into the derivation as well, and a new session token changes the key.
bp::SecretKey clip_key(const bp::SecretKey& k_pair, std::string_view session_token)
{
    auto key = bp::derive_companion_key(k_pair, bp::bytes_of(bp::companion_constants::kClipKeyLabel),
                                        bp::bytes_of(session_token));
    // A token too long to be bound gives a key of zeros, under which no
    // phone's frame opens.
    return key ? *key : bp::SecretKey{};
}

// Every refusal leaves the slot as it is, so a bad frame does not stop the announced clip from
// being accepted later. The tests that need no decryption come first.
std::expected<AcceptedClip, ClipError> accept_clip_frame(BleBridgeState& bridge, bp::ByteView frame,
                                                         std::optional<std::uint32_t> line_clip_id,
                                                         const std::optional<bp::SecretKey>& k_pair)
{
    using K = ClipError::Kind;
    auto token = open_session_token(bridge);
    if (!token) return std::unexpected(ClipError{K::NoSession});
    auto slot = expected_clip(bridge);
    // Token and slot are read under separate locks, and a slot can outlast its session. Comparing
    // tokens refuses a slot armed for another session.
    if (!slot || slot->session_token != *token) return std::unexpected(ClipError{K::NoExpectedClip});
    if (line_clip_id && *line_clip_id != slot->clip_id) return std::unexpected(ClipError{K::ClipIdMismatch});
    if (!k_pair) return std::unexpected(ClipError{K::NoPairing});
    // The limit is applied to the raw frame here too, because this function can be called without
    // the base64 length check in handle_l2cap_audio_line.
    if (frame.size() > kMaxClipFrameBytes) return std::unexpected(ClipError{K::TooLarge});

    // The slot's clip id is passed as the expected sequence number, so a frame sealed for another
    // clip fails here even when the line carried no id. That failure is reported as
    // ClipIdMismatch, like the early comparison.
    auto opened = bp::open_frame_checked(clip_key(*k_pair, slot->session_token), kVoiceClipPlane, slot->clip_id, frame);
    if (!opened) {
        if (opened.error().kind == bp::CheckedFrameError::Kind::WrongSeq) return std::unexpected(ClipError{K::ClipIdMismatch});
        return std::unexpected(ClipError{K::Envelope, opened.error()});
    }
    // Only audio the audio engine can convert is handed on.
    if (!audio::clip_container(*opened)) return std::unexpected(ClipError{K::NotAudio});

    // No lock is held while the frame is opened, so session and slot may have changed since they
    // were read. Both are compared again under both locks, and the slot is cleared before they are
    // released. If two threads open the same frame, the first clears the slot and the second gets
    // SlotChanged.
    std::lock_guard session_guard(bridge.open_session_lock);
    std::lock_guard slot_guard(bridge.expected_clip_lock);
    if (bridge.open_session.session_token != slot->session_token || bridge.expected_clip != slot)
        return std::unexpected(ClipError{K::SlotChanged});
    bridge.expected_clip.reset(); // a slot is used once
    return AcceptedClip{slot->clip_id, std::move(*opened)};
}

void emit_l2cap_audio(const BridgeApp& app, std::uint32_t clip_id, std::string audio_base64,
                      const std::optional<Json>& gatt_ms)
{
    Json payload{{"clip_id", clip_id}, {"data", std::move(audio_base64)}};
    if (gatt_ms) payload["gatt_ms"] = *gatt_ms;
    // A failed emit is logged and goes no further, so it does not reach the code that reads helper
    // lines. The slot has already been used by then.
    try {
        app.events->emit("companion:l2cap_audio", payload);
    } catch (const std::exception& error) {
        kVoiceLog.error("emit companion:l2cap_audio failed: {}", error.what());
    }
}

void handle_l2cap_audio_line(const BridgeApp& app, const Json& line)
{
    const std::optional<std::uint32_t> clip_id = line_clip_id(line);
    const std::string data = text_of(line, "data").value_or("");
    std::optional<Json> gatt_ms;
    // The number is kept as JSON, so an integer or a fraction is passed on in the form it came in.
    // Any other type is left out of the event.
    if (auto found = line.find("gatt_ms"); found != line.end() && found->is_number()) gatt_ms = *found;
    // Logged ahead of every refusal, so a dropped line still leaves its id and sizes in the log.
    // The clip data itself is represented only by its length.
    kVoiceLog.info("l2cap_audio received: clip_id={} byte_count={} b64_len={} gatt_ms={}",
                   shown(clip_id ? std::optional<std::uint64_t>(*clip_id) : std::nullopt),
                   shown(unsigned_member(line, "byte_count")), data.size(), gatt_ms ? gatt_ms->dump() : "None");
    if (data.empty()) {
        kVoiceLog.warn("l2cap_audio missing data field");
        return;
    }
    auto bridge = app.states ? app.states->try_get<BleBridgeState>() : nullptr;
    if (!bridge) {
        kVoiceLog.error("l2cap_audio: no BleBridgeState managed");
        return;
    }
    // Refused before decoding: a clip beyond the audio engine's limit.
    if (data.size() > kMaxClipFrameBase64) {
        kVoiceLog.warn("voice clip rejected: {}", clip_error_name({ClipError::Kind::TooLarge}));
        return;
    }
    auto frame = bp::decode_base64_canonical(data);
    if (!frame) {
        kVoiceLog.warn("voice clip rejected: base64 decode failed: {}", frame.error());
        return;
    }
    // The pairing key is an argument, so the stored record is loaded for each decoded frame, even
    // one then refused for want of a session or slot.
    auto accepted = accept_clip_frame(*bridge, *frame, clip_id, stored_pairing_key(*bridge));
    if (!accepted) {
        kVoiceLog.warn("voice clip rejected: {}", clip_error_name(accepted.error()));
        return;
    }
    // The id comes from the slot rather than the line, so the event has one even when the line did
    // not. The data is the opened audio encoded anew, not the sealed text received.
    emit_l2cap_audio(app, accepted->clip_id, bp::encode_base64(accepted->audio.data(), accepted->audio.size()), gatt_ms);
}

std::optional<HelperVoiceTransport> parse_helper_voice_transport(const Json& line)
{
    auto state = line.find("state");
    if (state == line.end()) return std::nullopt;
    std::optional<VoiceTransport::State> parsed;
    // Both "ready" and {"ready": ...} give Ready; in the object form only the key is read and its
    // value is ignored.
    if (state->is_string()) parsed = voice_state_of(state->get_ref<const std::string&>());
    else if (state->is_object() && state->size() == 1) parsed = voice_state_of(state->begin().key());
    if (!parsed) return std::nullopt;
    HelperVoiceTransport report;
    report.state = *parsed;
    auto retrying = line.find("retrying");
    // A missing or non-boolean value counts as not retrying and does not invalidate the report.
    report.retrying = retrying != line.end() && retrying->is_boolean() && retrying->get<bool>();
    report.device_id = text_of(line, "device_id");
    report.connection_id = text_of(line, "connection_id");
    return report;
}

bool apply_voice_transport_report(ConnectionRecord& record, std::uint64_t generation, const HelperVoiceTransport& report)
{
    using S = VoiceTransport::State;
    // A report from an earlier helper generation, or one arriving while no phone is connected,
    // must not alter the current connection's state.
    if (record.helper_generation != generation || !record.connected) return false;
    // Presence is tested first because two empty optionals compare equal: a report without an id
    // would otherwise match a record without one. The connection id below follows the same rule.
    if (!report.device_id || report.device_id != record.device_id) return false;
    if (!report.connection_id || report.connection_id != record.connection_id) return false;
    // The bridge follows disconnection itself, from the helper's status.
    if (report.state == S::Disconnected) return false;
    VoiceTransport& voice = record.voice;
    // Once unavailable, a recovering report does not soften the state; only ready ends it here.
    // Its retrying flag is still taken over, so unavailable with retrying set is a valid
    // combination.
    const S effective = report.state == S::Recovering && voice.state == S::Unavailable ? S::Unavailable : report.state;
    // A repeated report leaves the revision alone and causes no event.
    if (effective == voice.state && report.retrying == voice.retrying) return false;
    if (effective == S::Ready) voice.outage_connection_id.reset();
    // Must run before voice.state is overwritten, since it looks for the step into unavailable.
    // From outage_id 0, ready to unavailable gives 1, a recovering report keeps 1, and ready
    // followed by unavailable gives 2. The remembered connection id prevents a second count on the
    // same connection unless ready came between.
    if (effective == S::Unavailable && voice.state != S::Unavailable &&
        voice.outage_connection_id != report.connection_id) {
        ++voice.outage_id;
        voice.outage_connection_id = report.connection_id;
    }
    voice.state = effective;
    voice.retrying = report.retrying;
    ++voice.revision;
    return true;
}

void emit_voice_transport_snapshot(const BridgeApp& app, BleBridgeState& bridge)
{
    VoiceTransport voice;
    {
        std::lock_guard guard(bridge.connection_lock);
        voice = bridge.connection.voice;
    }
    emit_voice_transport(app, voice);
}

void install_voice_seams(BleBridgeState& bridge)
{
    // The handlers keep a reference to the bridge, so it must stay at the same address for as long
    // as they can be called. Installing again replaces the entries under the same names.
    std::lock_guard guard(bridge.seams_lock);
    bridge.seams.line_handlers["l2cap_audio"] = [](const BridgeApp& app, std::uint64_t, const Json& line, std::size_t) {
        handle_l2cap_audio_line(app, line);
    };
    bridge.seams.line_handlers["voice_transport"] = [](const BridgeApp& app, std::uint64_t generation, const Json& line,
                                                       std::size_t) { handle_voice_transport_line(app, generation, line); };
    bridge.seams.clear_expected_clip = [&bridge] { clear_expected_clip(bridge); };
    bridge.seams.voice_clip_announced = [&bridge](const BridgeApp&, const bp::Command& command) {
        // Other commands are ignored here; get_if gives null for them.
        if (auto* clip = std::get_if<bp::commands::VoiceClipStart>(&command.body)) arm_expected_clip(bridge, clip->clip_id);
    };
}

} // namespace corvane::ble_bridge
