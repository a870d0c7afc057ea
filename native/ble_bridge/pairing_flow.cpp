/*
 * Each input becomes one ceremony step, and the effects that step returns are worked off from a
 * queue until it is empty. feed_pairing_event takes the step, run_pairing_effects carries out the
 * answers, and a persist effect steps the ceremony again and puts the new effects behind those
 * still waiting. The timer closes the circle: when it runs out, it feeds a Timeout event through
 * the same entry. The ceremony, the pairing status and the timer's cancel function are shared
 * through BleBridgeState; the cancel function is swapped under pairing_timer_lock but called
 * outside it.
 */
#include "ble_bridge/pairing_flow.h"

#include <deque>
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/steady_timer.hpp>

#include "base/async_runtime.h"
#include "base/event_sink.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "ble_bridge/supervisor.h"
#include "companion_keys/credential_lane.h"
#include "companion_keys/pairing_record.h"
#include "pairing_ceremony/pair_msg.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;
namespace pc = pairing_ceremony;
namespace fx = pc::effects;
namespace ev = pc::events;

constexpr log::Target kPairingLog{"corvane_lib::ble_bridge::pairing"};

// Adds to the phase name only the members its alternative carries. A Failed phase gives its reason
// but not failed_detail, which goes to the log in run_pairing_effects.
Json pairing_phase_json(const pc::PairingPhase& phase)
{
    Json out = Json::object();
    out["phase"] = pc::phase_name(phase);
    std::visit(
        [&out](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            // These tests are settled at compile time for the alternative being visited, so p.code
            // is compiled only for Code, the one place that needs it.
            if constexpr (std::is_same_v<P, pc::phases::Code>) out["code"] = p.code;
            if constexpr (std::is_same_v<P, pc::phases::Paired> || std::is_same_v<P, pc::phases::Committed>)
                out["deviceName"] = p.device_name;
            if constexpr (std::is_same_v<P, pc::phases::Failed>) out["reason"] = p.reason;
        },
        phase);
    return out;
}

void send_pairing_line(BleBridgeState& bridge, std::string line)
{
    // A failed send is logged and not reported back, so the effects that follow still run.
    auto sent = send_driver_command(bridge, DriverCommand{DriverCommand::Line{std::move(line)}});
    if (!sent) kPairingLog.error("pairing: helper send failed: {}", sent.error());
}

void send_pair_message(BleBridgeState& bridge, const pc::PairMsg& message)
{
    auto line = pc::encode_pair_msg(message);
    if (!line) {
        kPairingLog.error("pairing: failed to build pair_msg: {}", line.error());
        return;
    }
    send_pairing_line(bridge, std::move(*line));
}

// Saves the new pairing; then the phone gets its acknowledgement and the
// helper is pinned to it and leaves pairing mode. The ceremony hears how
// the save went and answers the effects that follow.
std::vector<pc::PairingEffect> persist_pairing_record(const BridgeApp& app, BleBridgeState& bridge, fx::PersistRecord& effect)
{
    // The device id and name are needed again below for the pin line, so the effect must still
    // hold them after this call.
    companion_keys::PairingRecord record =
        companion_keys::new_pairing_record(effect.k_pair, effect.pairing_id, effect.device_id, effect.device_name);
    // The pairing lock is held until the status says "committed": the phone
    // answers the acknowledgement with its first hello, and the handshake's
    // confirmation must find the new status, never the one before it.
    std::lock_guard hold(bridge.pairing_record_lock);
    auto saved = companion_keys::run_companion_vault_task(companion_keys::vault_tasks::Save{std::move(record)});
    if (!saved) {
        kPairingLog.error("pairing: keyring save failed: {}", saved.error());
        // The step itself runs while the lock is held; the effects it returns are carried out by
        // run_pairing_effects after this function has returned and let the lock go.
        return pc::pairing_ceremony_step(bridge.ceremony, bridge.pairing_status, ev::PersistFailed{});
    }
    send_pair_message(bridge, pc::pair_commit_ack(effect.ack_mac));
    // Nothing is sent to the phone or the helper before the save has succeeded. The pin line goes
    // ahead of the cancel line, so the helper is told its phone before it is told to leave pairing
    // mode.
    send_pairing_line(bridge, build_set_pin_line(PairedDevice{effect.device_id, effect.device_name}));
    send_pairing_line(bridge, std::string(pc::kCancelPairingLine));
    reset_companion_session(bridge);
    // A saved pairing is not yet a connection: the session was just reset, so the windows are told
    // false here.
    if (app.events) app.events->emit("companion:connected", Json{{"connected", false}});
    return pc::pairing_ceremony_step(bridge.ceremony, bridge.pairing_status, ev::Persisted{});
}

