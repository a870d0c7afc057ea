/*
 * Turns the phone's handshake into an established session and carries sealed traffic both ways.
 * The handler that install_session_seams sets up opens each inbound command; a hello stores a
 * pending handshake, and a matching hello_confirm turns that into keys, an epoch and fresh
 * counters in bridge.session, guarded by session_lock. After that the live session is resent, the
 * pairing record is confirmed and the connection is announced, in that order. Outgoing messages go
 * through seal_session_frame, which refuses until the session is established. Work on the stored
 * pairing record runs under pairing_record_lock, which is taken before the session locks.
 */
#include "ble_bridge/companion_session.h"

#include <algorithm>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/event_sink.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "ble_bridge/observer_role.h"
#include "ble_bridge/pairing_flow.h"
#include "ble_bridge/supervisor.h"
#include "ble_protocol/wire_text.h"
#include "pairing_ceremony/pair_msg.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;
namespace bp = ble_protocol;
namespace cmds = ble_protocol::commands;
namespace ck = companion_keys;

constexpr log::Target kSessionLog{"corvane_lib::ble_bridge::session"};
// Compared with the error text of send_driver_command in seal_session_frame, so it must stay equal
// to the wording used there; with any other text the failure counts as a closed channel.
constexpr std::string_view kDriverMissingText = "BLE driver not running";
// Written into each sealed frame and required of each opened one; a frame with another plane value
// is dropped even if its key fits.
constexpr std::uint8_t kSessionPlane = 1;
// What the phone learns when no live session is open and none ended.
constexpr std::string_view kSessionAbsentState = R"({"session_absent":true,"state":"ended","v":2})";

// A session_vault set on the bridge takes the place of the real vault. Both keep the same
// contract: an error when the task fails, an empty result when there is no record.
std::expected<ck::VaultResult, std::string> session_vault_task(BleBridgeState& bridge, ck::VaultTask task)
{
    if (bridge.session_vault) return bridge.session_vault(std::move(task));
    return ck::run_companion_vault_task(std::move(task));
}

// The commands accepted without a seal. Adding a type here lets it in as plaintext at any time,
// and the inbound handler then sends it to the pairing handler instead of the checkout or phone
// handlers.
bool exchanged_before_session(const bp::CommandBody& body)
{
    return std::holds_alternative<cmds::Hello>(body) || std::holds_alternative<cmds::PairResponse>(body) ||
           std::holds_alternative<cmds::PairCommit>(body) || std::holds_alternative<cmds::PairCancel>(body) ||
           std::holds_alternative<cmds::HelloConfirm>(body);
}

// Counts hellos that name another pairing id and reports Incomplete once, on the third. With
// counts 1 and 2 nothing happens, 3 sets reported, and later ones stay silent until
// reset_handshake_mismatch. The status is set after the mismatch lock is released.
void count_mismatching_hello(const BridgeApp& app, BleBridgeState& bridge, std::uint64_t noted_revision)
{
    bool report = false;
    {
        std::lock_guard guard(bridge.handshake_mismatch_lock);
        auto& mismatch = bridge.handshake_mismatch;
        // Stops at 255 so that the count cannot wrap back below the threshold.
        if (mismatch.count < 255) ++mismatch.count;
        if (mismatch.count >= 3 && !mismatch.reported) {
            mismatch.reported = true;
            report = true;
        }
    }
    if (report) set_pairing_status(app, bridge, pairing_ceremony::phases::Incomplete{}, noted_revision);
}

// The live session as it stood: the messages that bring a reconnected phone
// back to the desktop's picture, in the order they must arrive.
std::vector<std::pair<std::string, std::string>> resend_list(BleBridgeState& bridge)
{
    std::vector<std::pair<std::string, std::string>> list;
    auto open = bridge.open_session_payload.get();
    // With no open session a single update_state tells the phone so: the stored end payload if
    // there is one, else the fixed absent state.
    if (!open) {
        auto ended = bridge.remote_end_payload.get();
        list.emplace_back("update_state", ended ? *ended : std::string(kSessionAbsentState));
        return list;
    }
    list.emplace_back("open_session", apply_observer_role_override(*open));
    if (auto last = bridge.last_state_payload.get()) list.emplace_back("update_state", *last);
    if (auto queued = bridge.queued_state_payload.get()) list.emplace_back("update_state_queued", *queued);
    return list;
}

