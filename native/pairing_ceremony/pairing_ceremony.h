#pragma once
// The pairing ceremony as a pure state machine. The bridge turns every input
// that matters to pairing (a pairing command, a helper line, a pairing
// message from the phone, the pairing timer) into one PairingEvent and hands
// it to pairing_ceremony_step, which changes the ceremony and answers the
// PairingEffects the bridge then carries out in order. The step does no
// input or output; it only writes the phases it returns into the status.
//
// The two sides agree on a key with an ephemeral X25519 exchange; both show
// the six-digit code derived from it; the practitioner confirms on both
// devices; the phone commits with a MAC only a holder of the agreed key can
// make; the desktop then saves k_pair with the phone's identity. Every
// secret (the ephemeral secret, the shared secret, k_pair) is a SecretKey,
// wiped whenever it is dropped or replaced.
//
// How the bridge drives it: one PairingCeremony and one PairingStatusCell
// for the process; each input becomes an event (pairing_event_of for the
// phone's commands, pairing_event_of_helper_line for the helper's lines,
// PairingTimer for the 120 s timer); the answered effects are carried out in
// order outside the ceremony's mutex: pair_msg_of + encode_pair_msg for the
// messages to the phone, kStartPairingLine / kCancelPairingLine for the
// helper, pairing_status_json for "companion:pairing", and for PersistRecord
// a save of new_pairing_record(...) through run_companion_vault_task on the
// blocking pool, then pair_commit_ack and Persisted (or PersistFailed).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ble_protocol/companion_crypto.h"
#include "pairing_ceremony/pairing_status.h"

namespace corvane::pairing_ceremony {

using ble_protocol::PublicKey;
using ble_protocol::SecretKey;
using ble_protocol::Tag16;

// After "committed" a new Start is refused for this long.
inline constexpr std::uint64_t kCommittedGuardMs = 15'000;

// ---- States ----
namespace states {
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Scanning {
    bool operator==(const Scanning&) const = default;
};
struct Exchanging {
    bool operator==(const Exchanging&) const = default;
};
struct Displaying {
    std::string code;
    bool operator==(const Displaying&) const = default;
};
struct DesktopConfirmed {
    std::string code;
    bool operator==(const DesktopConfirmed&) const = default;
};
struct Committing {
    bool operator==(const Committing&) const = default;
};
struct Committed {
    bool operator==(const Committed&) const = default;
};
struct Failed {
    bool operator==(const Failed&) const = default;
};
} // namespace states
using CeremonyState = std::variant<states::Idle, states::Scanning, states::Exchanging, states::Displaying,
                                   states::DesktopConfirmed, states::Committing, states::Committed, states::Failed>;
std::string_view ceremony_state_name(const CeremonyState& state);

// ---- Events ----
namespace events {
struct Start {
    bool operator==(const Start&) const = default;
};
struct Candidate {
    std::string device_id;
    std::string name;
    bool operator==(const Candidate&) const = default;
};
struct PhoneKey {
    PublicKey phone_pub{};
    bool operator==(const PhoneKey&) const = default;
};
struct Confirm {
    bool operator==(const Confirm&) const = default;
};
struct PhoneCommit {
    Tag16 mac{};
    bool operator==(const PhoneCommit&) const = default;
};
struct Cancel {
    bool by_desktop = true;
    bool operator==(const Cancel&) const = default;
};
struct AlreadyPaired {
    bool operator==(const AlreadyPaired&) const = default;
};
struct BondRefused {
    bool operator==(const BondRefused&) const = default;
};
struct PairingFailed {
    bool operator==(const PairingFailed&) const = default;
};
struct PairingRefused {
    bool operator==(const PairingRefused&) const = default;
};
struct Timeout {
    bool operator==(const Timeout&) const = default;
};
struct Persisted {
    bool operator==(const Persisted&) const = default;
};
struct PersistFailed {
    bool operator==(const PersistFailed&) const = default;
};
} // namespace events
using PairingEvent = std::variant<events::Start, events::Candidate, events::PhoneKey, events::Confirm, events::PhoneCommit,
                                  events::Cancel, events::AlreadyPaired, events::BondRefused, events::PairingFailed,
                                  events::PairingRefused, events::Timeout, events::Persisted, events::PersistFailed>;
std::string_view pairing_event_name(const PairingEvent& event);

// ---- Effects ----
namespace effects {
// pair_init with the desktop's ephemeral public key.
struct SendPairInit {
    PublicKey desktop_pub{};
    bool operator==(const SendPairInit&) const = default;
};
// The phase is already in the status; emit it while it still stands.
struct SetStatus {
    PairingPhase phase;
    bool operator==(const SetStatus&) const = default;
};
struct SendPairConfirm {
    Tag16 mac{};
    bool operator==(const SendPairConfirm&) const = default;
};
// pair_cancel with "timeout" when timed_out, else "cancelled".
struct SendPairCancel {
    bool timed_out = false;
    bool operator==(const SendPairCancel&) const = default;
};
// Save the new pairing record; then pair_commit_ack with ack_mac.
struct PersistRecord {
    std::string pairing_id;
    std::string device_id;
    std::string device_name;
    SecretKey k_pair;
    Tag16 ack_mac{};
    bool operator==(const PersistRecord& other) const
    {
        return pairing_id == other.pairing_id && device_id == other.device_id && device_name == other.device_name &&
               ble_protocol::equal_in_constant_time(k_pair.view(), other.k_pair.view()) && ack_mac == other.ack_mac;
    }
};
// The helper line {"type":"cancel_pairing"}.
struct CancelPairingLine {
    bool operator==(const CancelPairingLine&) const = default;
};
// The helper line {"type":"start_pairing"}.
struct StartPairingLine {
    bool operator==(const StartPairingLine&) const = default;
};
// Marks a failure that ended the attempt; nothing to carry out.
struct Finished {
    bool operator==(const Finished&) const = default;
};
} // namespace effects
using PairingEffect = std::variant<effects::SendPairInit, effects::SetStatus, effects::SendPairConfirm,
                                   effects::SendPairCancel, effects::PersistRecord, effects::CancelPairingLine,
                                   effects::StartPairingLine, effects::Finished>;
std::string_view pairing_effect_name(const PairingEffect& effect);

// ---- Failures ----
enum class PairingFailure : std::uint8_t {
    DesktopCancel,
    PhoneCancel,
    AlreadyPaired,
    BondRefused,
    WindowClosed,
    ConnectionRefused,
    Timeout,
    ZeroSharedSecret,
    CandidateReemitted,
    ProtocolViolation,
    CommitMacMismatch,
    PersistFailed,
};
inline constexpr std::size_t kPairingFailureCount = 12;
std::string_view pairing_failure_name(PairingFailure failure);
// The public reason of the failed phase when the failure ends the attempt.
std::string_view pairing_failure_reason(PairingFailure failure);
// The detail that only reaches the log, when the failure has one.
std::optional<std::string_view> pairing_failure_detail(PairingFailure failure);
// Never retried, whatever the count.
bool pairing_failure_is_final(PairingFailure failure);

// Fills the bytes from a cryptographically secure source.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;
// The operating system's secure random source (through OpenSSL).
RandomSource system_random_source();
// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t unix_now_ms();
using WallClock = std::function<std::uint64_t()>;

class PairingCeremony {
public:
    explicit PairingCeremony(RandomSource rng = system_random_source(), WallClock now_ms = unix_now_ms);

