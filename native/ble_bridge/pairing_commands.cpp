// The pairing commands, and listing and forgetting the paired phone. Each
// runs on the blocking pool: the ceremony's steps and every keychain call
// may wait for the Secret Service.
#include "ble_bridge/pairing_commands.h"

#include <algorithm>
#include <utility>

#include "base/async_runtime.h"
#include "base/event_sink.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/pairing_flow.h"
#include "ble_bridge/supervisor.h"
#include "commands/command_table.h"
#include "companion_keys/credential_lane.h"
#include "pairing_ceremony/pair_msg.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;
namespace pc = pairing_ceremony;
namespace ev = pc::events;

// Holds pointers to the handle's states and events, not copies. In the commands below the
// coroutine waits for its job, so the handle it was given lives as long as the job does.
BridgeApp bridge_app_of(const commands::AppHandle& app) { return BridgeApp{&app.states, &app.events}; }

// An attempt that runs: from scanning until the save has answered.
bool attempt_running(const pc::CeremonyState& state)
{
    // Defined by exclusion: a state added to the ceremony counts as running unless it is listed
    // here.
    return !std::holds_alternative<pc::states::Idle>(state) && !std::holds_alternative<pc::states::Committed>(state) &&
           !std::holds_alternative<pc::states::Failed>(state);
}

} // namespace

std::expected<void, std::string> start_pairing(const BridgeApp& app, BleBridgeState& bridge)
{
    // The ceremony itself decides whether an attempt may start, so its answer comes before the
    // timer or the helper is touched. A refusal is reported as success, with the status sent
    // again.
    if (!feed_pairing_event(app, ev::Start{})) {
        // Refused while an attempt runs or just after one was committed: the
        // windows get the current status again to resynchronise.
        emit_pairing_status(app, bridge.pairing_status.snapshot());
        return {};
    }
    // Armed before the helper is asked, so the attempt is already timed when the start line goes
    // out. The start line is skipped if Ensure could not be sent.
    arm_pairing_timer(app, bridge);
    auto sent = send_driver_command(bridge, DriverCommand{DriverCommand::Ensure{}});
    if (sent) sent = send_driver_command(bridge, DriverCommand{DriverCommand::Line{std::string(pc::kStartPairingLine)}});
    if (!sent) {
        // The ceremony has already left its resting state, so a failed send has to cancel it and
        // stop the timer. Otherwise the attempt would count as running and block the next start.
        feed_pairing_event(app, ev::Cancel{true});
        abort_pairing_timer(bridge);
        return std::unexpected(sent.error());
    }
    return {};
}

std::expected<Json, std::string> list_paired()
{
    auto loaded = companion_keys::run_companion_vault_task(companion_keys::vault_tasks::Load{});
    // A keychain failure is an error, not an empty list, so the caller can tell it from having no
    // paired phone. The vault gives one record at most, hence a list of none or one.
    if (!loaded) return std::unexpected(loaded.error());
    Json list = Json::array();
    if (const auto& record = *loaded)
        list.push_back(Json{{"id", record->device_id}, {"name", record->device_name}, {"confirmed", record->confirmed}});
    return list;
}