// Stops at the first failed send, so the phone never gets a state without the open_session that
// should precede it. Each send takes session_lock itself, so the caller must not hold it.
void resend_live_session(BleBridgeState& bridge)
{
    auto list = resend_list(bridge);
    for (const auto& [type, payload] : list) {
        if (auto sent = send_session_message(bridge, type, payload); !sent) {
            kSessionLog.error("reconnect resend: {} — dropping remaining resend message(s)", sent.error());
            return;
        }
    }
    kSessionLog.info("phone reconnected — resent {} message(s)", list.size());
}

// A first session with a new pairing confirms it in the keychain and the
// pairing screen learns the phone is paired.
void promote_pairing(const BridgeApp& app, BleBridgeState& bridge, std::uint64_t noted_revision)
{
    // The record is loaded afresh under the lock, because on_hello has saved a new epoch in it;
    // saving an older copy would bring the old epoch back.
    std::lock_guard hold(bridge.pairing_record_lock);
    auto loaded = session_vault_task(bridge, ck::vault_tasks::Load{});
    if (!loaded) {
        kSessionLog.error("handshake: pairing record unreadable at promotion: {}", loaded.error());
        return;
    }
    // No record, or one confirmed earlier, ends here, so an ordinary reconnect neither writes to
    // the vault nor changes the pairing status.
    if (!*loaded || (*loaded)->confirmed) return;
    ck::PairingRecord record = **loaded;
    record.confirmed = true;
    // Copied before the record is moved into the save, since the status needs the name afterwards.
    // Paired is set only once the confirmation is stored.
    std::string device_name = record.device_name;
    if (auto saved = session_vault_task(bridge, ck::vault_tasks::Save{std::move(record)}); !saved) {
        kSessionLog.error("handshake: pairing confirmation persist failed: {}", saved.error());
        return;
    }
    set_pairing_status(app, bridge, pairing_ceremony::phases::Paired{std::move(device_name)}, noted_revision);
}

} // namespace

SealOutcome seal_session_frame(BleBridgeState& bridge, std::string_view type, bp::ByteView payload)
{
    std::lock_guard guard(bridge.session_lock);
    auto& session = bridge.session;
    if (!session.established) return SealOutcome::NoSession;
    const std::uint64_t seq = session.next_send_seq++;
    bp::Bytes frame = bp::seal_frame(session.key_d2p, kSessionPlane, session.epoch, seq, payload);
    // The type goes through the JSON writer for quoting and escaping, so update_state arrives with
    // its quotes already on; base64 text needs no escaping and is placed between literal quotes.
    std::string line = fmt::format(R"({{"type":{},"payload_b64":"{}"}})", Json(std::string(type)).dump(),
                                   bp::encode_base64(frame.data(), frame.size()));
    auto sent = send_driver_command(bridge, DriverCommand{DriverCommand::Line{std::move(line)}});
    if (sent) return SealOutcome::Sent;
    return sent.error() == kDriverMissingText ? SealOutcome::HelperNotRunning : SealOutcome::HelperChannelClosed;
}

std::expected<void, std::string> send_session_message(BleBridgeState& bridge, std::string_view type,
                                                      std::string_view payload)
{
    switch (seal_session_frame(bridge, type, bp::bytes_of(payload))) {
    case SealOutcome::Sent: return {};
    case SealOutcome::NoSession: return std::unexpected(std::string(kNoSessionText));
    case SealOutcome::HelperNotRunning: return std::unexpected(std::string(kDriverMissingText));
    case SealOutcome::HelperChannelClosed: break;
    }
    return std::unexpected(std::string("Failed to send driver command: channel closed"));
}

