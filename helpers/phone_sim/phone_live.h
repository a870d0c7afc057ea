#pragma once
// The phone's live-session screen, for the phone simulator: what the desktop
// showed it last (the manifest of the open session, the live state) and the
// commands its user taps, each with the envelope the phone gives it (version
// 2, the session's token, the next sequence number, the time of the tap).
// No input or output: desktop messages go in opened, commands come out as
// JSON text for the session to seal.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ble_protocol/command.h"
#include "ble_protocol/state_update.h"
#include "phone_sim/phone_session.h"

namespace corvane::phone_sim {

// A voice clip's progress as the desktop last told it.
struct ShownVoiceStatus {
    std::string clip_id; // empty when the desktop named no clip
    std::string status;  // its name on the wire
};

class PhoneLive {
public:
    // One opened desktop message: "open_session" shows a new session,
    // "update_state" and "update_state_queued" its state, read as the
    // desktop writes it; a voice clip's status is shown beside the running
    // state, not in its place. Answers the clip status the message showed,
    // if it was one, or why the phone could not read the state.
    std::expected<std::optional<ShownVoiceStatus>, std::string> receive(const DesktopMessage& message);

    // The open session's manifest, none before one came.
    const std::optional<nlohmann::json>& manifest() const { return manifest_; }
    // The last state the desktop sent, none before one came.
    const std::optional<nlohmann::json>& state() const { return state_; }
    // Each clip's last status, by clip id.
    const std::map<std::string, std::string>& voice_statuses() const { return voice_statuses_; }
    // The token of the session on the screen.
    std::optional<std::string> session_token() const;

    // The next command of the user, ready to seal.
    std::string command(ble_protocol::CommandBody body);
    // A command given as a JSON object (a script's line): "v", "session_token",
    // "seq" and "ts_ms" are filled in where it leaves them out; it must read
    // as a phone command.
    std::expected<std::string, std::string> command_from_json(nlohmann::json given);
    // After a handshake: the numbering goes on after what the desktop applied.
    void resume_after(std::optional<std::uint64_t> last_seq_applied);
    std::uint64_t next_seq() const { return next_seq_; }

private:
    std::optional<nlohmann::json> manifest_;
    std::optional<nlohmann::json> state_;
    std::map<std::string, std::string> voice_statuses_;
    std::uint64_t next_seq_ = 1;
};

} // namespace corvane::phone_sim
