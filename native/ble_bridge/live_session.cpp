/*
 * Keeps the live session's state in the bridge in step with what is sent to the phone. Opening
 * stores a manifest and a fresh session record, updating stores the latest state, and closing
 * replaces both with a final ended payload. In each case the text is stored before it is sent, so
 * it is there for a phone that is away at that moment. The session record and the stored payloads
 * have separate locks, held briefly and not across a send. The commands at the end parse their
 * arguments before calling these functions.
 */
#include "ble_bridge/live_session.h"

#include <utility>

#include "base/async_runtime.h"
#include "base/log.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/desktop_name.h"
#include "ble_bridge/observer_role.h"
#include "ble_bridge/phone_commands.h"
#include "ble_bridge/sleep_guard.h"
#include "ble_bridge/supervisor.h"
#include "ble_protocol/manifest_validation.h"
#include "commands/argument_errors.h"
#include "commands/command_table.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;
namespace bp = ble_protocol;
namespace sb = ble_protocol::state_bodies;

constexpr log::Target kLiveLog{"corvane_lib::ble_bridge"};

// Does nothing when no puller is registered. Opening a session passes true and closing it passes
// false.
void tell_puller(const BridgeApp& app, BleBridgeState& bridge, bool paused)
{
    if (auto puller = bridge.seam(&BridgeSeams::puller_notice))
        puller(app, PullerNotice{PullerNotice::Kind::Pause, 0, paused});
}

// Passing none empties the slot, which is how an outdated payload is withdrawn.
void store_payload(StoredMessage& message, std::optional<std::string> text)
{
    std::lock_guard guard(message.lock);
    message.text = std::move(text);
}

std::optional<std::string> live_token(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.open_session_lock);
    return bridge.open_session.session_token;
}

// The result holds pointers, not copies, so the states and events it points to must outlive the
// job that uses it.
BridgeApp live_bridge_app(const commands::AppHandle& app) { return BridgeApp{&app.states, &app.events}; }

} // namespace

std::expected<void, std::string> companion_open_session(const BridgeApp& app, BleBridgeState& bridge,
                                                        bp::Manifest manifest, const LiveSessionOptions& options)
{
    // Checked before anything is touched: a refused manifest leaves a session that is already open
    // as it was.
    if (auto violation = bp::validate_manifest(manifest)) return std::unexpected(bp::protocol_error_text(*violation));
    // The caller's capabilities are replaced, not extended, and the desktop name is overwritten
    // too. Both must be set before the manifest is turned into text, as that text is what gets
    // stored and sent.
    manifest.capabilities.assign(std::begin(kLiveCapabilities), std::end(kLiveCapabilities));
    manifest.desktop_name = desktop_display_name(options.machine_info);
    const std::string text = bp::write_manifest(manifest);
    {
        std::lock_guard guard(bridge.open_session_lock);
        // Opening over an open session replaces the whole record, so no interval or sequence
        // number of the earlier session carries over to the new token.
        bridge.open_session = OpenSessionState{manifest.session_token(), std::nullopt, 0};
    }
    // State left from an earlier session is withdrawn before the new manifest is stored, so the
    // two are not kept side by side.
    store_payload(bridge.last_state_payload, std::nullopt);
    store_payload(bridge.queued_state_payload, std::nullopt);
    store_payload(bridge.open_session_payload, text);
    acquire_sleep_guard(app, bridge);
    kLiveLog.info("session opened — sending manifest, arming watchdog");
    // From here on an error is returned with the session still open, its manifest stored and the
    // sleep guard held; companion_close_session is what clears them.
    if (auto ensured = send_driver_command(bridge, DriverCommand{DriverCommand::Ensure{}}); !ensured) return ensured;
    if (auto armed = send_driver_command(bridge, DriverCommand{DriverCommand::SessionOpened{}}); !armed) return armed;
    // The observer role override goes into the text being sent, while the stored manifest stays
    // without it. An absent phone is treated as success; a helper that is not running or a closed
    // channel is an error.
    switch (seal_session_frame(bridge, "open_session", bp::bytes_of(apply_observer_role_override(text)))) {
    case SealOutcome::Sent: break;
    case SealOutcome::NoSession:
        // The session is open and its manifest stored: the handshake sends
        // it as soon as the phone is back.
        kLiveLog.info("phone not connected — the manifest goes out when it reconnects");
        break;
    case SealOutcome::HelperNotRunning: return std::unexpected(std::string("BLE driver not running"));
    case SealOutcome::HelperChannelClosed:
        return std::unexpected(std::string("Failed to send driver command: channel closed"));
    }
    // Reached when the manifest was sent or is waiting for the phone; the error returns above
    // leave the puller unpaused.
    tell_puller(app, bridge, true);
    return {};
}