std::optional<InboundCommand> open_inbound_command(BleBridgeState& bridge, bp::ByteView bytes)
{
    // Tried as plaintext first. A plaintext command of any other kind falls through and has to
    // open as a sealed frame like everything else.
    if (auto plain = bp::parse_command(bytes); plain && exchanged_before_session(plain->body))
        return InboundCommand{std::move(*plain), bridge.pairing_generation.load()};
    bp::Bytes payload;
    {
        std::lock_guard guard(bridge.session_lock);
        auto& session = bridge.session;
        if (!session.established) {
            ++bridge.dropped_frames;
            kSessionLog.warn("envelope: inbound cmd arrived with no established session — dropped");
            return std::nullopt;
        }
        auto opened = bp::open_frame(session.key_p2d, bytes);
        // The sequence number must be higher than the last accepted one, but gaps are allowed:
        // after 7, a 7 or 5 is dropped, 10 is accepted, and a late 9 is then dropped.
        if (!opened || opened->plane != kSessionPlane || opened->epoch != session.epoch ||
            opened->seq <= session.highest_recv_seq) {
            ++bridge.dropped_frames;
            kSessionLog.warn("envelope: inbound cmd failed to open (bad mac, wrong epoch, or stale/replayed seq) — dropped");
            return std::nullopt;
        }
        // Advanced only after the frame has opened and passed the checks, so a rejected frame
        // cannot push the mark up and shut out later ones. A payload that then fails to parse has
        // still used its number.
        session.highest_recv_seq = opened->seq;
        payload = std::move(opened->payload);
    }
    auto command = bp::parse_command(std::span<const std::uint8_t>(payload));
    if (!command) {
        ++bridge.dropped_frames;
        kSessionLog.warn("envelope: verified payload ({} bytes) failed to parse as Command — dropped", payload.size());
        return std::nullopt;
    }
    return InboundCommand{std::move(*command), bridge.pairing_generation.load()};
}

// Builds the ack without sending or storing anything; the caller saves the new epoch. The order
// matters: the nonce and epoch feed the transcript, and the MAC covers the transcript together
// with last_seq_applied.
std::expected<HelloAckPlan, HelloRejection> build_hello_ack(const ck::PairingRecord& record, std::string_view pairing_id,
                                                            const bp::HandshakeNonce& phone_nonce,
                                                            std::optional<std::uint64_t> last_seq_applied,
                                                            const pairing_ceremony::RandomSource& rng)
{
    if (pairing_id != record.pairing_id) return std::unexpected(HelloRejection::PairingIdDiffers);
    auto key = bp::decode_base64_exactly<bp::SecretKey::size>(record.k_pair_b64.view());
    if (!key) return std::unexpected(HelloRejection::BadStoredKey);
    HelloAckPlan plan;
    plan.k_pair = bp::SecretKey(*key);
    // The SecretKey now holds the key, so the decoded copy is wiped before it goes out of scope.
    OPENSSL_cleanse(key->data(), key->size());
    plan.last_seq_applied = last_seq_applied;
    rng(plan.desktop_nonce);
    // One above the stored epoch: a record at 6 offers 7, and on_hello then stores 7.
    plan.epoch = record.epoch + 1;
    plan.transcript = bp::handshake_transcript(plan.desktop_nonce, phone_nonce, plan.epoch);
    plan.mac = bp::hello_ack_mac(plan.k_pair, plan.transcript, last_seq_applied);
    return plan;
}

