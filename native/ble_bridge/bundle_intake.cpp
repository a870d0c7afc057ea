/*
 * Turns helper lines, phone commands and supervisor notices into PullerEvents and carries out what
 * the puller decides about them. The handlers installed at the bottom only parse and post, so
 * their callers never wait for the puller's work. send_puller_event checks the token, PullerIntake
 * queues the event, and its puller thread runs puller_step on one event after another. The
 * puller's state changes only under bridge.puller.lock, while the resulting actions are carried
 * out with that lock released. Failed sends are logged and not reported back to the puller.
 */
#include "ble_bridge/bundle_intake.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/event_sink.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "ble_bridge/ble_bridge_state.h"
#include "ble_bridge/bridge_clock.h"
#include "ble_bridge/bundle_disposition.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/landed_bundles.h"
#include "ble_bridge/supervisor.h"
#include "ble_protocol/command.h"
#include "ble_protocol/wire_text.h"
#include "ble_bridge/bundle_inbox.h"

namespace corvane::ble_bridge {

namespace {

using Json = nlohmann::json;
namespace ev = puller_events;
namespace act = puller_actions;
namespace bp = ble_protocol;

constexpr log::Target kPullerLog{"corvane_lib::ble_bridge::bundle"};

static_assert(kAudioModeLine.size() == 36);

// A text as a JSON string literal; bytes that are no UTF-8 are replaced.
std::string json_string(std::string_view text)
{
    // The indent of -1 keeps the literal on one line; the default error handler would throw on
    // bytes that are no UTF-8.
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whole seconds, cut off rather than rounded: 12.9 s gives 12.
std::uint64_t bridge_seconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(bridge_clock_now()).count());
}

// Points into the event, so the result is valid only while the event stays in place. Null means
// the event carries no token and skips the token check; a new event type with a token has to be
// added here, or it would skip the check too.
const std::string* event_token(const PullerEvent& event)
{
    if (auto* e = std::get_if<ev::Announce>(&event)) return &e->token;
    if (auto* e = std::get_if<ev::Chunk>(&event)) return &e->token;
    if (auto* e = std::get_if<ev::Abort>(&event)) return &e->token;
    return nullptr;
}

// Runs with bridge.puller.lock held. On false, initialised stays unset, so the current event is
// lost and the next one, a tick at the latest, tries again and logs the error again.
bool initialise_puller(const BridgeApp& app, BleBridgeState& bridge)
{
    BundlePuller& puller = bridge.puller;
    auto data_dir = app_data_dir_opt();
    if (!data_dir) {
        kPullerLog.error("bundle: no app-data dir; puller disabled");
        return false;
    }
    // The pairing record is read where the handshake reads it.
    puller.workspace = BundleWorkspace{*data_dir, bridge.session_vault, {}};
    puller.queue.clear();
    puller.active.reset();
    puller.paused = false;
    app::StateRegistry* states = app.states;
    // The lambda outlives this call, so it captures the registry pointer by value and not the app
    // reference. The registry has to outlive the puller.
    puller.disposition = [states](std::string_view token, std::string_view sha) {
        return bundle_disposition(*states, token, sha);
    };
    puller.initialised = true;
    return true;
}

void send_helper_line(BleBridgeState& bridge, std::string line)
{
    if (auto sent = send_driver_command(bridge, DriverCommand{DriverCommand::Line{std::move(line)}}); !sent)
        kPullerLog.error("bundle: helper send failed: {}", sent.error());
}

void send_bundle_message(BleBridgeState& bridge, const PullerAction& action)
{
    if (auto sent = send_session_message(bridge, "send_bundle", encode_send_bundle_payload(action)); !sent)
        kPullerLog.warn(
            "bundle: no established session — bundle message dropped; the next announce re-drives the puller ({})",
            sent.error());
}

void emit(const BridgeApp& app, std::string_view name, Json payload)
{
    if (app.events) app.events->emit(name, payload);
}

// The sends first, in order, then the events and the log lines.
void carry_out(const BridgeApp& app, BleBridgeState& bridge, const std::vector<PullerAction>& actions)
{
    for (const auto& action : actions) {
        if (auto* mode = std::get_if<act::BundleMode>(&action)) send_helper_line(bridge, bundle_mode_line(mode->token, mode->member_id));
        else if (std::holds_alternative<act::AudioMode>(action)) send_helper_line(bridge, std::string(kAudioModeLine));
        else if (std::holds_alternative<act::Request>(action) || std::holds_alternative<act::Stop>(action) ||
                 std::holds_alternative<act::Ack>(action))
            send_bundle_message(bridge, action);
    }
    // The second pass starts when every send has been tried: for the actions Landed, Ack the ack
    // goes out before the landed event is emitted.
    for (const auto& action : actions) {
        if (auto* landed = std::get_if<act::Landed>(&action)) emit(app, "companion:bundle_landed", {{"token", landed->token}});
        else if (auto* gone = std::get_if<act::Superseded>(&action))
            emit(app, "companion:bundle-superseded", {{"token", gone->token}});
        else if (auto* invalid = std::get_if<act::EnvelopeInvalid>(&action)) {
            kPullerLog.error("bundle: envelope invalid ({}): {}", invalid->token, invalid->reason);
            emit(app, "companion:bundle-envelope-invalid", {{"token", invalid->token}, {"reason", invalid->reason}});
        } else if (auto* refused = std::get_if<act::Refused>(&action)) {
            kPullerLog.warn("bundle: refused {}: {}", refused->token, refused->reason);
            emit(app, "companion:bundle-refused", {{"token", refused->token}, {"reason", refused->reason}});
        } else if (auto* line = std::get_if<act::Log>(&action))
            kPullerLog.warn("bundle: {}", line->text);
    }
}

// A missing or non-string field becomes an empty text instead of an exception. An empty token is
// below the 8-byte minimum, so send_puller_event drops such a line.
std::string text_or_empty(const Json& line, const char* key)
{
    auto at = line.find(key);
    return at != line.end() && at->is_string() ? at->get<std::string>() : std::string();
}

// Only a non-negative integer counts: 4096 is taken, while -1, 4096.0 and "4096" all give 0.
std::uint64_t offset_or_zero(const Json& line, const char* key)
{
    auto at = line.find(key);
    return at != line.end() && at->is_number_unsigned() ? at->get<std::uint64_t>() : 0;
}

void on_chunk_line(const BridgeApp& app, const Json& line)
{
    ev::Chunk chunk;
    chunk.token = text_or_empty(line, "token");
    chunk.member_id = text_or_empty(line, "member_id");
    chunk.offset = offset_or_zero(line, "offset");
    auto data = bp::decode_base64_canonical(text_or_empty(line, "data"));
    // A chunk that does not decode is dropped whole; no event reaches the puller for it.
    if (!data) {
        kPullerLog.warn("bundle chunk base64 decode failed: {}", data.error());
        return;
    }
    chunk.data = std::move(*data);
    if (auto gatt = line.find("gatt_ms"); gatt != line.end() && gatt->is_number_unsigned())
        kPullerLog.debug("[bundle_timing] token={} member={} offset={} bytes={} gatt={}", chunk.token, chunk.member_id,
                         chunk.offset, chunk.data.size(), gatt->get<std::uint64_t>());
    send_puller_event(app, std::move(chunk));
}

void on_abort_line(const BridgeApp& app, const Json& line)
{
    // The event carries the fixed reason "io_error" whatever the helper reported; the helper's own
    // reason goes only to the log.
    ev::Abort abort{text_or_empty(line, "token"), text_or_empty(line, "member_id"), "io_error"};
    kPullerLog.warn("bundle abort token={} member={} reason={}", abort.token, abort.member_id,
                    text_or_empty(line, "reason"));
    send_puller_event(app, std::move(abort));
}

void on_phone_bundle_command(const BridgeApp& app, const bp::Command& command)
{
    if (auto* available = std::get_if<bp::commands::BundleAvailable>(&command.body))
        return send_puller_event(app, ev::Announce{available->token, available->manifest_sha256,
                                                   available->total_bytes, available->manifest_size});
    // Unlike a helper abort, the phone's reason is passed on by name. The code indexes the name
    // table, so the table has to follow the enumerator values from 0. Other commands are ignored.
    if (auto* error = std::get_if<bp::commands::BundleError>(&command.body))
        send_puller_event(app, ev::Abort{error->token, error->member_id,
                                         std::string(bp::EnumNames<bp::BundleErrorReason>::names[static_cast<int>(error->code)])});
}

PullerEvent event_of(PullerNotice notice)
{
    switch (notice.kind) {
    case PullerNotice::Kind::Reset: return ev::Reset{};
    case PullerNotice::Kind::Pause: return ev::Pause{notice.paused};
    // Leaves the switch for the return below, which uses the seconds of the notice and not the
    // bridge clock.
    case PullerNotice::Kind::Tick: break;
    }
    return ev::Tick{notice.seconds};
}

} // namespace

