/*
 * Routes each phone command down one of several paths. State requests are answered from the stored
 * payloads, bundle commands go to their seam, voice clip commands are relayed without the session
 * checks, and an "end" for a closed session may be answered by sending the stored end again. What
 * remains must pass the token, sequence and prompt checks before relay_phone_command hands it to
 * the windows. The open session is read and updated under open_session_lock, which is released
 * before a message or event is sent.
 */
#include "ble_bridge/phone_commands.h"

#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "base/log.h"
#include "ble_bridge/companion_session.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;
namespace cmds = ble_protocol::commands;

constexpr log::Target kPhoneCommandLog{"corvane_lib::ble_bridge::commands"};

std::string shown_seq(const ble_protocol::Command& command)
{
    // The log keeps a missing number apart from a sent 0, although the sequence check treats both
    // as 0.
    return command.seq ? std::to_string(*command.seq) : std::string("none");
}

// The "session_token" of a stored state text, when it is an object that has one.
std::optional<std::string> stored_token(const std::optional<std::string>& text)
{
    if (!text) return std::nullopt;
    // Exceptions are turned off, so unreadable text gives a discarded value, which is not an
    // object and ends in the next line's return.
    Json parsed = Json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    auto token = parsed.find("session_token");
    if (token == parsed.end() || !token->is_string()) return std::nullopt;
    return token->get<std::string>();
}

// The interval a momentary-time-sample answer echoes, and whether the open
// prompt lets it through.
struct PromptCheck {
    // Commands that answer no prompt keep these defaults and pass.
    bool passes = true;
    std::uint32_t interval = 0;
};

// With prompt 4 open, a mark with a value for interval 4 passes and one for interval 3 is dropped.
// With no prompt open, a mark with a value is dropped, while one that has an interval but no value
// passes.
PromptCheck check_prompt(const ble_protocol::CommandBody& body, const std::optional<std::uint32_t>& open)
{
    // When no prompt is open this is false for every interval, including 0.
    auto matches = [&](std::uint32_t interval) { return open && *open == interval; };
    if (auto* answer = std::get_if<cmds::MarkMts>(&body)) return {matches(answer->interval), answer->interval};
    if (auto* finish = std::get_if<cmds::FinishMts>(&body)) return {matches(finish->interval), finish->interval};
    if (auto* mark = std::get_if<cmds::Mark>(&body); mark && mark->interval) {
        const std::uint32_t interval = *mark->interval;
        if (mark->value) return {matches(interval), interval};
        // Without a value the mark does not need an open prompt, but it must not contradict one
        // that is open.
        return {!open || *open == interval, interval};
    }
    // Also reached by a Mark that carries no interval.
    return {};
}

// The token, the sequence and the prompt; true when the command goes on to
// the recording screen.
bool passes_session_checks(const BridgeApp& app, BleBridgeState& bridge, const ble_protocol::Command& command)
{
    PromptCheck prompt;
    {
        // One hold covers the token, the sequence and the prompt, so all three are judged against
        // the same session and no other holder of the lock can change it in between.
        std::lock_guard guard(bridge.open_session_lock);
        OpenSessionState& open = bridge.open_session;
        if (!open.session_token) {
            kPhoneCommandLog.warn("dropped phone command (seq={}): {}", shown_seq(command), "no open session");
            return false;
        }
        // A missing token is compared as empty text, so it fails against an open session whose
        // token is not empty.
        if (command.session_token.value_or("") != *open.session_token) {
            kPhoneCommandLog.warn("dropped phone command (seq={}): {}", shown_seq(command), "session_token mismatch");
            return false;
        }
        const std::uint64_t seq = command.seq.value_or(0);
        // With 5 applied last, 4 and 5 are dropped without a log line, while 6 passes and so does
        // 9, as gaps are allowed. A command without a number counts as 0 and can never pass, since
        // the last number is at least 0.
        if (seq <= open.last_seq_applied) return false; // a repeat
        // Applied from here on, whether the prompt check lets it through or not.
        open.last_seq_applied = seq;
        // The number is already used up here, so an answer the prompt check drops is refused as a
        // repeat if it comes again under the same number.
        prompt = check_prompt(command.body, open.open_mts_interval);
    }
    if (prompt.passes) return true;
    kPhoneCommandLog.warn("dropped MTS answer (seq={}, interval={}): interval echo does not match open prompt",
                          shown_seq(command), prompt.interval);
    // Sent with the lock released. The interval is the one the phone echoed, not the one of the
    // open prompt.
    if (app.events) app.events->emit("companion:mts-answer-dropped", Json{{"interval", prompt.interval}});
    return false;
}

void refresh_state(BleBridgeState& bridge, const ble_protocol::Command& command)
{
    auto state = refresh_state_for_phone(bridge, command);
    // With no matching state the phone gets no answer at all, not an empty one.
    if (!state) return;
    if (auto sent = send_session_message(bridge, "update_state_queued", *state); !sent)
        kPhoneCommandLog.warn("state refresh failed: {}", sent.error());
}