std::expected<void, std::string> forget_phone(const BridgeApp& app, BleBridgeState& bridge, const std::string& device_id)
{
    VoiceTransport voice;
    {
        // Held from the session reset through the keychain delete, so others that take this lock
        // do not see the session gone with the record still there. The connection lock is taken
        // inside it; code that needs both must keep this order. The events and helper commands
        // come after its release.
        std::lock_guard hold(bridge.pairing_record_lock);
        reset_companion_session(bridge);
        {
            std::lock_guard guard(bridge.connection_lock);
            // The id is moved, not just cleared: apply_helper_status ignores connected lines that
            // carry the forgotten id. If the link was "c7", a late status for "c7" changes
            // nothing, while one for "c8" is taken as a new connection. With no current id, the
            // one forgotten earlier is kept.
            if (bridge.connection.connection_id) bridge.connection.forgotten_connection_id = std::exchange(bridge.connection.connection_id, std::nullopt);
            bridge.connection.voice.reset();
            // Copied after the reset, so what is emitted later is the cleared voice state.
            voice = bridge.connection.voice;
        }
        reset_handshake_mismatch(bridge);
        auto loaded = companion_keys::run_companion_vault_task(companion_keys::vault_tasks::Load{});
        // A keychain failure ends the call here, with the session and connection already reset but
        // before the windows or the helper are told.
        if (!loaded) return std::unexpected(loaded.error());
        // A record of another phone stays in the keychain, though the session and the connection
        // have been reset either way.
        if (*loaded && (*loaded)->device_id == device_id) {
            auto removed = companion_keys::run_companion_vault_task(companion_keys::vault_tasks::Delete{});
            if (!removed) return std::unexpected("failed to clear companion pairing record: " + removed.error());
        }
    }
    // An attempt with this phone is cancelled; one with another phone (or
    // with none found yet) goes on and keeps its phase.
    if (attempt_running(bridge.ceremony.state()) && bridge.ceremony.candidate_device_id() == device_id)
        feed_pairing_event(app, ev::Cancel{true});
    // The state is read again because the cancel above may have ended the attempt. The status is
    // cleared when nothing runs, so another phone's attempt keeps showing its phase.
    if (!attempt_running(bridge.ceremony.state())) set_pairing_status(app, bridge, std::nullopt);
    emit_voice_transport(app, voice);
    if (app.events) app.events->emit("companion:connected", Json{{"connected", false}});
    reset_phone_capabilities(app, bridge);
    {
        std::lock_guard guard(bridge.paired_devices_lock);
        // Removes the phone at once instead of waiting for the helper's next paired_devices line,
        // which replaces the whole list.
        std::erase_if(bridge.helper_paired_devices, [&](const PairedDevice& device) { return device.id == device_id; });
    }
    release_sleep_guard(bridge);
    // The helper is told last. If it can't be reached the error is returned, but the phone is
    // already forgotten on this side. The line is built through Json so that quotes in the id are
    // escaped.
    auto sent = send_driver_command(bridge, DriverCommand{DriverCommand::Ensure{}});
    if (!sent) return sent;
    return send_driver_command(bridge, DriverCommand{DriverCommand::Line{Json{{"type", "forget"}, {"device_id", device_id}}.dump()}});
}

void register_companion_pairing_commands(commands::CommandTable& table)
{
    using namespace commands;
    table.bind("companion_start_pairing", Mode::Task, state<BleBridgeState>("state"), app_handle,
               [](BleBridgeState& bridge, AppHandle app) -> asio::awaitable<std::expected<void, std::string>> {
                   auto job = [&bridge, link = bridge_app_of(app)] { return start_pairing(link, bridge); };
                   co_return co_await runtime::run_blocking(std::move(job));
               });
    table.bind("companion_confirm_pairing", Mode::Task, app_handle, [](AppHandle app) -> asio::awaitable<std::expected<void, std::string>> {
        auto job = [link = bridge_app_of(app)] {
            // The result of the event is not passed on: the command answers with success even when
            // the ceremony refuses the confirmation. Cancelling works the same way.
            feed_pairing_event(link, ev::Confirm{}, "companion_confirm_pairing");
            return std::expected<void, std::string>{};
        };
        co_return co_await runtime::run_blocking(std::move(job));
    });
    table.bind("companion_cancel_pairing", Mode::Task, app_handle, [](AppHandle app) -> asio::awaitable<std::expected<void, std::string>> {
        auto job = [link = bridge_app_of(app)] {
            feed_pairing_event(link, ev::Cancel{true}, "companion_cancel_pairing");
            return std::expected<void, std::string>{};
        };
        co_return co_await runtime::run_blocking(std::move(job));
    });
    table.bind("companion_list_paired", Mode::Task, state<BleBridgeState>("state"),
               [](BleBridgeState&) -> asio::awaitable<std::expected<Json, std::string>> {
                   auto job = [] { return list_paired(); };
                   co_return co_await runtime::run_blocking(std::move(job));
               });
    table.bind("companion_forget", Mode::Task, arg<std::string>("deviceId"), state<BleBridgeState>("state"), app_handle,
               [](std::string device_id, BleBridgeState& bridge, AppHandle app) -> asio::awaitable<std::expected<void, std::string>> {
                   // The id is moved into the job, which then owns it, while the bridge is
                   // captured by reference.
                   auto job = [&bridge, link = bridge_app_of(app), device_id = std::move(device_id)] {
                       return forget_phone(link, bridge, device_id);
                   };
                   co_return co_await runtime::run_blocking(std::move(job));
               });
}

} // namespace corvane::ble_bridge
