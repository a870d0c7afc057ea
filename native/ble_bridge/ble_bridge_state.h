#pragma once
// The companion bridge's state: an aggregate of members that each have their
// own lock, held for one read or one update and never across a wait, a send
// or an event emission. Registered empty at start-up; the start after the
// databases open gives it the sending end of the supervisor's channel.
//
// Lock orders that occur: connection before helper_stdin; connection before
// the companion session (inside reset_companion_session); the companion
// session before the control channel (sealed sends); the live session before
// the expected voice clip.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble_bridge/bundle_intake.h"
#include "ble_bridge/bundle_puller.h"
#include "ble_bridge/connection_record.h"
#include "ble_bridge/driver_command.h"
#include "ble_bridge/pending_acks.h"
#include "ble_bridge/session_state.h"
#include "ble_bridge/sleep_guard.h"
#include "ble_protocol/state_update.h"
#include "companion_keys/credential_lane.h"
#include "pairing_ceremony/pairing_ceremony.h"
#include "pairing_ceremony/pairing_status.h"
#include "sidecar/channel.h"

namespace corvane::app {
class StateRegistry;
class EventSink;
} // namespace corvane::app

namespace corvane::ble_protocol {
struct Command;
} // namespace corvane::ble_protocol

namespace corvane::ble_bridge {

struct BleBridgeState;

// What the bridge's tasks need of the application: the registered state
// objects (the bridge state is looked up there, as every other owner does)
// and the event sink of the windows.
struct BridgeApp {
    app::StateRegistry* states = nullptr;
    app::EventSink* events = nullptr;
};

struct PairedDevice {
    std::string id;
    std::string name;
};

// The owner of one helper line type: called by the router with the parsed
// object, strictly one line at a time and in arrival order.
using HelperLineHandler =
    std::function<void(const BridgeApp& app, std::uint64_t generation, const nlohmann::json& line, std::size_t bytes)>;

// A phone command as it came in a "cmd" line, base64 already decoded. Its
// owner opens it (plaintext pairing and handshake commands, or a sealed frame
// of the established session) and routes it by its tag.
using InboundCommandHandler =
    std::function<void(const BridgeApp& app, std::uint64_t generation, std::vector<std::uint8_t> payload)>;

// What the bridge tells the bundle puller: its state is void after the link
// dropped (Reset), and the clock moved on (Tick with whole seconds).
// A live session holds the link for itself while it is open (Pause with
// paused true at the open, false at the close).
struct PullerNotice {
    enum class Kind { Reset, Tick, Pause } kind = Kind::Tick;
    std::uint64_t seconds = 0;
    bool paused = false;
};

// The places where the owners of the session, pairing, voice, acknowledgement,
// reconciliation and bundle work plug into the bridge. Each is empty until
// its owner fills it at start-up; the bridge then logs what reaches an empty
// place and goes on.
struct BridgeSeams {
    // Handlers by the "type" of a helper line, for the types the bridge does
    // not act on itself ("voice_transport", "l2cap_audio",
    // "l2cap_bundle_chunk", "l2cap_bundle_abort").
    std::map<std::string, HelperLineHandler, std::less<>> line_handlers;
    // The phone's commands ("cmd" lines).
    InboundCommandHandler inbound_command;
    // The pairing ceremony's events from the helper: "candidate" (device id
    // and name), "bond_refused", "pairing_failed", "pairing_refused".
    std::function<void(const BridgeApp& app, std::string_view event, const nlohmann::json& line)> pairing_event;
    // The bundle puller's intake.
    std::function<void(const BridgeApp& app, PullerNotice notice)> puller_notice;
    // The companion session: whether one is established, and its reset
    // (pending handshake dropped, keys wiped).
    std::function<bool()> session_established;
    std::function<void()> reset_session;
    // The voice clip the phone announced last, cleared at every session reset.
    std::function<void()> clear_expected_clip;
    // The published pairing status as the status command reports it
    // ({"revision", "changed_at_ms", "phase"}).
    std::function<nlohmann::json()> pairing_status;
    // The phone's commands of the established session that neither the
    // handshake nor the pairing ceremony takes, in arrival order.
    std::function<void(const BridgeApp& app, const ble_protocol::Command& command, std::uint64_t generation)>
        phone_command;
    // The phone announced a voice clip (a "voice_clip_start" command): the
    // voice transport arms its slot for it.
    std::function<void(const BridgeApp& app, const ble_protocol::Command& clip_start)> voice_clip_announced;
    // The stored pairing record's device, read at every helper "ready" for
    // the set_pin line; none when no phone is paired, an error text when the
    // record cannot be read.
    std::function<std::optional<PairedDevice>(std::string& error)> pinned_device;
    // The phone's checkout commands of the established session (checkout and
    // revoke acknowledgements, reconcile), with the pairing generation read
    // when the command was opened; true when the command was taken.
    std::function<bool(const BridgeApp& app, const ble_protocol::Command& command, std::uint64_t generation)>
        checkout_command;
    // The phone's "bundle_available" and "bundle_error": the bundle puller's.
    std::function<void(const BridgeApp& app, const ble_protocol::Command& command)> bundle_command;
};

struct BleBridgeState {
    // What the helper reports about the link.
    std::mutex connection_lock;
    ConnectionRecord connection;