// The order matters. ending_ goes first, so the puller thread quits after the event in hand
// instead of working through the queue. The ticker is joined before tx_ is reset because it holds
// a sender of its own; with both gone, recv returns without an item and the puller thread can be
// joined. Both joins must finish before the members and the bridge state the threads use are
// destroyed.
PullerIntake::~PullerIntake()
{
    ending_ = true;
    {
        std::lock_guard guard(stop_lock_);
        // Set under stop_lock_, so the change cannot fall between the ticker's check of the flag
        // and its wait, where the notification would be missed.
        stopping_ = true;
    }
    stop_changed_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    {
        std::lock_guard guard(lock_);
        tx_.reset();
    }
    if (puller_.joinable()) puller_.join();
}

void PullerIntake::run_ticker(sidecar::Sender<PullerEvent> tx)
{
    std::unique_lock guard(stop_lock_);
    // wait_for returns false when the period runs out, which sends a tick, and true once stopping_
    // is set, which ends the loop without waiting out the period. The first tick comes one period
    // after the start. A failed send also ends the ticker.
    while (!stop_changed_.wait_for(guard, kPullerTickPeriod, [this] { return stopping_; }))
        if (!tx.send(ev::Tick{bridge_seconds()})) return;
}

void PullerIntake::post(const BridgeApp& app, BleBridgeState& bridge, PullerEvent event)
{
    std::lock_guard guard(lock_);
    // An empty tx_ means the threads have not been started. Checking and filling it under lock_
    // makes simultaneous first posts start only one pair.
    if (!tx_) {
        auto [tx, rx] = sidecar::make_channel<PullerEvent>();
        // app is copied because the caller's reference may not last as long as the thread; bridge
        // stays a reference, which holds because the destructor joins this thread.
        puller_ = std::thread([this, app, &bridge, rx = std::move(rx)]() mutable {
            while (true) {
                auto next = rx.recv();
                if (!next.item || ending_) return;
                puller_step(app, bridge, *next.item);
            }
        });
        ticker_ = std::thread([this, ticking = sidecar::Sender<PullerEvent>(tx)]() mutable { run_ticker(std::move(ticking)); });
        tx_.emplace(std::move(tx));
    }
    tx_->send(std::move(event));
}

