// The ceremony as a table: every state met with every event, each answered
// by its state and effects; everything the table does not list is refused
// without any change. Then the rules that need a sequence: the third
// failure, the timer during the save, the guard after "committed", the
// pairing timer, low-order phone keys.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ble_protocol/companion_crypto.h"
#include "ble_protocol/tests/low_order_points.h"
#include "pairing_ceremony/tests/ceremony_rig.h"

namespace corvane::pairing_ceremony {
namespace {

using testing::CeremonyRig;
using testing::describe;
using Effects = std::vector<std::string>;

// Drives the ceremony through a rig that joins it to a simulated phone, a status and a settable
// clock, and compares the effects, as text and in order, with the expected ones. For the table,
// make_ceremony_event turns a name into an event suited to the rig's present state, and
// accepted_table gives the outcome. State and event names here, in the table's keys and in
// make_ceremony_event must match letter for letter. Later tests walk sequences by hand; the last
// two check failure properties and status JSON without a ceremony.
const std::vector<std::string> kCeremonyStates = {"Idle",       "Scanning",   "Exchanging", "Displaying", "DesktopConfirmed",
                                          "Committing", "Committed", "Failed"};

// The events of the table; some events come in two forms (a key that agrees
// or one of low order, a commit MAC that verifies or one that does not, a
// cancel from either side).
const std::vector<std::string> kCeremonyEvents = {
    "Start",         "Candidate",      "PhoneKey",       "PhoneKey(low-order)", "Confirm",
    "PhoneCommit",   "PhoneCommit(bad last byte)", "Cancel(desktop)", "Cancel(phone)", "AlreadyPaired",
    "BondRefused",   "PairingFailed",  "PairingRefused", "Timeout",        "Persisted",
    "PersistFailed"};

// X25519 multiplies by scalars that are multiples of 8, so a point of order 4 always comes out as
// the all-zero secret, whatever the desktop's private key is. The bytes are little-endian, which
// is why setting byte 0 gives u = 1.
PublicKey one_low_order_point()
{
    PublicKey point{};
    point[0] = 1; // u = 1, a point of order 4 on the twist's side
    return point;
}

// Call this after the rig has reached its state, since the phone's pending answer and its commit
// MAC come from the rig. The last return takes whatever name is left, so a name added to
// kCeremonyEvents without a branch here would be tested as PersistFailed.
PairingEvent make_ceremony_event(std::string_view name, CeremonyRig& rig)
{
    if (name == "Start") return events::Start{};
    if (name == "Candidate") return events::Candidate{"dev-2", "Phone B"};
    if (name == "PhoneKey") {
        // The phone's own answer when there is one, else any valid key.
        if (!rig.phone_outbox.empty()) return rig.from_phone();
        // A fresh key keeps the event well formed in states where the phone has nothing waiting,
        // so a refusal there is due to the state and not to the key.
        auto pair = ble_protocol::x25519_generate();
        return events::PhoneKey{pair->public_key};
    }
    if (name == "PhoneKey(low-order)") return events::PhoneKey{one_low_order_point()};
    if (name == "Confirm") return events::Confirm{};
    if (name == "PhoneCommit" || name == "PhoneCommit(bad last byte)") {
        // The argument is true for the bad form and asks the phone for a MAC with a wrong last
        // byte. A phone that cannot make a commit yet gives none, and the empty PhoneCommit below
        // stands in for it.
        auto command = rig.phone.commit_command(name != "PhoneCommit");
        if (command) return testing::phone_event(*command);
        return events::PhoneCommit{};
    }
    if (name == "Cancel(desktop)") return events::Cancel{true};
    if (name == "Cancel(phone)") return events::Cancel{false};
    if (name == "AlreadyPaired") return events::AlreadyPaired{};
    if (name == "BondRefused") return events::BondRefused{};
    if (name == "PairingFailed") return events::PairingFailed{};
    if (name == "PairingRefused") return events::PairingRefused{};
    if (name == "Timeout") return events::Timeout{};
    if (name == "Persisted") return events::Persisted{};
    return events::PersistFailed{};
}

// What one accepted pair leads to: the state afterwards and the effects in the words of
// describe(). The effects are compared as a list, so their order is part of the expectation.
struct CeremonyOutcome {
    std::string state;
    Effects effects;
};
using CeremonyKey = std::pair<std::string, std::string>;

// Every pair (state, event) that the ceremony takes; the rest it refuses.
std::map<CeremonyKey, CeremonyOutcome> accepted_table()
{
    // The phone is sent no pair_cancel here: the pairing line is cancelled and started again, and
    // the status comes last.
    const Effects retry_candidate = {"CancelPairingLine", "StartPairingLine", "SetStatus(failed:cancelled/candidate_reemitted)"};
    // Used where a phone is engaged: it is told first, before the pairing line is cancelled. The
    // Scanning rows for the same events leave that message out, as there is no phone to tell.
    const Effects desktop_cancel_engaged = {"SendPairCancel(cancelled)", "CancelPairingLine", "Finished",
                                            "SetStatus(failed:window_closed)"};
    const Effects phone_cancel = {"CancelPairingLine", "StartPairingLine", "SetStatus(failed:cancelled)"};
    const Effects timeout_engaged = {"SendPairCancel(timeout)", "CancelPairingLine", "Finished", "SetStatus(failed:timeout)"};
    std::map<CeremonyKey, CeremonyOutcome> t;
    // From Committed this holds once the guard after a commit no longer applies, so the rig has to
    // reach Committed in that condition. The guard itself has its own test below.
    for (const char* from : {"Idle", "Committed", "Failed"}) t[{from, "Start"}] = {"Scanning", {"SetStatus(scanning)"}};

    t[{"Scanning", "Candidate"}] = {"Exchanging", {"SendPairInit"}};
    // A candidate that appears while a phone is engaged counts as a retryable failure of the
    // running round. It does not open an exchange with the new device.
    for (const char* from : {"Exchanging", "Displaying", "DesktopConfirmed"}) t[{from, "Candidate"}] = {"Scanning", retry_candidate};
    // The state stays as it was, yet these are rows and not refusals, because the unwanted
    // candidate is answered with a CancelPairingLine. No status is set, so the revision must not
    // move.
    for (const char* from : {"Idle", "Committing", "Committed", "Failed"}) t[{from, "Candidate"}] = {from, {"CancelPairingLine"}};

    t[{"Exchanging", "PhoneKey"}] = {"Displaying", {"SetStatus(code)"}};
    t[{"Exchanging", "PhoneKey(low-order)"}] = {
        "Scanning", {"CancelPairingLine", "StartPairingLine", "SetStatus(failed:cancelled/zero_shared_secret)"}};

    t[{"Displaying", "Confirm"}] = {"DesktopConfirmed", {"SendPairConfirm", "SetStatus(waiting)"}};

    const Effects violation = {"SendPairCancel(cancelled)", "CancelPairingLine", "StartPairingLine",
                               "SetStatus(failed:cancelled/protocol_violation)"};
    // Both forms of the commit end alike, since the fault is its timing: the phone commits before
    // the desktop has confirmed, and a MAC that verifies does not help.
    t[{"Displaying", "PhoneCommit"}] = {"Scanning", violation};
    t[{"Displaying", "PhoneCommit(bad last byte)"}] = {"Scanning", violation};
    // No SetStatus comes with the save, so the status stays at waiting until Persisted or
    // PersistFailed arrives. Timeout in Committing has no row either: it gives no effects and
    // changes nothing that the table test compares.
    t[{"DesktopConfirmed", "PhoneCommit"}] = {"Committing", {"PersistRecord"}};
    t[{"DesktopConfirmed", "PhoneCommit(bad last byte)"}] = {
        "Scanning", {"SendPairCancel(cancelled)", "CancelPairingLine", "StartPairingLine", "SetStatus(failed:cancelled/bad_mac)"}};

    t[{"Scanning", "Cancel(desktop)"}] = {"Failed", {"CancelPairingLine", "Finished", "SetStatus(failed:window_closed)"}};
    for (const char* from : {"Exchanging", "Displaying", "DesktopConfirmed"}) t[{from, "Cancel(desktop)"}] = {"Failed", desktop_cancel_engaged};
    // A cancel from the phone is retryable, while one from the desktop is final. No pair_cancel
    // goes back, since the phone itself ended the round.
    for (const char* from : {"Scanning", "Exchanging", "Displaying", "DesktopConfirmed"}) t[{from, "Cancel(phone)"}] = {"Scanning", phone_cancel};

    t[{"Exchanging", "AlreadyPaired"}] = {"Failed", {"CancelPairingLine", "Finished", "SetStatus(failed:already_paired)"}};
    t[{"Scanning", "BondRefused"}] = {"Failed", {"CancelPairingLine", "Finished", "SetStatus(failed:bond_refused)"}};
    t[{"Scanning", "PairingFailed"}] = {"Failed", {"CancelPairingLine", "Finished", "SetStatus(failed:window_closed)"}};
    t[{"Exchanging", "PairingRefused"}] = {"Failed", {"CancelPairingLine", "Finished", "SetStatus(failed:connection_refused)"}};

    t[{"Scanning", "Timeout"}] = {"Failed", {"CancelPairingLine", "Finished", "SetStatus(failed:timeout)"}};
    for (const char* from : {"Exchanging", "Displaying", "DesktopConfirmed"}) t[{from, "Timeout"}] = {"Failed", timeout_engaged};

    t[{"Committing", "Persisted"}] = {"Committed", {"SetStatus(committed:Phone A)"}};
    // The phone has already committed by now, so it must be told that the desktop did not keep the
    // record before scanning starts again.
    t[{"Committing", "PersistFailed"}] = {
        "Scanning", {"SendPairCancel(cancelled)", "CancelPairingLine", "StartPairingLine", "SetStatus(failed:cancelled/persist_failed)"}};
    return t;
}

// Eight states by sixteen events make 128 pairs, of which 36 have a row; the other 92 must change
// nothing that is compared here.
TEST(PairingCeremonyTable, EveryStateMeetsEveryEvent)
{
    const auto table = accepted_table();
    std::size_t accepted = 0;
    for (const auto& from : kCeremonyStates) {
        for (const auto& event_name : kCeremonyEvents) {
            SCOPED_TRACE(from + " + " + event_name);
            // A new rig for each pair keeps failures from adding up; with a shared one the third
            // retryable failure would turn final and no longer match its row.
            CeremonyRig rig;
            rig.reach(from);
            ASSERT_EQ(ceremony_state_name(rig.ceremony.state()), from);
            const PairingStatus before = rig.status.snapshot();
            const std::uint8_t failures_before = rig.ceremony.failures();
            // Built before the step and after the snapshots, so that the comparison covers the
            // step alone.
            const PairingEvent event = make_ceremony_event(event_name, rig);
            const auto out = rig.step(event);

            auto row = table.find({from, event_name});
            // A pair without a row is checked for silence and for an unchanged state, status and
            // failure count, then skips the checks meant for accepted events.
            if (row == table.end()) {
                EXPECT_EQ(describe(out), Effects{}) << "refused events answer nothing";
                EXPECT_EQ(ceremony_state_name(rig.ceremony.state()), from);
                EXPECT_EQ(rig.status.snapshot(), before) << "a refused event changed the status";
                EXPECT_EQ(rig.ceremony.failures(), failures_before);
                continue;
            }
            ++accepted;
            EXPECT_EQ(describe(out), row->second.effects);
            EXPECT_EQ(ceremony_state_name(rig.ceremony.state()), row->second.state);
            // Every SetStatus is in the status before the bridge sees it, one
            // revision each, stamped with the step's wall clock.
            std::size_t statuses = 0;
            // Points into out, which lives until the end of this pass, so the phase can still be
            // compared after the loop.
            const PairingPhase* last = nullptr;
            for (const auto& effect : out)
                if (const auto* set = std::get_if<effects::SetStatus>(&effect)) ++statuses, last = &set->phase;
            const PairingStatus after = rig.status.snapshot();
            EXPECT_EQ(after.revision, before.revision + statuses);
            if (last) {
                EXPECT_EQ(after.phase, *last);
                EXPECT_EQ(after.changed_at_ms, rig.clock_ms->load());
            } else {
                // Without a SetStatus the whole status must be equal, its revision and time
                // included, and not just the phase.
                EXPECT_EQ(after, before);
            }
        }
    }
    // A misspelt key in the table is never looked up, and its pair would be tested as a refusal.
    // Comparing the counts also exposes a row whose names are in neither list.
    EXPECT_EQ(accepted, table.size()) << "a row of the table names a pair the loop never met";
}

TEST(PairingCeremonyTable, EffectsCarryWhatTheBridgeNeeds)
{
    CeremonyRig rig;
    rig.reach("Exchanging");
    // pair_init carries the desktop's public key, protocol version 2.
    const auto init = nlohmann::json::parse(rig.desktop_lines.back());
    EXPECT_EQ(init["payload"]["kind"], "pair_init");
    EXPECT_EQ(init["payload"]["protocol_version"], 2);

    auto code = rig.step(rig.from_phone());
    ASSERT_EQ(code.size(), 1u);
    // A reference into code, used again after later steps, so that vector has to stay alive and
    // unchanged to the end of the test.
    const auto& shown = std::get<phases::Code>(std::get<effects::SetStatus>(code[0]).phase).code;
    EXPECT_EQ(shown.size(), 6u);
    EXPECT_EQ(rig.phone.comparison_code(), shown);
    EXPECT_EQ(std::get<states::Displaying>(rig.ceremony.state()).code, shown);

    rig.step(events::Confirm{});
    EXPECT_EQ(std::get<states::DesktopConfirmed>(rig.ceremony.state()).code, shown) << "the code stays with the state";
    EXPECT_EQ(rig.phone.state(), phone_sim::PhonePairingState::DesktopConfirmed) << "the phone accepted the confirm MAC";

    // The phone's confirmation fills the outbox that from_phone reads next; without it there would
    // be no commit to feed.
    rig.phone_outbox = rig.phone.user_confirms();
    auto persist = rig.step(rig.from_phone());
    ASSERT_EQ(persist.size(), 1u);
    // The effect carries all that the save and the acknowledgement need, so the bridge does not
    // have to read them out of the ceremony's state.
    const auto& record = std::get<effects::PersistRecord>(persist[0]);
    EXPECT_EQ(record.device_id, "dev-1");
    EXPECT_EQ(record.device_name, "Phone A");
    EXPECT_EQ(record.pairing_id, rig.phone.pairing_id());
    EXPECT_TRUE(ble_protocol::equal_in_constant_time(record.k_pair.view(), rig.phone.k_pair()->view()));

    // The acknowledgement verifies on the phone.
    rig.send_to_phone(pair_commit_ack(record.ack_mac));
    EXPECT_EQ(rig.phone.state(), phone_sim::PhonePairingState::Paired);
}

// Retryable failures restart scanning; the third since the Start is final.
TEST(PairingCeremonyTable, TheThirdFailureEndsTheAttempt)
{
    struct Case {
        const char* name;
        std::vector<std::string> failures; // one retryable failure each
    };
    // Which failure a name causes depends on the state it is met in: the plain PhoneCommit in the
    // last row comes before the desktop confirms and is a protocol violation, while the bad one
    // comes after and is a MAC mismatch.
    const std::vector<Case> cases = {
        {"three re-emitted candidates", {"Candidate", "Candidate", "Candidate"}},
        {"mixed", {"PhoneKey(low-order)", "Cancel(phone)", "PhoneCommit(bad last byte)"}},
        {"bad MACs and a failed save", {"PhoneCommit(bad last byte)", "PersistFailed", "PhoneCommit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CeremonyRig rig;
        rig.step(events::Start{});
        for (std::size_t i = 0; i < c.failures.size(); ++i) {
            const std::string& failure = c.failures[i];
            // Walk a fresh round to where this failure can happen.
            rig.phone = phone_sim::PhonePairing({}, testing::counting_random(static_cast<std::uint8_t>(40 + i)));
            // Drops what the previous phone left behind; an old answer would otherwise be fed to
            // the new round in place of this phone's key.
            rig.phone_outbox.clear();
            rig.step(events::Candidate{"dev-1", "Phone A"});
            // The three names left out here fail in Exchanging, which the candidate has just led
            // to. The others need the phone's key first, to reach Displaying.
            if (failure != "Candidate" && failure != "Cancel(phone)" && failure != "PhoneKey(low-order)") {
                rig.step(rig.from_phone());
                // Skipped for PhoneCommit so that the commit meets Displaying. For the bad MAC and
                // the failed save it leads on to DesktopConfirmed.
                if (failure != "PhoneCommit") rig.step(events::Confirm{});
                // Goes one step further, to Committing, the state in which a failed save is
                // accepted.
                if (failure == "PersistFailed") {
                    rig.phone_outbox = rig.phone.user_confirms();
                    rig.step(rig.from_phone());
                }
            }
            const auto out = describe(rig.step(make_ceremony_event(failure, rig)));
            // Every kind of retryable failure adds to one count, which the candidates and key
            // exchanges in between do not reset.
            ASSERT_EQ(rig.ceremony.failures(), i + 1);
            // Passes 0 and 1 restart scanning with the reason cancelled. Pass 2 is the third
            // failure: the reason becomes window_closed and Finished takes the place of
            // StartPairingLine.
            if (i < 2) {
                EXPECT_EQ(ceremony_state_name(rig.ceremony.state()), "Scanning");
                // Compares the beginning alone, because the detail after the reason differs from
                // failure to failure.
                EXPECT_EQ(out.back().rfind("SetStatus(failed:cancelled", 0), 0u) << out.back();
                EXPECT_EQ(out[out.size() - 2], "StartPairingLine");
            } else {
                EXPECT_EQ(ceremony_state_name(rig.ceremony.state()), "Failed");
                EXPECT_EQ(out.back().rfind("SetStatus(failed:window_closed", 0), 0u) << out.back();
                EXPECT_EQ(out[out.size() - 2], "Finished");
            }
        }
        // A new Start begins with a clean count.
        rig.step(events::Start{});
        EXPECT_EQ(rig.ceremony.failures(), 0);
        EXPECT_EQ(ceremony_state_name(rig.ceremony.state()), "Scanning");
    }
}

// A timeout during the save only marks the attempt; the save failing after
// it is then final even as the first failure.
TEST(PairingCeremonyTable, TimeoutDuringTheSaveMakesItsFailureFinal)
{
    CeremonyRig rig;
    rig.reach("Committing");
    // The save may still succeed, so the timeout answers nothing and the state stays Committing;
    // what remains of it is the deadline mark.
    EXPECT_TRUE(rig.step(events::Timeout{}).empty());
    EXPECT_TRUE(rig.ceremony.deadline_passed());
    EXPECT_EQ(ceremony_state_name(rig.ceremony.state()), "Committing");
    // A failed save normally restarts scanning, as the table has it. With the deadline passed it
    // gives Finished and window_closed instead, and the detail still names the save.
    EXPECT_EQ(describe(rig.step(events::PersistFailed{})),
              (Effects{"SendPairCancel(cancelled)", "CancelPairingLine", "Finished", "SetStatus(failed:window_closed/persist_failed)"}));
    // The count shows that the passed deadline made this failure final, not the limit of three.
    EXPECT_EQ(rig.ceremony.failures(), 1);

    // The same timeout followed by a good save still pairs.
    CeremonyRig saved;
    saved.reach("Committing");
    saved.step(events::Timeout{});
    EXPECT_EQ(describe(saved.step(events::Persisted{})), Effects{"SetStatus(committed:Phone A)"});
}

TEST(PairingCeremonyTable, StartIsRefusedForFifteenSecondsAfterCommitted)
{
    struct Case {
        std::uint64_t after_ms;
        bool accepted;
    };
    // The values close in on the edge: 14'999 ms after the commit is still refused, exactly 15'000
    // ms is taken.
    for (const Case c : {Case{0, false}, Case{10'000, false}, Case{14'999, false}, Case{15'000, true}, Case{16'000, true}}) {
        SCOPED_TRACE(c.after_ms);
        CeremonyRig rig;
        rig.reach("Committing");
        rig.step(events::Persisted{});
        const PairingStatus committed = rig.status.snapshot();
        // The guard counts from this stamp, so it must equal the rig's clock before the clock is
        // moved on.
        ASSERT_EQ(committed.changed_at_ms, rig.clock_ms->load());
        *rig.clock_ms += c.after_ms;
        const auto out = rig.step(events::Start{});
        EXPECT_EQ(!out.empty(), c.accepted);
        EXPECT_EQ(ceremony_state_name(rig.ceremony.state()), c.accepted ? "Scanning" : "Committed");
        if (!c.accepted) {
            EXPECT_EQ(rig.status.snapshot(), committed);
        }
    }

    // The guard reads the status: once the bridge has moved it on (paired),
    // a Start is taken at once.
    CeremonyRig rig;
    rig.reach("Committing");
    rig.step(events::Persisted{});
    // Replaces the committed phase as the bridge would. The Start below then comes 2 ms after the
    // commit, far inside the fifteen seconds, and is still taken.
    rig.status.set(phases::Paired{"Phone A"}, *rig.clock_ms + 1);
    *rig.clock_ms += 2;
    EXPECT_EQ(describe(rig.step(events::Start{})), Effects{"SetStatus(scanning)"});
}

TEST(PairingCeremonyTable, ThePairingTimerFiresAtOneHundredTwentySeconds)
{
    using std::chrono::milliseconds;
    // An arbitrary start: the timer is handed its time points, so the test needs no waiting.
    const PairingTimer::time_point t0{std::chrono::hours(5)};
    PairingTimer timer;
    EXPECT_FALSE(timer.poll(t0 + milliseconds(200'000))) << "an unarmed timer never fires";
    timer.arm(t0);
    EXPECT_FALSE(timer.poll(t0 + milliseconds(119'999)));
    // The deadline itself counts as passed: 119'999 ms gives nothing, 120'000 ms gives the event,
    // which is kept to be fed to a ceremony below.
    auto fired = timer.poll(t0 + milliseconds(120'000));
    ASSERT_TRUE(fired);
    EXPECT_FALSE(timer.poll(t0 + milliseconds(120'001))) << "a timer fires once";

    // Its Timeout ends an attempt that has a phone engaged, telling the phone.
    CeremonyRig rig;
    rig.reach("Displaying");
    EXPECT_EQ(describe(rig.step(*fired)),
              (Effects{"SendPairCancel(timeout)", "CancelPairingLine", "Finished", "SetStatus(failed:timeout)"}));
    EXPECT_EQ(rig.phone.cancel_reason(), "timeout");

    // A re-armed timer (a new Start) counts from its own arming; disarmed, never.
    timer.arm(t0 + milliseconds(1'000));
    // Armed at 1'000 ms, the timer is due at 121'000 ms. One still counting from t0 would have
    // fired by 120'999 ms.
    EXPECT_FALSE(timer.poll(t0 + milliseconds(120'999)));
    timer.disarm();
    // Well past the second deadline, so the silence here comes from disarm and not from the time.
    EXPECT_FALSE(timer.poll(t0 + milliseconds(500'000)));
}

// Every low-order point a phone might answer with gives the zero-secret
// failure: retried, no pair_cancel to that phone, no code shown.
TEST(PairingCeremonyTable, LowOrderPhoneKeysGiveTheZeroSharedSecretFailure)
{
    for (const std::string_view hex_view : ble_protocol::testing::kLowOrderPoints) {
        const std::string hex(hex_view);
        SCOPED_TRACE(hex);
        PublicKey point{};
        // Two hex digits make one byte, and pair i goes to byte i, so the text is in the same
        // order as the key on the wire.
        for (std::size_t i = 0; i < point.size(); ++i) point[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        phone_sim::PhonePairingOptions options;
        // Makes the simulated phone answer with this point, so the key takes the ordinary way
        // through from_phone instead of being made up as an event.
        options.forced_public_key = point;
        CeremonyRig rig(7, options);
        rig.reach("Exchanging");
        // Taken after pair_init has gone out, so any further line would be a message to the phone
        // that gave the bad key.
        const std::size_t lines_before = rig.desktop_lines.size();
        EXPECT_EQ(describe(rig.step(rig.from_phone())),
                  (Effects{"CancelPairingLine", "StartPairingLine", "SetStatus(failed:cancelled/zero_shared_secret)"}));
        EXPECT_EQ(rig.desktop_lines.size(), lines_before) << "no pair_cancel goes to that phone";
        EXPECT_EQ(ceremony_state_name(rig.ceremony.state()), "Scanning");
    }
}

TEST(PairingCeremonyTable, FailureTableOfReasonsAndDetails)
{
    // One failure with its fixed properties. A null detail means that the failure has none.
    struct Row {
        PairingFailure failure;
        const char* name;
        bool final;
        const char* reason;
        const char* detail;
    };
    // The retryable failures carry window_closed, the reason shown when one of them ends the
    // attempt. While a retry is left the status says cancelled instead, as the tests above expect.
    const Row rows[] = {
        {PairingFailure::DesktopCancel, "DesktopCancel", true, "window_closed", nullptr},
        {PairingFailure::PhoneCancel, "PhoneCancel", false, "window_closed", nullptr},
        {PairingFailure::AlreadyPaired, "AlreadyPaired", true, "already_paired", nullptr},
        {PairingFailure::BondRefused, "BondRefused", true, "bond_refused", nullptr},
        {PairingFailure::WindowClosed, "WindowClosed", true, "window_closed", nullptr},
        {PairingFailure::ConnectionRefused, "ConnectionRefused", true, "connection_refused", nullptr},
        {PairingFailure::Timeout, "Timeout", true, "timeout", nullptr},
        {PairingFailure::ZeroSharedSecret, "ZeroSharedSecret", false, "window_closed", "zero_shared_secret"},
        {PairingFailure::CandidateReemitted, "CandidateReemitted", false, "window_closed", "candidate_reemitted"},
        {PairingFailure::ProtocolViolation, "ProtocolViolation", false, "window_closed", "protocol_violation"},
        {PairingFailure::CommitMacMismatch, "CommitMacMismatch", false, "window_closed", "bad_mac"},
        {PairingFailure::PersistFailed, "PersistFailed", false, "window_closed", "persist_failed"},
    };
    // A failure added to the enum without a row stops the build here, provided
    // kPairingFailureCount grows with it. It compares numbers alone, so a row entered twice could
    // hide one left out.
    static_assert(std::size(rows) == kPairingFailureCount);
    for (const auto& row : rows) {
        EXPECT_EQ(pairing_failure_name(row.failure), row.name);
        EXPECT_EQ(pairing_failure_is_final(row.failure), row.final) << row.name;
        EXPECT_EQ(pairing_failure_reason(row.failure), row.reason) << row.name;
        // The null is turned into nullopt first, since a string_view must not be built from a null
        // pointer.
        EXPECT_EQ(pairing_failure_detail(row.failure), row.detail ? std::optional<std::string_view>(row.detail) : std::nullopt)
            << row.name;
    }
}

TEST(PairingStatusJson, WritesThePhaseWithoutTheDetail)
{
    struct Case {
        std::optional<PairingPhase> phase;
        const char* json;
    };
    // Failed takes the detail first and the reason second, so bad_mac must not appear in its JSON.
    // The code is a string, which keeps the leading zeros of 004217, and a missing phase is
    // written as null instead of being left out.
    const std::vector<Case> cases = {
        {std::nullopt, R"({"revision":3,"changed_at_ms":42,"phase":null})"},
        {phases::Scanning{}, R"({"revision":3,"changed_at_ms":42,"phase":{"phase":"scanning"}})"},
        {phases::Code{"004217"}, R"({"revision":3,"changed_at_ms":42,"phase":{"phase":"code","code":"004217"}})"},
        {phases::Waiting{}, R"({"revision":3,"changed_at_ms":42,"phase":{"phase":"waiting"}})"},
        {phases::Paired{"Phone A"}, R"({"revision":3,"changed_at_ms":42,"phase":{"phase":"paired","deviceName":"Phone A"}})"},
        {phases::Committed{"Phone A"}, R"({"revision":3,"changed_at_ms":42,"phase":{"phase":"committed","deviceName":"Phone A"}})"},
        {phases::Failed{"bad_mac", "cancelled"}, R"({"revision":3,"changed_at_ms":42,"phase":{"phase":"failed","reason":"cancelled"}})"},
        {phases::Incomplete{}, R"({"revision":3,"changed_at_ms":42,"phase":{"phase":"incomplete"}})"},
    };
    // Revision 3 and time 42 are the same for all rows, so the phase is the one part of the text
    // that varies.
    for (const auto& c : cases) EXPECT_EQ(pairing_status_json({c.phase, 3, 42}), c.json);
}

} // namespace
} // namespace corvane::pairing_ceremony