// Failures are only logged. The caller keeps its pending handshake either way, and the phone's
// next hello replaces it.
void send_hello_ack(BleBridgeState& bridge, const HelloAckPlan& plan)
{
    pairing_ceremony::pair_msgs::HelloAck ack{
        bp::encode_base64(plan.desktop_nonce.data(), plan.desktop_nonce.size()), plan.epoch, plan.last_seq_applied,
        bp::encode_base64(plan.mac.data(), plan.mac.size())};
    auto line = pairing_ceremony::encode_pair_msg(ack);
    if (!line) {
        kSessionLog.error("handshake: failed to build hello_ack pair_msg: {}", line.error());
        return;
    }
    if (auto sent = send_driver_command(bridge, DriverCommand{DriverCommand::Line{std::move(*line)}}); !sent)
        kSessionLog.error("handshake: helper send failed: {}", sent.error());
}

// Answers a hello with an ack and leaves a pending handshake. An already established session keeps
// its keys and goes on working until a valid hello_confirm replaces them.
void on_hello(const BridgeApp& app, const cmds::Hello& hello)
{
    auto phone_nonce = bp::decode_base64_exactly<bp::kHandshakeNonceSize>(hello.nonce);
    if (!phone_nonce) return;
    auto bridge = app.states ? app.states->try_get<BleBridgeState>() : nullptr;
    if (!bridge) {
        kSessionLog.error("handshake: BleBridgeState unavailable");
        return;
    }
    const std::uint64_t noted_revision = bridge->pairing_status.snapshot().revision;
    // Held from load to save, so that promote_pairing cannot write the record in between and lose
    // the epoch, or have its confirmation overwritten.
    std::lock_guard hold(bridge->pairing_record_lock);
    auto loaded = session_vault_task(*bridge, ck::vault_tasks::Load{});
    if (!loaded) {
        kSessionLog.error("handshake: keyring load failed: {}", loaded.error());
        return;
    }
    if (!*loaded) return;
    ck::PairingRecord record = **loaded;
    std::optional<std::uint64_t> last_seq_applied;
    {
        std::lock_guard guard(bridge->open_session_lock);
        // Without an open session token there is no sequence to report, and the ack carries none.
        if (bridge->open_session.session_token) last_seq_applied = bridge->open_session.last_seq_applied;
    }
    auto plan = build_hello_ack(record, hello.pairing_id, *phone_nonce, last_seq_applied,
                                pairing_ceremony::system_random_source());
    if (!plan) {
        // Only a differing pairing id counts as a mismatch; an undecodable stored key drops the
        // hello uncounted.
        if (plan.error() == HelloRejection::PairingIdDiffers) count_mismatching_hello(app, *bridge, noted_revision);
        return;
    }
    // The epoch is stored before it is offered, so no epoch is offered twice.
    record.epoch = plan->epoch;
    if (auto saved = session_vault_task(*bridge, ck::vault_tasks::Save{std::move(record)}); !saved) {
        kSessionLog.error("handshake: keyring save failed: {} — dropping handshake (no ack sent)", saved.error());
        return;
    }
    send_hello_ack(*bridge, *plan);
    // Stored after the ack is sent, which is in time because the helper's reader handles one line
    // at a time, so the confirm cannot be handled before this returns. It replaces any earlier
    // pending handshake.
    std::lock_guard guard(bridge->session_lock);
    bridge->session.pending_handshake = PendingHandshake{plan->transcript, plan->k_pair, plan->epoch};
}

