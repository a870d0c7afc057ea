#include "app/exit_protocol.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "base/async_runtime.h"
#include "app/keep_awake.h"
#include "base/event_sink.h"
#include "app/exit_requests.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "audio/dictation_files.h"
#include "audio/voice_engine.h"
#include "audio/transcription.h"
#include "ble_bridge/ble_bridge_state.h"
#include "ble_bridge/supervisor.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "db/db_state.h"
#include "inference/engine_supervisor.h"
#include "sidecar/sidecar_process_state.h"

namespace corvane::app {
namespace {

constexpr log::Target kExitLog{"corvane_lib::app_exit"};

void end_application(StateRegistry& states, int status)
{
    if (auto exits = states.try_get<ExitRequests>()) exits->request_exit(status);
}

asio::awaitable<void> exit_answer_timeout(commands::AppHandle app, std::uint64_t request, ExitProtocol& exits)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(exits.answer_wait);
    co_await timer.async_wait(asio::use_awaitable);
    if (exits.ack_seq.load() >= request) co_return; // the page has taken over
    // A page that answers late may have a save on its way: the exit waits for
    // the calls it started, within a bound, so that nothing half-written is
    // cut off.
    const auto deadline = std::chrono::steady_clock::now() + exits.in_flight_wait;
    while (commands::calls_in_flight() > 0 && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
    }
    // The page acknowledged while its save finished: it decides from here.
    if (exits.ack_seq.load() >= request) co_return;
    kExitLog.warn("[app_exit] the window did not answer the exit request; quitting");
    end_application(app.states, 0);
}

} // namespace

ExitProtocol& exit_protocol()
{
    static ExitProtocol exits;
    return exits;
}

void request_window_exit(const commands::AppHandle& app, ExitProtocol& exits)
{
    if (!app.states.try_get<db::DbState>()) {
        // Nothing the page could lose: the databases never opened.
        end_application(app.states, 0);
        return;
    }
    const std::uint64_t request = exits.request_seq.fetch_add(1) + 1;
    try {
        app.events.emit("app-exit-requested", nullptr);
    } catch (const std::exception& error) {
        kExitLog.error("failed to forward app exit request: {}", error.what());
    }
    asio::co_spawn(runtime::async_executor(), exit_answer_timeout(app, request, exits), asio::detached);
}

void ack_exit_request(ExitProtocol& exits)
{
    std::uint64_t acked = exits.ack_seq.load();
    const std::uint64_t requested = exits.request_seq.load();
    while (acked < requested && !exits.ack_seq.compare_exchange_weak(acked, requested)) {
    }
}

asio::awaitable<void> run_exit_sequence(commands::AppHandle app, bool install, bool restart, ExitProtocol& exits)
{
    if (exits.in_progress.exchange(true)) {
        kExitLog.info("[app_exit] exit already in progress; ignoring a second request");
        co_return;
    }
    if (install) {
        auto bundle = exits.updates.find_app_bundle();
        if (!bundle) {
            kExitLog.info("[app_exit] not an installed copy; the update stays uninstalled");
        } else {
            std::optional<updates::DownloadedUpdate> taken;
            if (auto pending = app.states.try_get<updates::PendingUpdate>()) {
                std::lock_guard lock(pending->lock);
                taken = std::exchange(pending->downloaded, std::nullopt);
            }
            if (taken && exits.updates.needs_copy_to_applications(*bundle)) {
                // Installing here is impossible, but the download is still
                // good: it stays for the copy the next start offers to make.
                const std::string version = taken->update.version;
                if (auto pending = app.states.try_get<updates::PendingUpdate>()) {
                    std::lock_guard lock(pending->lock);
                    if (!pending->downloaded) pending->downloaded = std::move(taken);
                }
                taken.reset();
                kExitLog.warn("[app_exit] update {} is kept, not installed: this copy must first move to the Applications "
                          "folder in your home folder; the next start offers that copy",
                          version);
                if (auto recorded = exits.updates.record_update_waiting(version); !recorded)
                    kExitLog.error("[app_exit] could not record the waiting update {}: {}", version, recorded.error());
            }
            if (taken) {
                exit_cleanup(app.states, exits);
                // The work holds only pointers: GCC 12 destroys a temporary
                // of a co_await expression twice, and a copy of the installer
                // in it (with the texts it captured) would be freed twice.
                const auto* installer = &exits.updates.install;
                std::expected<void, std::string> installed;
                try {
                    installed = co_await runtime::run_blocking([installer, &taken] { return (*installer)(*taken); });
                } catch (const std::exception& error) {
                    installed = std::unexpected(std::string(error.what()));
                }
                if (installed) kExitLog.info("[app_exit] installed update {}", taken->update.version);
                else kExitLog.error("[app_exit] installing update {} failed: {}", taken->update.version, installed.error());
            }
        }
    }
    exits.in_progress.store(false);
    if (restart) {
        if (auto requests = app.states.try_get<ExitRequests>()) requests->request_restart();
    } else {
        end_application(app.states, 0);
    }
}

void exit_cleanup(StateRegistry& states, ExitProtocol& exits)
{
    if (exits.cleanup_done.exchange(true)) return;
    // One lock at a time: the engine's, then the bridge's.
    if (auto sidecar = states.try_get<sidecar::SidecarProcessState>()) inference::engine_exit_cleanup(*sidecar);
    // Posted without waiting: the supervisor kills the helper and ends.
    if (auto bridge = states.try_get<ble_bridge::BleBridgeState>()) {
        (void)ble_bridge::send_driver_command(*bridge, ble_bridge::DriverCommand{ble_bridge::DriverCommand::Shutdown{}});
        ble_bridge::release_sleep_guard(*bridge);
    }
    // The voice engine is asked to shut down and killed when it has not
    // exited within the bounded wait; none is started after this.
    if (auto voice = states.try_get<audio::VoiceSidecarState>()) audio::shutdown_voice_engine(*voice);
    // A transcription still running would otherwise outlive the window
    // that waits for it: its engine is stopped (it ends as cancelled).
    if (auto transcription = states.try_get<audio::AudioSidecarState>()) audio::cancel_transcription(*transcription);
    audio::remove_leftover_dictation_files();
    // The desktop drops a departed application's inhibitors by itself only
    // once its bus connection closes; give them back while still connected.
    if (auto awake = states.try_get<KeepAwakeState>()) release_all_keep_awake(*awake);
}

void register_exit_commands(commands::CommandTable& table)
{
    using commands::Mode;
    table.bind("ack_exit_request", Mode::Thread, [] { ack_exit_request(); });
    table.bind("request_app_exit", Mode::Thread, commands::app_handle,
               [](commands::AppHandle app) { request_window_exit(app); });
    table.bind("quit_app", Mode::Task, commands::arg<bool>("install"), commands::app_handle,
               [](bool install, commands::AppHandle app) -> asio::awaitable<std::monostate> {
                   co_await run_exit_sequence(app, install, false);
                   co_return std::monostate{};
               });
    table.bind("restart_app", Mode::Task, commands::arg<bool>("install"), commands::app_handle,
               [](bool install, commands::AppHandle app) -> asio::awaitable<std::monostate> {
                   co_await run_exit_sequence(app, install, true);
                   co_return std::monostate{};
               });
}

} // namespace corvane::app