    // Copies for the bridge and for tests, taken under the ceremony's mutex.
    CeremonyState state() const;
    std::uint8_t failures() const;
    bool deadline_passed() const;
    // Committed or Failed: the bridge aborts the pairing timer.
    bool ended() const;
    // The phone of the running attempt, once one has been found.
    std::optional<std::string> candidate_device_id() const;

private:
    friend std::vector<PairingEffect> pairing_ceremony_step(PairingCeremony&, PairingStatusCell&, const PairingEvent&);
    struct Candidate {
        std::string device_id;
        std::string device_name;
    };
    std::vector<PairingEffect> fail(PairingFailure failure);
    void reset();
    void drop_secrets();

    mutable std::mutex lock_;
    CeremonyState state_;
    std::optional<Candidate> candidate_;
    std::optional<SecretKey> ephemeral_;
    std::optional<PublicKey> desktop_pub_;
    std::optional<SecretKey> k_pair_;
    std::optional<ble_protocol::PairingTranscript> transcript_;
    std::optional<std::string> pairing_id_;
    std::uint8_t failures_ = 0;
    bool deadline_passed_ = false;
    RandomSource rng_;
    WallClock now_ms_;
};

// Advances the ceremony by one event. An empty answer means the event was
// not accepted in the current state, and nothing changed (apart from the
// mark that the timer fired during the save). Holds the ceremony's mutex for
// its whole run and writes every SetStatus of its answer into `status`, in
// order, before returning.
std::vector<PairingEffect> pairing_ceremony_step(PairingCeremony& ceremony, PairingStatusCell& status,
                                                 const PairingEvent& event);

} // namespace corvane::pairing_ceremony
