/*
 * Keeps what the desktop last showed and wraps the user's commands in their envelope. receive
 * replaces the manifest or the state, and session_token reads the token back from that manifest
 * for command and command_from_json. Both number from next_seq_, which a new session does not
 * reset; resume_after moves it forward after a handshake.
 */
#include "phone_sim/phone_live.h"

#include <chrono>

namespace corvane::phone_sim {

using Json = nlohmann::json;

namespace {

std::uint64_t now_ms()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

} // namespace

std::expected<std::optional<ShownVoiceStatus>, std::string> PhoneLive::receive(const DesktopMessage& message)
{
    const bool update = message.type == "update_state" || message.type == "update_state_queued";
    if (message.type != "open_session" && !update) return std::nullopt;
    Json payload = Json::parse(message.payload, nullptr, false);
    if (!payload.is_object()) return std::unexpected(std::string("the desktop's ") + message.type + " is no JSON object");
    if (!update) {
        // State and clip statuses belong to the previous session, so they go when the manifest is
        // replaced.
        manifest_ = std::move(payload);
        state_.reset();
        voice_statuses_.clear();
        return std::nullopt;
    }
    auto body = ble_protocol::parse_state_body(payload);
    if (!body) return std::unexpected("the desktop's state does not read: " + body.error());
    // A clip status returns before state_ is assigned, so the running state stays on the screen.
    if (const auto* voice = std::get_if<ble_protocol::state_bodies::VoiceStatus>(&*body)) {
        ShownVoiceStatus shown{voice->clip_id.value_or(""), std::string(ble_protocol::WireEnum<ble_protocol::VoiceClipStatus>::names[static_cast<std::size_t>(voice->status)])};
        voice_statuses_[shown.clip_id] = shown.status;
        return shown;
    }
    state_ = std::move(payload);
    return std::nullopt;
}

std::optional<std::string> PhoneLive::session_token() const
{
    if (!manifest_) return std::nullopt;
    auto token = manifest_->find("session_token");
    if (token == manifest_->end() || !token->is_string()) return std::nullopt;
    return token->get<std::string>();
}

std::string PhoneLive::command(ble_protocol::CommandBody body)
{
    ble_protocol::Command command;
    command.session_token = session_token();
    command.seq = next_seq_++;
    command.ts_ms = now_ms();
    command.body = std::move(body);
    return ble_protocol::write_command(command);
}

std::expected<std::string, std::string> PhoneLive::command_from_json(Json given)
{
    if (!given.is_object()) return std::unexpected(std::string("a command is a JSON object"));
    if (!given.contains("v")) given["v"] = ble_protocol::kProtocolVersion;
    if (!given.contains("session_token"))
        if (auto token = session_token()) given["session_token"] = *token;
    const bool numbered = !given.contains("seq");
    // The number is used up further down, once the command has parsed: if 5 is tried and refused,
    // the next command gets 5 again. A seq given by the caller leaves the counter alone.
    if (numbered) given["seq"] = next_seq_;
    if (!given.contains("ts_ms")) given["ts_ms"] = now_ms();
    auto parsed = ble_protocol::parse_command(given.dump());
    if (!parsed) return std::unexpected(std::string("not a phone command: ") + ble_protocol::protocol_error_text(parsed.error()));
    if (numbered) ++next_seq_;
    // The text is written from the parsed command, not copied from the given object.
    return ble_protocol::write_command(*parsed);
}

void PhoneLive::resume_after(std::optional<std::uint64_t> last_seq_applied)
{
    // Numbering moves forward only: with 5 next, a last applied 7 makes it 8, while 3 or no value
    // leaves 5.
    if (last_seq_applied && *last_seq_applied >= next_seq_) next_seq_ = *last_seq_applied + 1;
}

} // namespace corvane::phone_sim