std::expected<void, std::string> companion_update_state(BleBridgeState& bridge, bp::StateBody body)
{
    if (auto ensured = send_driver_command(bridge, DriverCommand{DriverCommand::Ensure{}}); !ensured) return ensured;
    std::optional<std::string> token;
    {
        // The token and the changes to the interval share one lock, so they belong to the same
        // session even if another call opens or closes one meanwhile.
        std::lock_guard guard(bridge.open_session_lock);
        OpenSessionState& open = bridge.open_session;
        token = open.session_token;
        // Running gets its last_seq_applied from the bridge, whatever the caller put there. The
        // open interval follows the state: MtsPause sets it, VoiceStatus leaves it alone, and
        // other states clear it. After MtsPause, then VoiceStatus, the interval is still open; a
        // Running after that closes it.
        if (auto* running = std::get_if<sb::Running>(&body)) {
            running->last_seq_applied = open.last_seq_applied;
            open.open_mts_interval.reset();
        } else if (auto* prompt = std::get_if<sb::MtsPause>(&body)) {
            open.open_mts_interval = prompt->interval;
        } else if (!std::holds_alternative<sb::VoiceStatus>(body)) {
            open.open_mts_interval.reset();
        }
    }
    auto text = bp::encode_state_update(token, bridge.state_revision_counter, body, 2);
    // An encoding error returns before the store, so the payload stored earlier stays in place.
    if (!text) return std::unexpected(text.error());
    const bool voice = std::holds_alternative<sb::VoiceStatus>(body);
    // Voice status has a slot of its own. In the shared slot it would overwrite the session state
    // that a reconnecting phone needs.
    store_payload(voice ? bridge.queued_state_payload : bridge.last_state_payload, *text);
    return send_session_message(bridge, voice ? "update_state_queued" : "update_state", *text);
}

std::expected<void, std::string> companion_close_session(const BridgeApp& app, BleBridgeState& bridge)
{
    // The puller and the sleep guard come first, so both are let go even when a driver command
    // below fails.
    tell_puller(app, bridge, false);
    release_sleep_guard(bridge);
    // Must be read before the session record is reset further down, because the final state is
    // encoded with this token.
    const std::optional<std::string> token = live_token(bridge);
    std::string payload;
    if (token) {
        auto ended = bp::encode_state_update(token, bridge.state_revision_counter, sb::Ended{}, 2);
        payload = ended ? *ended : bp::encode_ended_body();
    } else {
        // With no session open, the payload of an earlier close is used again, so closing twice
        // sends the same text. If there is none, a plain ended body is sent.
        payload = bridge.remote_end_payload.get().value_or(bp::encode_ended_body());
    }
    store_payload(bridge.remote_end_payload, payload);
    store_payload(bridge.open_session_payload, std::nullopt);
    store_payload(bridge.last_state_payload, std::nullopt);
    store_payload(bridge.queued_state_payload, std::nullopt);
    {
        std::lock_guard guard(bridge.open_session_lock);
        bridge.open_session = OpenSessionState{};
    }
    if (auto clear_clip = bridge.seam(&BridgeSeams::clear_expected_clip)) clear_clip();
    // A failure here returns before anything is sent to the phone, but the ended payload is
    // already stored. The result of the send that follows is ignored, since a phone that is away
    // is no error when closing.
    if (auto closed = send_driver_command(bridge, DriverCommand{DriverCommand::SessionClosed{}}); !closed) return closed;
    (void)send_session_message(bridge, "update_state_queued", payload);
    return send_driver_command(bridge, DriverCommand{DriverCommand::Line{R"({"type":"close_session"})"}});
}

void install_live_session_seams(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.seams_lock);
    // The callback refers to the bridge that stores it, so a copy of the callback must not be run
    // after that bridge is gone.
    bridge.seams.phone_command = [&bridge](const BridgeApp& app, const bp::Command& command, std::uint64_t generation) {
        handle_phone_command(app, bridge, command, generation);
    };
}

void register_live_session_commands(commands::CommandTable& table)
{
    using namespace commands;
    // The desktop's name and the sleep guard may wait on the system: the
    // commands run on the blocking pool.
    table.bind("companion_open_session", Mode::Task, arg<Json>("manifest"), state<BleBridgeState>("state"), app_handle,
               [](Json value, BleBridgeState& bridge, AppHandle app) -> asio::awaitable<std::expected<void, std::string>> {
                   // A manifest that can't be read is answered as an argument error, without using
                   // the blocking pool.
                   auto manifest = bp::read_manifest_value(value);
                   if (!manifest)
                       co_return std::unexpected(invalid_args("manifest", "companion_open_session", manifest.error()));
                   // The job owns the manifest and is mutable so that it can move it on. The
                   // bridge is held by reference while the command waits for the job.
                   auto job = [&bridge, link = live_bridge_app(app), manifest = std::move(*manifest)]() mutable {
                       return companion_open_session(link, bridge, std::move(manifest));
                   };
                   co_return co_await runtime::run_blocking(std::move(job));
               });
    // Unlike open and close, this handler runs the update directly: it neither reads the
    // computer's name nor touches the sleep guard.
    table.bind("companion_update_state", Mode::Task, arg<Json>("body"), state<BleBridgeState>("state"),
               [](Json value, BleBridgeState& bridge) -> std::expected<void, std::string> {
                   auto body = bp::parse_state_body(value);
                   if (!body) return std::unexpected(invalid_args("body", "companion_update_state", body.error()));
                   return companion_update_state(bridge, std::move(*body));
               });
    table.bind("companion_close_session", Mode::Task, state<BleBridgeState>("state"), app_handle,
               [](BleBridgeState& bridge, AppHandle app) -> asio::awaitable<std::expected<void, std::string>> {
                   auto job = [&bridge, link = live_bridge_app(app)] { return companion_close_session(link, bridge); };
                   co_return co_await runtime::run_blocking(std::move(job));
               });
}

} // namespace corvane::ble_bridge