void run_pairing_effects(const BridgeApp& app, BleBridgeState& bridge, std::vector<pc::PairingEffect> first)
{
    std::deque<pc::PairingEffect> queue(std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()));
    while (!queue.empty()) {
        // Moved out before the pop, because pop_front destroys the element and a persist effect
        // later adds to the same queue.
        pc::PairingEffect effect = std::move(queue.front());
        queue.pop_front();
        // Effects that stand for a message to the phone are recognised first; the branches below
        // handle those for which pair_msg_of gives nothing.
        if (auto message = pc::pair_msg_of(effect)) {
            send_pair_message(bridge, *message);
        } else if (std::holds_alternative<fx::CancelPairingLine>(effect)) {
            send_pairing_line(bridge, std::string(pc::kCancelPairingLine));
        } else if (std::holds_alternative<fx::StartPairingLine>(effect)) {
            send_pairing_line(bridge, std::string(pc::kStartPairingLine));
        } else if (auto* status = std::get_if<fx::SetStatus>(&effect)) {
            // The detail is logged before the check for a newer status, so it is kept even when
            // the windows are not sent this phase.
            if (auto* failed = std::get_if<pc::phases::Failed>(&status->phase); failed && failed->failed_detail)
                kPairingLog.warn("pairing failed: reason={} detail={}", failed->reason, *failed->failed_detail);
            // A status that a later change has already replaced is not sent,
            // so the windows never see an older phase after a newer one.
            pc::PairingStatus shown = bridge.pairing_status.snapshot();
            // The snapshot is sent rather than the effect's phase, so revision and time belong to
            // the phase shown.
            if (shown.phase && *shown.phase == status->phase) emit_pairing_status(app, shown);
        } else if (auto* persist = std::get_if<fx::PersistRecord>(&effect)) {
            // Follow-ups go to the back of the queue. With persist and X waiting and the save
            // answering Y, the order is persist, X, Y.
            for (auto& next : persist_pairing_record(app, bridge, *persist)) queue.push_back(std::move(next));
        }
    }
}

} // namespace

Json pairing_status_payload(const pc::PairingStatus& status)
{
    Json out = Json::object();
    out["revision"] = status.revision;
    out["changed_at_ms"] = status.changed_at_ms;
    // The member is present even without a phase, as null, so a reader can tell a cleared phase by
    // its value.
    out["phase"] = status.phase ? pairing_phase_json(*status.phase) : Json(nullptr);
    return out;
}

Json pairing_status_for_status_command(const pc::PairingStatus& status)
{
    // Works on a copy, so hiding a failure here leaves the stored status as it is. A failure with
    // reason "timeout" at revision 7 is reported with revision 7 and a null phase.
    pc::PairingStatus shown = status;
    if (shown.phase) {
        auto* failed = std::get_if<pc::phases::Failed>(&*shown.phase);
        // The pointer looks into shown.phase and must not be read after this reset.
        if (failed && failed->reason != "cancelled") shown.phase.reset();
    }
    return pairing_status_payload(shown);
}

void emit_pairing_status(const BridgeApp& app, const pc::PairingStatus& status)
{
    if (app.events) app.events->emit("companion:pairing", pairing_status_payload(status));
}

bool feed_pairing_event(const BridgeApp& app, const pc::PairingEvent& event, std::optional<std::string_view> label)
{
    // The shared pointer keeps the state alive until the effects have run, which matters for a
    // timer's event that arrives long after the attempt began.
    std::shared_ptr<BleBridgeState> bridge = app.states ? app.states->try_get<BleBridgeState>() : nullptr;
    if (!bridge) {
        kPairingLog.error("pairing: BleBridgeState unavailable");
        return false;
    }
    std::vector<pc::PairingEffect> effects = pc::pairing_ceremony_step(bridge->ceremony, bridge->pairing_status, event);
    // No effects means that the ceremony refused the event; nothing is carried out and the timer
    // keeps running.
    if (effects.empty()) {
        if (label) kPairingLog.warn("{}: event rejected — ceremony not in an accepting state — ignored", *label);
        return false;
    }
    run_pairing_effects(app, *bridge, std::move(effects));
    // Asked only after the effects have run, since a persist effect steps the ceremony again and
    // may be what ends it.
    if (bridge->ceremony.ended()) abort_pairing_timer(*bridge);
    return true;
}

void set_pairing_status(const BridgeApp& app, BleBridgeState& bridge, std::optional<pc::PairingPhase> phase,
                        std::optional<std::uint64_t> expected_revision)
{
    // Gives nothing when the status has moved past the expected revision; then no event goes out
    // either.
    auto changed = bridge.pairing_status.set_unless_moved(std::move(phase), pc::unix_now_ms(), expected_revision);
    if (changed) emit_pairing_status(app, *changed);
}

void arm_pairing_timer(const BridgeApp& app, BleBridgeState& bridge)
{
    auto timer = std::make_shared<asio::steady_timer>(runtime::async_executor(), kPairingWindow);
    std::function<void()> previous;
    {
        std::lock_guard guard(bridge.pairing_timer_lock);
        // The stored function shares ownership of the timer, so it can still be cancelled after
        // this function returns.
        previous = std::exchange(bridge.pairing_timer, [timer] { timer->cancel(); });
    }
    // Called after the lock is released, so cancelling never runs under pairing_timer_lock. The
    // old wait then ends with an error and feeds no Timeout.
    if (previous) previous();
    // The handler outlives this call, so it keeps its own copy of app and its own share of the
    // timer.
    timer->async_wait([app, timer](const std::error_code& error) {
        if (error) return; // aborted: the attempt ended, or a new one began
        // A timeout during a save waits for the keychain: not on an async worker.
        runtime::post_blocking([app] { feed_pairing_event(app, ev::Timeout{}); });
    });
}

void abort_pairing_timer(BleBridgeState& bridge)
{
    std::function<void()> cancel;
    {
        std::lock_guard guard(bridge.pairing_timer_lock);
        // Taking the function out leaves the slot empty, so a second abort finds nothing to
        // cancel.
        cancel = std::exchange(bridge.pairing_timer, nullptr);
    }
    if (cancel) cancel();
}

} // namespace corvane::ble_bridge
