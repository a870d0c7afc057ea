/*
 * Runs the desktop side of pairing as a state machine: pairing_ceremony_step takes one event,
 * changes the state under the ceremony's lock and returns the effects for the caller to carry out.
 * A pairing that succeeds takes Start, Candidate, PhoneKey, Confirm, PhoneCommit and Persisted in
 * that order. Failures go through fail, which drops the secrets and either scans again or ends the
 * ceremony. Status changes are also written to the shared status cell before the step returns.
 */
#include "pairing_ceremony/pairing_ceremony.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include <openssl/rand.h>

#include "ble_protocol/companion_constants.h"

namespace corvane::pairing_ceremony {

namespace {

namespace cc = ble_protocol::companion_constants;
using ble_protocol::bytes_of;

// Lets std::visit pick the handler by event type; an event type without a handler does not
// compile.
template <class... Ts>
struct EventVisitor : Ts... {
    using Ts::operator()...;
};

// A cryptographic library that cannot make a key pair is broken beyond what
// the ceremony can report; going on would mean pairing with a weak key.
[[noreturn]] void crypto_library_failed(const char* what)
{
    std::fprintf(stderr, "corvane: the cryptographic library failed to %s; stopping\n", what);
    std::abort();
}

// Committing is left out on purpose of the callers: during a save a Cancel is ignored and a
// Timeout only sets a mark.
bool in_pairing_attempt(const CeremonyState& state)
{
    return std::holds_alternative<states::Scanning>(state) || std::holds_alternative<states::Exchanging>(state) ||
           std::holds_alternative<states::Displaying>(state) || std::holds_alternative<states::DesktopConfirmed>(state);
}

} // namespace

std::string_view ceremony_state_name(const CeremonyState& state)
{
    // Indexed by the variant's position, so the names must keep the order of the alternatives in
    // CeremonyState. The event and effect tables below depend on their variants in the same way.
    static constexpr std::string_view kNames[] = {"Idle",           "Scanning",   "Exchanging", "Displaying",
                                                  "DesktopConfirmed", "Committing", "Committed",  "Failed"};
    return kNames[state.index()];
}

std::string_view pairing_event_name(const PairingEvent& event)
{
    static constexpr std::string_view kNames[] = {"Start",          "Candidate",     "PhoneKey",      "Confirm",
                                                  "PhoneCommit",    "Cancel",        "AlreadyPaired", "BondRefused",
                                                  "PairingFailed",  "PairingRefused", "Timeout",      "Persisted",
                                                  "PersistFailed"};
    return kNames[event.index()];
}

std::string_view pairing_effect_name(const PairingEffect& effect)
{
    static constexpr std::string_view kNames[] = {"SendPairInit",      "SetStatus",        "SendPairConfirm",
                                                  "SendPairCancel",    "PersistRecord",    "CancelPairingLine",
                                                  "StartPairingLine",  "Finished"};
    return kNames[effect.index()];
}

std::string_view pairing_failure_name(PairingFailure failure)
{
    // The fixed size makes a surplus name a compile error, but a missing one would leave an empty
    // name at the end.
    static constexpr std::string_view kNames[kPairingFailureCount] = {
        "DesktopCancel",    "PhoneCancel",        "AlreadyPaired",     "BondRefused",
        "WindowClosed",     "ConnectionRefused",  "Timeout",           "ZeroSharedSecret",
        "CandidateReemitted", "ProtocolViolation", "CommitMacMismatch", "PersistFailed"};
    return kNames[static_cast<std::size_t>(failure)];
}

// fail uses this only when the ceremony ends. Failures without a reason of their own share
// "window_closed": a third wrong commit MAC, for example, ends with that reason and the detail
// "bad_mac".
std::string_view pairing_failure_reason(PairingFailure failure)
{
    switch (failure) {
    case PairingFailure::AlreadyPaired: return "already_paired";
    case PairingFailure::BondRefused: return "bond_refused";
    case PairingFailure::ConnectionRefused: return "connection_refused";
    case PairingFailure::Timeout: return "timeout";
    default: return "window_closed";
    }
}

// The failures with a detail are ones that may be tried again. PhoneCancel may be tried again too,
// but has no detail.
std::optional<std::string_view> pairing_failure_detail(PairingFailure failure)
{
    switch (failure) {
    case PairingFailure::ZeroSharedSecret: return "zero_shared_secret";
    case PairingFailure::CandidateReemitted: return "candidate_reemitted";
    case PairingFailure::ProtocolViolation: return "protocol_violation";
    case PairingFailure::CommitMacMismatch: return "bad_mac";
    case PairingFailure::PersistFailed: return "persist_failed";
    default: return std::nullopt;
    }
}

// Final failures end the ceremony at once; the others end it only through the failure count or a
// passed deadline, both tested in fail.
bool pairing_failure_is_final(PairingFailure failure)
{
    switch (failure) {
    case PairingFailure::DesktopCancel:
    case PairingFailure::AlreadyPaired:
    case PairingFailure::BondRefused:
    case PairingFailure::WindowClosed:
    case PairingFailure::ConnectionRefused:
    case PairingFailure::Timeout: return true;
    default: return false;
    }
}

RandomSource system_random_source()
{
    return [](std::span<std::uint8_t> out) {
        // RAND_priv_bytes returns 1 on success. Stopping on anything else means that a caller
        // never goes on with a buffer that was not filled.
        if (RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) crypto_library_failed("give random bytes");
    };
}

std::uint64_t unix_now_ms()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which would become a huge number when cast
    // to unsigned.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

PairingCeremony::PairingCeremony(RandomSource rng, WallClock now_ms) : rng_(std::move(rng)), now_ms_(std::move(now_ms)) {}

// Returns a copy taken under the lock; another thread may step the ceremony before the caller
// looks at it.
CeremonyState PairingCeremony::state() const
{
    std::lock_guard guard(lock_);
    return state_;
}

std::uint8_t PairingCeremony::failures() const
{
    std::lock_guard guard(lock_);
    return failures_;
}

bool PairingCeremony::deadline_passed() const
{
    std::lock_guard guard(lock_);
    return deadline_passed_;
}

// Idle does not count as ended, although Start is accepted from it as well.
bool PairingCeremony::ended() const
{
    std::lock_guard guard(lock_);
    return std::holds_alternative<states::Committed>(state_) || std::holds_alternative<states::Failed>(state_);
}

// Leaves candidate_ in place, since a successful commit drops the secrets while the save still
// needs the device name for its final status. The step already holds the lock when this runs.
void PairingCeremony::drop_secrets()
{
    ephemeral_.reset(); // SecretKey wipes itself
    k_pair_.reset();
    desktop_pub_.reset();
    transcript_.reset();
    pairing_id_.reset();
}

// Clears what earlier attempts left behind, but not state_, which Start sets next. A retry in fail
// does not come through here, so the failure count and the deadline mark last from one Start to
// the next.
void PairingCeremony::reset()
{
    failures_ = 0;
    deadline_passed_ = false;
    candidate_.reset();
    drop_secrets();
}

// Builds the effects in the order they are to be carried out: a cancel for the phone if one is
// due, the helper leaving pairing mode, then a new scan or the end.
std::vector<PairingEffect> PairingCeremony::fail(PairingFailure failure)
{
    drop_secrets();
    // Must be read before the reset below: it tells whether a phone was taken on and can be sent a
    // cancel. A desktop cancel while still scanning sends none.
    const bool had_candidate = candidate_.has_value();
    candidate_.reset();
    // Stops at 255, since wrapping to 0 would grant new attempts.
    if (failures_ < std::numeric_limits<std::uint8_t>::max()) ++failures_;

    std::vector<PairingEffect> out;
    switch (failure) {
    case PairingFailure::DesktopCancel:
        if (had_candidate) out.emplace_back(effects::SendPairCancel{false});
        break;
    case PairingFailure::Timeout:
        if (had_candidate) out.emplace_back(effects::SendPairCancel{true});
        break;
    // These three arise only after a candidate was taken on, so they need no had_candidate test.
    case PairingFailure::ProtocolViolation:
    case PairingFailure::CommitMacMismatch:
    case PairingFailure::PersistFailed: out.emplace_back(effects::SendPairCancel{false}); break;
    default: break;
    }
    // Sent before a retry too, so the helper leaves pairing mode first and then enters it anew
    // through StartPairingLine.
    out.emplace_back(effects::CancelPairingLine{});

    std::optional<std::string> detail;
    if (auto text = pairing_failure_detail(failure)) detail.emplace(*text);
    // Failures that may be tried again get two new scans: counts 1 and 2 go back to Scanning, and
    // count 3 ends the ceremony. Different kinds add up, so two wrong MACs and one phone cancel
    // also end it.
    if (pairing_failure_is_final(failure) || deadline_passed_ || failures_ > 2) {
        state_ = states::Failed{};
        out.emplace_back(effects::Finished{});
        out.emplace_back(effects::SetStatus{phases::Failed{std::move(detail), std::string(pairing_failure_reason(failure))}});
    } else {
        // The state and the shown phase differ here: the ceremony is scanning again while the
        // status reports the failed attempt as "cancelled".
        state_ = states::Scanning{};
        out.emplace_back(effects::StartPairingLine{});
        out.emplace_back(effects::SetStatus{phases::Failed{std::move(detail), "cancelled"}});
    }
    return out;
}

std::vector<PairingEffect> pairing_ceremony_step(PairingCeremony& c, PairingStatusCell& status, const PairingEvent& event)
{
    // Held for the whole step, including the calls to the random source, the clock and the status
    // cell. Events are thus handled one at a time, and status writes follow the order of the
    // steps.
    std::lock_guard guard(c.lock_);
    using Effects = std::vector<PairingEffect>;
    // A reference, not a copy: once a handler assigns c.state_, is() and pointers into the old
    // state no longer describe what was there before.
    const CeremonyState& state = c.state_;
    auto is = [&]<class S>(std::type_identity<S>) { return std::holds_alternative<S>(state); };

    Effects out = std::visit(
        EventVisitor{
            [&](const events::Start&) -> Effects {
                // Ignores a Start that comes too soon after a success. It reads the status cell
                // rather than the state, so it also holds for an Idle ceremony whose cell shows
                // Committed.
                const PairingStatus now_status = status.snapshot();
                if (now_status.phase && std::holds_alternative<phases::Committed>(*now_status.phase)) {
                    // The sum stops at the largest value instead of wrapping to a small one, which
                    // would lift the guard at once. With a success at time T, a Start at T +
                    // kCommittedGuardMs - 1 is ignored and one at T + kCommittedGuardMs is
                    // accepted.
                    const std::uint64_t until = now_status.changed_at_ms > std::numeric_limits<std::uint64_t>::max() - kCommittedGuardMs
                                                    ? std::numeric_limits<std::uint64_t>::max()
                                                    : now_status.changed_at_ms + kCommittedGuardMs;
                    if (c.now_ms_() < until) return {};
                }
                // A second Start must not disturb a running attempt or a save, so it is dropped
                // without effects.
                if (!is(std::type_identity<states::Idle>{}) && !is(std::type_identity<states::Committed>{}) &&
                    !is(std::type_identity<states::Failed>{}))
                    return {};
                c.reset();
                c.state_ = states::Scanning{};
                return {effects::SetStatus{phases::Scanning{}}};
            },
            [&](const events::Candidate& candidate) -> Effects {
                if (is(std::type_identity<states::Scanning>{})) {
                    // Each candidate gets a fresh key pair, so a retry never reuses the key of a
                    // failed attempt.
                    SecretKey secret;
                    c.rng_({secret.data(), SecretKey::size});
                    auto public_key = ble_protocol::x25519_public_key(secret);
                    if (!public_key) crypto_library_failed("make an X25519 key pair");
                    c.ephemeral_.emplace(secret);
                    c.desktop_pub_ = *public_key;
                    // Kept until the save succeeds or the attempt fails: the record needs the id
                    // and name, and the final status needs the name.
                    c.candidate_ = PairingCeremony::Candidate{candidate.device_id, candidate.name};
                    c.state_ = states::Exchanging{};
                    return {effects::SendPairInit{*public_key}};
                }
                // Even the same device reported twice fails the attempt, and it counts towards the
                // limit.
                if (is(std::type_identity<states::Exchanging>{}) || is(std::type_identity<states::Displaying>{}) ||
                    is(std::type_identity<states::DesktopConfirmed>{}))
                    return c.fail(PairingFailure::CandidateReemitted);
                // No attempt wants a phone now: take the helper out of pairing mode.
                return {effects::CancelPairingLine{}};
            },
            [&](const events::PhoneKey& key) -> Effects {
                // A repeated key is ignored once the first was used, so it cannot change the code
                // already on display.
                if (!is(std::type_identity<states::Exchanging>{})) return {};
                // The ephemeral secret is used once, whatever the outcome.
                const SecretKey ephemeral = *c.ephemeral_;
                c.ephemeral_.reset();
                // A low-order phone key gives an all-zero secret, which OpenSSL
                // refuses; a library failure is handled the same way, as an
                // agreement that gave no usable secret.
                auto shared = ble_protocol::x25519_shared_secret(ephemeral, key.phone_pub);
                if (!shared) return c.fail(PairingFailure::ZeroSharedSecret);
                // Covers both public keys, the desktop's first, and feeds the derived secrets as
                // well as the later MACs.
                const auto transcript = ble_protocol::pairing_transcript(*c.desktop_pub_, key.phone_pub);
                ble_protocol::PairingSecrets secrets = ble_protocol::derive_pairing_secrets(*shared, transcript);
                // The key and transcript outlive this event because Confirm and PhoneCommit
                // compute their MACs from them.
                c.k_pair_.emplace(secrets.k_pair);
                c.pairing_id_ = std::move(secrets.pairing_id);
                c.transcript_ = transcript;
                // Copies the code into the state before the next line moves it into the status;
                // the other order could leave the state with an empty code.
                c.state_ = states::Displaying{secrets.comparison_code};
                return {effects::SetStatus{phases::Code{std::move(secrets.comparison_code)}}};
            },
            [&](const events::Confirm&) -> Effects {
                const auto* displaying = std::get_if<states::Displaying>(&state);
                if (!displaying) return {};
                // The confirm, commit and ack MACs share one key and transcript and differ by
                // label, so the phone cannot send the desktop's confirm MAC back as its commit.
                const Tag16 mac = ble_protocol::pairing_mac16(*c.k_pair_, bytes_of(cc::kPairConfirmMacLabel), *c.transcript_);
                // The code is copied into the new state before the assignment destroys the old
                // one; displaying must not be used after this line.
                c.state_ = states::DesktopConfirmed{displaying->code};
                return {effects::SendPairConfirm{mac}, effects::SetStatus{phases::Waiting{}}};
            },
            [&](const events::PhoneCommit& commit) -> Effects {
                // The phone may commit only after the user has confirmed on the desktop. While the
                // code is still on display, a commit breaks that order and fails the attempt.
                if (is(std::type_identity<states::Displaying>{})) return c.fail(PairingFailure::ProtocolViolation);
                if (!is(std::type_identity<states::DesktopConfirmed>{})) return {};
                const Tag16 expected = ble_protocol::pairing_mac16(*c.k_pair_, bytes_of(cc::kPairCommitMacLabel), *c.transcript_);
                // The comparison takes the same time wherever the tags differ, so its duration
                // does not show how many bytes matched.
                if (!ble_protocol::equal_in_constant_time(expected, commit.mac)) return c.fail(PairingFailure::CommitMacMismatch);
                // Must be built before the secrets are dropped. The ack MAC is computed now
                // because the ceremony no longer has the key once the save is done.
                effects::PersistRecord persist{*c.pairing_id_, c.candidate_->device_id, c.candidate_->device_name, *c.k_pair_,
                                               ble_protocol::pairing_mac16(*c.k_pair_, bytes_of(cc::kPairCommitAckMacLabel),
                                                                           *c.transcript_)};
                // The effect holds its own copies from here on.
                c.drop_secrets();
                c.state_ = states::Committing{};
                Effects effects;
                // Moves the record in; a braced list would copy it, key included.
                effects.emplace_back(std::move(persist));
                return effects;
            },
            [&](const events::Cancel& cancel) -> Effects {
                // Once the save has begun, Persisted or PersistFailed decides the outcome, not a
                // cancel.
                if (!in_pairing_attempt(state)) return {};
                return c.fail(cancel.by_desktop ? PairingFailure::DesktopCancel : PairingFailure::PhoneCancel);
            },
            [&](const events::AlreadyPaired&) -> Effects {
                // Fits only after a candidate was taken on, as does PairingRefused; BondRefused
                // and PairingFailed fit only while scanning. At other times they are dropped and
                // do not add to the failure count.
                if (!is(std::type_identity<states::Exchanging>{})) return {};
                return c.fail(PairingFailure::AlreadyPaired);
            },
            [&](const events::BondRefused&) -> Effects {
                if (!is(std::type_identity<states::Scanning>{})) return {};
                return c.fail(PairingFailure::BondRefused);
            },
            [&](const events::PairingFailed&) -> Effects {
                if (!is(std::type_identity<states::Scanning>{})) return {};
                return c.fail(PairingFailure::WindowClosed);
            },
            [&](const events::PairingRefused&) -> Effects {
                if (!is(std::type_identity<states::Exchanging>{})) return {};
                return c.fail(PairingFailure::ConnectionRefused);
            },
            [&](const events::Timeout&) -> Effects {
                if (in_pairing_attempt(state)) return c.fail(PairingFailure::Timeout);
                // During the save the timer only marks the attempt: a save
                // that then fails ends it.
                if (is(std::type_identity<states::Committing>{})) c.deadline_passed_ = true;
                return {};
            },
            [&](const events::Persisted&) -> Effects {
                if (!is(std::type_identity<states::Committing>{})) return {};
                // The name is taken out before the reset destroys the candidate.
                std::string name = std::move(c.candidate_->device_name);
                c.candidate_.reset();
                c.state_ = states::Committed{};
                return {effects::SetStatus{phases::Committed{std::move(name)}}};
            },
            [&](const events::PersistFailed&) -> Effects {
                if (!is(std::type_identity<states::Committing>{})) return {};
                // A first failed save normally leads to a new scan. If a Timeout came during the
                // save, deadline_passed_ is set and the same failure ends the ceremony.
                return c.fail(PairingFailure::PersistFailed);
            },
        },
        event);

    // Runs still under the lock, so the cell is up to date when the caller gets the effects.
    // SetStatus stays in the returned list as well.
    for (const auto& effect : out)
        if (const auto* set = std::get_if<effects::SetStatus>(&effect)) status.set(set->phase, c.now_ms_());
    return out;
}

} // namespace corvane::pairing_ceremony