// "end" for a session that is no longer open: the phone missed its end and
// is told again. True when the command is answered so.
bool resent_remote_end(BleBridgeState& bridge, const ble_protocol::Command& command)
{
    {
        // Held only for this look; reading the stored end and sending it happen without the lock.
        std::lock_guard guard(bridge.open_session_lock);
        if (bridge.open_session.session_token) return false;
    }
    auto ended = bridge.remote_end_payload.get();
    auto token = stored_token(ended);
    // The stored end must belong to the session the phone names. Otherwise the command goes on to
    // the session checks, which drop it while no session is open.
    if (!token || !command.session_token || *token != *command.session_token) return false;
    if (auto sent = send_session_message(bridge, "update_state", *ended); !sent)
        kPhoneCommandLog.warn("remote-End retry resend failed: {}", sent.error());
    // A failed send still counts as answered, so the same command is not dropped and logged a
    // second time by the session checks.
    return true;
}

// Names the kinds that are never relayed to the recording screen. The two bundle kinds get this
// far only when no bundle seam is installed.
bool owned_by_bridge_elsewhere(const ble_protocol::CommandBody& body)
{
    return std::holds_alternative<cmds::Hello>(body) || std::holds_alternative<cmds::HelloConfirm>(body) ||
           std::holds_alternative<cmds::PairResponse>(body) || std::holds_alternative<cmds::PairCommit>(body) ||
           std::holds_alternative<cmds::PairCancel>(body) || std::holds_alternative<cmds::BundleAvailable>(body) ||
           std::holds_alternative<cmds::BundleError>(body) || std::holds_alternative<cmds::Reconcile>(body) ||
           std::holds_alternative<cmds::CheckoutAck>(body) || std::holds_alternative<cmds::RevokeAck>(body);
}

} // namespace

std::string phone_command_event_text(const ble_protocol::Command& command) { return ble_protocol::write_command(command); }

void relay_phone_command(const BridgeApp& app, const ble_protocol::Command& command)
{
    if (!app.events) {
        kPhoneCommandLog.error("emit companion:cmd failed: {}", "no window to tell");
        return;
    }
    // Parsed back so that the event carries an object and not a string. This parse throws on
    // invalid text, so write_command must produce valid JSON.
    app.events->emit("companion:cmd", Json::parse(phone_command_event_text(command)));
}

std::optional<std::string> refresh_state_for_phone(BleBridgeState& bridge, const ble_protocol::Command& command)
{
    // An empty token is refused up front, so it can never match a stored state whose token is
    // empty too.
    if (!command.session_token || command.session_token->empty()) return std::nullopt;
    std::optional<std::string> taken;
    {
        std::lock_guard guard(bridge.open_session_lock);
        // The choice between the two payloads and the copy are made under one hold. A token that
        // differs from the open session's leaves the copy empty.
        const auto& open = bridge.open_session.session_token;
        if (!open) taken = bridge.remote_end_payload.get();
        else if (*open == *command.session_token) taken = bridge.last_state_payload.get();
    }
    // The payload's own token is checked as well, because it may stem from another session: with
    // nothing open and the end of session A stored, a request for B gets nothing.
    auto token = stored_token(taken);
    if (!token || *token != *command.session_token) return std::nullopt;
    return taken;
}

void handle_phone_command(const BridgeApp& app, BleBridgeState& bridge, const ble_protocol::Command& command,
                          std::uint64_t /*generation: read by the owners of reconciliation and bundles*/)
{
    const auto& body = command.body;
    // Comes before the session checks, so a request neither needs a new sequence number nor uses
    // one up.
    if (std::holds_alternative<cmds::RequestState>(body)) return refresh_state(bridge, command);
    if (std::holds_alternative<cmds::BundleAvailable>(body) || std::holds_alternative<cmds::BundleError>(body)) {
        // Without an installed handler the command falls through to the next test and is logged as
        // dropped.
        if (auto bundles = bridge.seam(&BridgeSeams::bundle_command)) return bundles(app, command);
    }
    if (owned_by_bridge_elsewhere(body)) {
        kPhoneCommandLog.info("phone command {} has no handler on this desktop — dropped", ble_protocol::command_tag(body));
        return;
    }
    if (std::holds_alternative<cmds::VoiceClipStart>(body)) {
        // The seam is called before the relay, so the bridge knows of the clip by the time the
        // recording screen hears of it.
        if (auto arm = bridge.seam(&BridgeSeams::voice_clip_announced)) arm(app, command);
        return relay_phone_command(app, command);
    }
    if (std::holds_alternative<cmds::VoiceClipSent>(body)) return relay_phone_command(app, command);
    // Must come before the session checks: with no session open they would drop the "end" and the
    // phone would not be told again.
    if (std::holds_alternative<cmds::End>(body) && resent_remote_end(bridge, command)) return;
    if (passes_session_checks(app, bridge, command)) relay_phone_command(app, command);
}

} // namespace corvane::ble_bridge