void on_hello_confirm(const BridgeApp& app, const cmds::HelloConfirm& confirm)
{
    auto mac = bp::decode_base64_exactly<16>(confirm.mac);
    if (!mac) return;
    auto bridge = app.states ? app.states->try_get<BleBridgeState>() : nullptr;
    if (!bridge) return;
    const std::uint64_t noted_revision = bridge->pairing_status.snapshot().revision;
    {
        std::lock_guard guard(bridge->session_lock);
        auto& session = bridge->session;
        // Success clears the pending handshake, so a repeated confirm ends here and cannot reset
        // the counters of a running session.
        if (!session.pending_handshake) return;
        const auto& pending = *session.pending_handshake;
        auto expected = bp::hello_confirm_mac(pending.k_pair, pending.transcript);
        // A wrong MAC keeps the pending handshake: the right one may follow.
        if (!bp::equal_in_constant_time(expected, *mac)) return;
        auto keys = bp::derive_session_keys(pending.k_pair, pending.transcript);
        session.key_d2p.wipe();
        session.key_p2d.wipe();
        session.key_d2p = keys.desktop_to_phone;
        session.key_p2d = keys.phone_to_desktop;
        session.epoch = pending.epoch;
        // The first frame sent carries 1, and with the receive mark at 0 the phone's first frame
        // must carry at least 1. Starting over is possible because the keys and epoch are new.
        session.next_send_seq = 1;
        session.highest_recv_seq = 0;
        session.established = true;
        // Must come last, because pending refers into this object and its epoch is read above.
        session.pending_handshake.reset();
    }
    reset_handshake_mismatch(*bridge);
    // Runs after the block has released session_lock, which each resent message takes again.
    resend_live_session(*bridge);
    // Read before the keychain work, so a generation change during that work keeps
    // announce_connected from reporting a connection.
    const std::uint64_t generation = bridge->pairing_generation.load();
    promote_pairing(app, *bridge, noted_revision);
    announce_connected(app, *bridge, generation);
}

void emit_connected(const BridgeApp& app, bool connected)
{
    if (app.events) app.events->emit("companion:connected", Json{{"connected", connected}});
}

void announce_connected(const BridgeApp& app, BleBridgeState& bridge, std::uint64_t generation)
{
    if (bridge.pairing_generation.load() != generation) return;
    if (!session_established(bridge)) return;
    emit_connected(app, true);
    // A reset that came in between is told too, so the last event is the truth.
    if (bridge.pairing_generation.load() != generation || !session_established(bridge))
        emit_connected(app, session_established(bridge));
}

bool session_established(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.session_lock);
    return bridge.session.established;
}

// Epoch and counters stay as they are; nothing uses them while established is false, and the next
// valid hello_confirm sets them anew.
void clear_companion_session(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.session_lock);
    auto& session = bridge.session;
    session.pending_handshake.reset();
    session.key_d2p.wipe();
    session.key_p2d.wipe();
    session.established = false;
}

// Clears the reported flag along with the count, so a later run of mismatches can be reported
// again.
void reset_handshake_mismatch(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.handshake_mismatch_lock);
    bridge.handshake_mismatch = {};
}

// The stored functions keep a reference to the bridge, so it must outlive them.
void install_session_seams(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.seams_lock);
    bridge.seams.session_established = [&bridge] { return session_established(bridge); };
    bridge.seams.reset_session = [&bridge] { clear_companion_session(bridge); };
    // Whatever handler is present now receives the pairing commands, so the pairing side must be
    // installed first; with none, those commands are silently ignored.
    InboundCommandHandler pairing = bridge.seams.inbound_command;
    bridge.seams.inbound_command = [&bridge, pairing](const BridgeApp& app, std::uint64_t generation,
                                                      std::vector<std::uint8_t> payload) {
        auto opened = open_inbound_command(bridge, payload);
        if (!opened) return;
        const auto& body = opened->command.body;
        if (auto* hello = std::get_if<cmds::Hello>(&body)) return on_hello(app, *hello);
        if (auto* confirm = std::get_if<cmds::HelloConfirm>(&body)) return on_hello_confirm(app, *confirm);
        if (exchanged_before_session(body)) {
            // Passes on the raw bytes and the caller's generation, not the parsed command.
            if (pairing) pairing(app, generation, std::move(payload));
            return;
        }
        // A checkout handler that returns false declines the command, which then goes to the phone
        // handler, or is logged and dropped if there is none.
        if (auto checkouts = bridge.seam(&BridgeSeams::checkout_command);
            checkouts && checkouts(app, opened->command, opened->generation))
            return;
        if (auto commands = bridge.seam(&BridgeSeams::phone_command)) return commands(app, opened->command, opened->generation);
        kSessionLog.info("phone command {} has no handler on this desktop — dropped", bp::command_tag(body));
    };
}

} // namespace corvane::ble_bridge