    // The supervisor's control channel (set once by the start after open).
    std::mutex driver_tx_lock;
    std::optional<sidecar::Sender<DriverCommand>> driver_tx;

    // The current helper's stdin line channel (set at every spawn, cleared
    // when the helper's stdout ends). Only the supervisor (and the voice
    // retry) writes through it.
    std::mutex helper_stdin_lock;
    std::optional<sidecar::Sender<std::string>> helper_stdin;

    // A "ready" of the current helper is posted and not yet taken by the
    // supervisor: a helper repeating "ready" faster than the supervisor
    // answers it gets one answer per burst, not a queue without end.
    std::atomic<bool> ready_queued{false};

    // The devices the helper last reported in "paired_devices".
    std::mutex paired_devices_lock;
    std::vector<PairedDevice> helper_paired_devices;

    // Incremented by every session reset; work captured under one value
    // abandons its result when it has moved.
    std::atomic<std::uint64_t> pairing_generation{0};

    // The capability strings the phone reported; none until reported.
    std::mutex capabilities_lock;
    std::optional<std::vector<std::string>> phone_capabilities;

    // Pairing: the ceremony (its own lock, taken before the status's), the
    // status the windows see, the cancel of the running attempt's timer, and
    // the lock that serialises every keychain write of the pairing record.
    pairing_ceremony::PairingCeremony ceremony;
    pairing_ceremony::PairingStatusCell pairing_status;
    std::mutex pairing_timer_lock;
    std::function<void()> pairing_timer; // cancels the timer of the running attempt
    std::mutex pairing_record_lock;

    // The companion session (keys, counters, pending handshake), the run of
    // hellos with a foreign pairing id, the live session as the bridge sees
    // it, and the messages a reconnect sends again.
    std::mutex session_lock;
    CompanionSession session;
    // The phone's frames dropped since start: not opened under the session
    // (a stale, replayed or reordered number, another epoch, a bad tag, no
    // session at all) or opened to no command.
    std::atomic<std::uint64_t> dropped_frames{0};
    std::mutex handshake_mismatch_lock;
    HandshakeMismatch handshake_mismatch;
    std::mutex open_session_lock;
    OpenSessionState open_session;
    // The clip the phone announced last; taken after the live session's
    // lock when both are held.
    std::mutex expected_clip_lock;
    std::optional<ExpectedClip> expected_clip;
    StoredMessage open_session_payload;
    StoredMessage last_state_payload;
    StoredMessage queued_state_payload;
    StoredMessage remote_end_payload;
    // The revisions of the state updates sent to the phone.
    ble_protocol::StateRevisionCounter state_revision_counter;
    // The idle-sleep lock of the open live session.
    SleepGuard sleep_guard;
    // Where the handshake reads and writes the pairing record: the process's
    // keychain lane unless a test gives a lane of its own.
    std::function<std::expected<companion_keys::VaultResult, std::string>(companion_keys::VaultTask)> session_vault;

    // Checkout offers and revokes waiting for the phone's answer.
    PendingAcks pending_acks;

    std::mutex seams_lock;
    BridgeSeams seams;

    // The bundle puller (behind its own lock) and its event channel with the
    // puller and ticker threads, started by the first bundle event. Last, so
    // that the threads end before anything they use goes.
    BundlePuller puller;
    PullerIntake puller_intake;

    // A copy of one seam, taken under its lock, so that it is called without it.
    template <class F>
    auto seam(F BridgeSeams::* member)
    {
        std::lock_guard guard(seams_lock);
        return seams.*member;
    }
};

} // namespace corvane::ble_bridge