void send_puller_event(const BridgeApp& app, PullerEvent event)
{
    // Reset, Pause and Tick have no token and pass. A token such as "Ab12cd34" is refused for its
    // capital letter. quoted_form escapes line breaks, so a hostile token cannot start a log line
    // of its own.
    if (const std::string* token = event_token(event); token && !validate_bundle_token(*token)) {
        kPullerLog.warn("SECURITY: dropping bundle event with unsafe token {}", quoted_form(*token));
        return;
    }
    auto bridge = app.states ? app.states->try_get<BleBridgeState>() : nullptr;
    if (!bridge) return;
    bridge->puller_intake.post(app, *bridge, std::move(event));
}

void puller_step(const BridgeApp& app, BleBridgeState& bridge, const PullerEvent& event)
{
    std::vector<PullerAction> actions;
    {
        std::lock_guard guard(bridge.puller.lock);
        if (!bridge.puller.initialised && !initialise_puller(app, bridge)) return;
        // The actions are collected by value, so carry_out can run after the guard is gone and
        // slow sends do not hold up others who need the lock.
        actions = puller_handle(bridge.puller, event, bridge_seconds());
    }
    carry_out(app, bridge, actions);
}

// Written by hand because a Json object would sort its keys. json_string brings its own quotes, so
// the placeholders have none: token abcd1234, member m1 and offset 4096 give
// {"kind":"request","token":"abcd1234","member_id":"m1","offset":4096}. An action other than these
// three gives an empty string; carry_out never passes one.
std::string encode_send_bundle_payload(const PullerAction& action)
{
    if (auto* request = std::get_if<act::Request>(&action))
        return fmt::format(R"({{"kind":"request","token":{},"member_id":{},"offset":{}}})", json_string(request->token),
                           json_string(request->member_id), request->offset);
    if (auto* ack = std::get_if<act::Ack>(&action))
        return fmt::format(R"({{"kind":"ack","token":{},"manifest_sha256":{}}})", json_string(ack->token),
                           json_string(ack->manifest_sha256));
    if (auto* stop = std::get_if<act::Stop>(&action))
        return fmt::format(R"({{"kind":"stop","token":{}}})", json_string(stop->token));
    return {};
}

std::string bundle_mode_line(std::string_view token, std::string_view member_id)
{
    return fmt::format(R"({{"type":"l2cap_mode","mode":"bundle","token":{},"member_id":{}}})", json_string(token),
                       json_string(member_id));
}

// The handlers capture nothing and get the app with each call, so they hold no pointer that could
// go stale. Installing again replaces the earlier handlers.
void install_bundle_puller_seams(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.seams_lock);
    bridge.seams.line_handlers["l2cap_bundle_chunk"] = [](const BridgeApp& app, std::uint64_t, const Json& line,
                                                          std::size_t) { on_chunk_line(app, line); };
    bridge.seams.line_handlers["l2cap_bundle_abort"] = [](const BridgeApp& app, std::uint64_t, const Json& line,
                                                          std::size_t) { on_abort_line(app, line); };
    bridge.seams.bundle_command = [](const BridgeApp& app, const bp::Command& command) {
        on_phone_bundle_command(app, command);
    };
    bridge.seams.puller_notice = [](const BridgeApp& app, PullerNotice notice) { send_puller_event(app, event_of(notice)); };
}

} // namespace corvane::ble_bridge
