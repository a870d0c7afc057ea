// The bundle puller's state machine on a real data folder: a bundle made by
// the simulated phone's own code (sealed under the pairing's checkout key)
// is served member by member in chunks, and every request, stop and
// acknowledgement the puller decides goes back to that phone. Links that
// break, chunks that go missing, members that arrive damaged, refusals, a
// live session holding the link, and the link dropping.
#include <gtest/gtest.h>

#include <deque>

#include "ble_bridge/bundle_disposition.h"
#include "ble_bridge/bundle_intake.h"
#include "ble_bridge/bundle_puller.h"
#include "ble_bridge/tests/bundle_fixture.h"
#include "ble_protocol/wire_text.h"
#include "phone_sim/phone_bundles.h"

namespace corvane::ble_bridge::testing {
namespace {

namespace ev = puller_events;
namespace act = puller_actions;
using Json = nlohmann::json;

// Most tests use this token alone. The second one joins where two bundles must share the queue, or
// where a test needs a bundle that has not landed yet.
constexpr char kPulledToken[] = "obs-7f3a91c2";
constexpr char kQueuedToken[] = "obs-2b8e40d7";

// The token goes in twice, so the packet's token and its manifest's session_token agree. It is
// pasted in without JSON escaping, so it must hold no quotes or backslashes. The doubled braces
// are how fmt writes a literal brace.
std::string journal_packet(std::string_view token)
{
    return fmt::format(R"({{"token":"{}","label":"Maya, reading","manifest":{{"v":2,"kind":"interval","session_token":"{}"}}}})",
                       token, token);
}

// The generator is seeded by the caller, so the same size and seed give the same bytes on every
// run. Each byte is the low eight bits of one draw. A size of 0 gives an empty clip.
bp::Bytes noise(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    bp::Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// The puller, the phone and the link between them, run in the test's own
// thread: each decided request is answered by the phone at once, and its
// chunks are fed back in order until nothing more happens.
class PullerBench : public BundleFolderTest {
protected:
    // The base class is set up first because the workspace is taken from it. The disposition
    // callback reads decision_ each time it is called, so a test can change the answer between two
    // announces without installing a new callback.
    void SetUp() override
    {
        BundleFolderTest::SetUp();
        puller_.workspace = ws_;
        puller_.initialised = true;
        puller_.disposition = [this](std::string_view, std::string_view) { return decision_; };
    }

    // Seals an observation under the pairing's key, or under `key` when one is given, and hands it
    // to the simulated phone. The returned copy lets a test compare what landed with the phone's
    // own member bytes. A clip numbered 1 is served as clips/1.aac.
    phone_sim::PhoneBundle phone_holds(std::string_view token, std::vector<std::pair<std::uint32_t, bp::Bytes>> clips,
                                       const bp::SecretKey* key = nullptr)
    {
        phone_sim::RecordedObservation observation;
        observation.token = std::string(token);
        observation.packet_text = journal_packet(token);
        observation.commands = {Json{{"cmd", "mark"}, {"target", 1}, {"interval", 0}, {"value", "yes"}},
                                Json{{"cmd", "note_ping"}}, Json{{"cmd", "end"}}};
        observation.clips = std::move(clips);
        observation.start_ts_ms = 1766190000000;
        observation.sealed_at_ms = 1766190600000;
        auto bundle = phone_sim::make_bundle(key ? *key : k_pair_, observation);
        EXPECT_TRUE(bundle) << bundle.error();
        phone_.add(*bundle);
        return *bundle;
    }
    // The announced sizes and hash come from the bundle itself, so they agree with what the phone
    // will serve. Tests that need sizes that break a limit feed an ev::Announce by hand instead.
    void announce(const phone_sim::PhoneBundle& bundle)
    {
        feed(ev::Announce{bundle.token, bundle.manifest_sha256, bundle.total_bytes,
                          bundle.find("manifest.json")->bytes->size()});
    }

    // Handles events in order until none are left. Answering an action only adds to pending_, so
    // one call can run a whole pull, from announce to landing, without recursion. A test that
    // needs a pull halted midway has to use a fault or phone_silent_.
    void feed(PullerEvent event)
    {
        pending_.push_back(std::move(event));
        while (!pending_.empty()) {
            // The event is moved out and popped before it is handled, because answer() may append
            // to the queue or erase from it while the actions are being worked through.
            PullerEvent next = std::move(pending_.front());
            pending_.pop_front();
            for (auto& action : puller_handle(puller_, next, now_)) answer(action);
        }
    }
    // The clock moves before the event is fed, so the time inside the tick and the time passed to
    // puller_handle are the same.
    void tick(std::uint64_t seconds_later)
    {
        now_ += seconds_later;
        feed(ev::Tick{now_});
    }

    // Records the action first, whatever its kind, then plays the other side of the link. Requests
    // and acknowledgements are encoded and given to the phone. A silent phone still has its
    // requests recorded in actions_, but they never appear in phone_.requests().
    void answer(const PullerAction& action)
    {
        actions_.push_back(action);
        if (std::holds_alternative<act::Stop>(action)) {
            // The phone stops streaming: what it had not sent yet never comes.
            std::erase_if(pending_, [](const PullerEvent& e) { return std::holds_alternative<ev::Chunk>(e); });
            return;
        }
        if (!std::holds_alternative<act::Request>(action) && !std::holds_alternative<act::Ack>(action)) return;
        if (phone_silent_) return;
        auto stream = phone_.on_desktop_message("send_bundle", encode_send_bundle_payload(action));
        // A refusal comes back as a command rather than as data, and becomes an abort carrying the
        // phone's code.
        for (const auto& command : stream.take_commands()) {
            const Json refusal = Json::parse(command);
            pending_.push_back(ev::Abort{refusal["token"].get<std::string>(), refusal["member_id"].get<std::string>(),
                                         refusal["code"].get<std::string>()});
        }
        // The whole answer is queued before the puller sees its first chunk. That is why a stop
        // has to clear the queue, and why a 20000-byte member can be cut short partway through.
        while (auto piece = stream.next()) {
            if (piece->kind == phone_sim::Outgoing::Kind::DropLink) {
                // The helper reports the phone gone; the bridge resets the puller.
                pending_.push_back(ev::Reset{});
                return;
            }
            auto data = bp::decode_base64_canonical(piece->line["data"].get<std::string>());
            pending_.push_back(ev::Chunk{piece->line["token"].get<std::string>(), piece->line["member_id"].get<std::string>(), std::move(*data),
                                         piece->line["offset"].get<std::uint64_t>()});
        }
    }

    // Copies the recorded actions of one kind in the order they were decided, counting from the
    // last time the test cleared actions_. The copies stay valid after a later clear.
    template <class A>
    std::vector<A> all_of()
    {
        std::vector<A> out;
        for (const auto& action : actions_)
            if (auto* a = std::get_if<A>(&action)) out.push_back(*a);
        return out;
    }
    std::vector<std::string> logs()
    {
        std::vector<std::string> out;
        for (const auto& line : all_of<act::Log>()) out.push_back(line.text);
        return out;
    }
    std::vector<std::string> landed()
    {
        std::vector<std::string> out;
        for (const auto& l : all_of<act::Landed>()) out.push_back(l.token);
        return out;
    }
    bool staging_exists(std::string_view token) { return fs::exists(staging_entry_path(ws_.data_dir, token)); }
    // The landed file's plaintext, as the inbox reads it back.
    std::string landed_text(std::string_view token, const BundleFileKind& kind)
    {
        // A file that cannot be read yields a text with the error in it, so a failed comparison
        // shows the cause.
        auto bytes = read_sealed_inbox_file(ws_.data_dir, token, kind);
        return bytes ? text_of_bytes(*bytes) : "unreadable: " + bytes.error().text();
    }
    // Looks at the very last action only, so it also proves that no new request followed the
    // switch back to audio. It is false when nothing was decided.
    bool last_is_audio_mode() { return !actions_.empty() && std::holds_alternative<act::AudioMode>(actions_.back()); }

    BundlePuller puller_;
    // The offset the gap test expects to resume from, clips/1.aac@4096, follows from this value,
    // so changing it changes that expectation.
    phone_sim::PhoneBundles phone_{4096};
    PullDecision decision_ = PullDecision::Pull;
    bool phone_silent_ = false; // requests go unanswered
    // Counted in seconds, and moved only by tick(). Everything done between two ticks happens at
    // one instant.
    std::uint64_t now_ = 1000;
    std::deque<PullerEvent> pending_;
    // Grows over the whole test. Tests clear it when they want to judge a later step by itself.
    std::vector<PullerAction> actions_;
};

// The phone writes each request as member@offset. The 9000-byte clip is longer than two pieces of
// 4096, yet it is asked for once, at 0, because one request covers the member through to its end.
TEST_F(PullerBench, AnAnnouncedBundleIsPulledMemberByMemberAndLandedSealed)
{
    auto bundle = phone_holds(kPulledToken, {{1, noise(9000, 1)}, {2, noise(300, 2)}});
    announce(bundle);

    EXPECT_EQ(phone_.requests(), (std::vector<std::string>{"manifest.json@0", "envelope.json@0", "journal.jsonl@0",
                                                            "clips/1.aac@0", "clips/2.aac@0"}));
    // Each request is preceded by the data plane switched to that member.
    auto modes = all_of<act::BundleMode>();
    // One switch for each of the five requests. Index 3 is the first clip, after the manifest, the
    // envelope and the journal.
    ASSERT_EQ(modes.size(), 5u);
    EXPECT_EQ(modes[3].member_id, "clips/1.aac");
    EXPECT_EQ(landed(), std::vector<std::string>{kPulledToken});
    EXPECT_TRUE(last_is_audio_mode());
    // The message after << is evaluated only if the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(logs().empty()) << logs().front();
    EXPECT_EQ(list_inbox_tokens(ws_.data_dir), std::vector<std::string>{kPulledToken});
    EXPECT_EQ(landed_text(kPulledToken, BundleFileKind::journal()), text_of_bytes(*bundle.find("journal.jsonl")->bytes));
    EXPECT_EQ(landed_text(kPulledToken, BundleFileKind::clip_number(1)), text_of_bytes(*bundle.find("clips/1.aac")->bytes));
    EXPECT_FALSE(staging_exists(kPulledToken));
    EXPECT_FALSE(puller_.active);
    EXPECT_TRUE(puller_.queue.empty());

    // Announced again once landed: nothing to do, not even the disposition.
    actions_.clear();
    decision_ = PullDecision::Skip;
    announce(bundle);
    EXPECT_TRUE(actions_.empty());
    EXPECT_EQ(list_inbox_tokens(ws_.data_dir), std::vector<std::string>{kPulledToken});
}

// A landed bundle is not taken as done on its token alone: its envelope must still open under the
// current pairing. Otherwise the second announce would be ignored, as it is for a bundle landed
// under the same key.
TEST_F(PullerBench, ALandedBundleWhoseEnvelopeNoLongerChecksIsSupersededAndPulledAgain)
{
    auto bundle = phone_holds(kPulledToken, {{1, noise(500, 16)}});
    announce(bundle);
    ASSERT_EQ(landed(), std::vector<std::string>{kPulledToken});

    // Paired again: the landed envelope was sealed under the earlier pairing.
    pair_with(0x22);
    actions_.clear();
    // With the phone silent, the new pull halts at its first request. That lets the test see the
    // inbox already emptied while the replacement has only been asked for.
    phone_silent_ = true;
    announce(bundle);
    auto superseded = all_of<act::Superseded>();
    ASSERT_EQ(superseded.size(), 1u);
    EXPECT_EQ(superseded[0].token, kPulledToken);
    EXPECT_TRUE(list_inbox_tokens(ws_.data_dir).empty());
    auto requests = all_of<act::Request>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].member_id, "manifest.json") << "the bundle is pulled again";
}

// The staged bytes survive the reset, although the puller forgets the pull itself. Of the 20000
// bytes, 9000 are staged before the break, so the second request fetches the remaining 11000. The
// landed clip must equal the original, which shows the two parts were joined at the right byte.
TEST_F(PullerBench, ABreakMidMemberResumesAtTheStagedLengthOnTheNextAnnounce)
{
    auto bundle = phone_holds(kPulledToken, {{1, noise(20000, 3)}});
    phone_.add_fault({phone_sim::ServeFaultKind::BreakLink, "clips/1.aac", 9000});
    announce(bundle);
    EXPECT_TRUE(landed().empty());
    EXPECT_FALSE(puller_.active) << "the link dropped: the puller was reset";
    const auto staged = staged_member_len(ws_, kPulledToken, BundleFileKind::clip_number(1));
    ASSERT_TRUE(staged);
    EXPECT_EQ(*staged, 9000u);

    // The phone comes back and announces the bundle again.
    announce(bundle);
    // The phone's list covers both announces: four requests before the break and one after it.
    EXPECT_EQ(phone_.requests(), (std::vector<std::string>{"manifest.json@0", "envelope.json@0", "journal.jsonl@0",
                                                            "clips/1.aac@0", "clips/1.aac@9000"}))
        << "the staged manifest, envelope and journal are reused";
    EXPECT_EQ(landed(), std::vector<std::string>{kPulledToken});
    EXPECT_EQ(landed_text(kPulledToken, BundleFileKind::clip_number(1)), text_of_bytes(*bundle.find("clips/1.aac")->bytes));
}

// The first piece is staged up to 4096, the next goes missing, and the chunk after it no longer
// fits. The puller then stops the phone once and remembers the gap, without logging anything. It
// asks again only on a tick, from the end of what it holds.
TEST_F(PullerBench, AChunkAfterAGapStopsThePhoneAndTheNextTickAsksAgain)
{
    auto bundle = phone_holds(kPulledToken, {{1, noise(20000, 4)}});
    phone_.add_fault({phone_sim::ServeFaultKind::Gap, "clips/1.aac"});
    announce(bundle);
    ASSERT_EQ(all_of<act::Stop>().size(), 1u);
    EXPECT_TRUE(puller_.active && puller_.active->gap_pending);
    EXPECT_TRUE(logs().empty());

    tick(5);
    EXPECT_EQ(phone_.requests().back(), "clips/1.aac@4096");
    EXPECT_EQ(landed(), std::vector<std::string>{kPulledToken});
}

// The request count separates a retry from a fresh start. The bundle has five members, so one
// damaged arrival gives 5 + 1 = 6. Three failures of clips/1.aac also give 6: three members before
// it and three tries, with clips/2.aac never asked for.
struct DamageCase {
    const char* name;
    std::vector<std::pair<std::string, int>> corrupted; // member and how many times it arrives damaged
    bool lands;
    std::size_t requests;
    // GoogleTest calls this to print the parameter in its output, which gives the case's name
    // instead of raw bytes.
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedMembers : public PullerBench, public ::testing::WithParamInterface<DamageCase> {};

// A single announce drives every retry, with no tick in between: a member that fails its check is
// asked for again at once.
TEST_P(DamagedMembers, AreAskedForAgainAndTheBundleIsGivenUpAtTheThirdFailure)
{
    auto bundle = phone_holds(kPulledToken, {{1, noise(6000, 5)}, {2, noise(6000, 6)}});
    for (const auto& [member, times] : GetParam().corrupted)
        phone_.add_fault({phone_sim::ServeFaultKind::Corrupt, member, 100, {}, times});
    announce(bundle);
    EXPECT_EQ(phone_.requests().size(), GetParam().requests);
    if (GetParam().lands) {
        EXPECT_EQ(landed(), std::vector<std::string>{kPulledToken});
        EXPECT_EQ(landed_text(kPulledToken, BundleFileKind::clip_number(2)), text_of_bytes(*bundle.find("clips/2.aac")->bytes));
        return;
    }
    EXPECT_TRUE(landed().empty());
    // Giving up here differs from the parking a busy phone causes: the entry leaves the queue, so
    // nothing resumes until the next announce.
    EXPECT_EQ(logs(), std::vector<std::string>{fmt::format("bundle {} member clips/1.aac exceeded verify retries; parking", kPulledToken)});
    EXPECT_TRUE(last_is_audio_mode());
    EXPECT_TRUE(puller_.queue.empty()) << "given up: out of the queue until the phone announces it again";
    EXPECT_TRUE(list_inbox_tokens(ws_.data_dir).empty());
}

// For TwiceEachOfTwo, three members arrive right the first time and each clip needs three tries,
// so 3 + 3 + 3 = 9. The names become part of the test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    PullerBench, DamagedMembers,
    ::testing::Values(DamageCase{"OnceThenRight", {{"clips/1.aac", 1}}, true, 6},
                      DamageCase{"ThreeTimes", {{"clips/1.aac", 3}}, false, 6},
                      // Each member's own two failures: the count starts again
                      // after a member verifies.
                      DamageCase{"TwiceEachOfTwo", {{"clips/1.aac", 2}, {"clips/2.aac", 2}}, true, 9},
                      DamageCase{"ManifestOnce", {{"manifest.json", 1}}, true, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// The phone's code decides what happens. With busy and io_error the bundle may still come later,
// so its work is kept. With unknown_token and missing_member it is dropped without a log line.
struct RefusalCase {
    const char* code;
    bool parked; // kept in the queue, staging kept
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.code; }
};

class PhoneRefusals : public PullerBench, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PhoneRefusals, ParkOrForgetTheBundle)
{
    auto first = phone_holds(kPulledToken, {{1, noise(5000, 7)}});
    // This bundle has no clips, so the refusal set on clips/1.aac can only hit the first one.
    auto second = phone_holds(kQueuedToken, {});
    auto fault = phone_sim::parse_serve_fault({{"fault", "refuse"}, {"member", "clips/1.aac"}, {"code", GetParam().code}});
    ASSERT_TRUE(fault) << fault.error();
    phone_.add_fault(*fault);
    // Both bundles must be queued before either starts. Without the pause, the first would run
    // into its refusal before the second was announced, and there would be nothing to move behind.
    puller_.paused = true;
    announce(first);
    announce(second);
    feed(ev::Pause{false});

    if (GetParam().parked) {
        // Moved behind the other bundle, which landed; then it resumed.
        EXPECT_EQ(logs(), std::vector<std::string>{fmt::format(
                              "bundle {} parked: phone reported {}; moved to the back of the queue, resumes after any "
                              "queued bundle or on the next announce",
                              kPulledToken, GetParam().code)});
        EXPECT_EQ(landed(), (std::vector<std::string>{kQueuedToken, kPulledToken}));
        const auto requests = phone_.requests();
        // No byte of the clip had arrived before the refusal, so the second try starts at 0 again.
        // The earlier members were staged and are not what is counted here.
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "clips/1.aac@0"), 2);
    } else {
        // Forgotten: its staging and its queue entry are gone; the other landed.
        EXPECT_TRUE(logs().empty());
        EXPECT_EQ(landed(), std::vector<std::string>{kQueuedToken});
        EXPECT_TRUE(puller_.queue.empty());
        EXPECT_FALSE(staging_exists(kPulledToken));
        EXPECT_EQ(list_inbox_tokens(ws_.data_dir), std::vector<std::string>{kQueuedToken});
    }
}

INSTANTIATE_TEST_SUITE_P(PullerBench, PhoneRefusals,
                         ::testing::Values(RefusalCase{"busy", true}, RefusalCase{"io_error", true},
                                           RefusalCase{"unknown_token", false}, RefusalCase{"missing_member", false}),
                         [](const auto& info) { return std::string(info.param.code); });

// Covers a pause before a pull starts and a pause in the middle of a member. In the first case
// nothing is sent until the session ends; in the second the phone has to be stopped as well.
TEST_F(PullerBench, ALiveSessionHoldsThePullAndItsEndResumesIt)
{
    auto bundle = phone_holds(kPulledToken, {{1, noise(12000, 8)}});
    feed(ev::Pause{true});
    announce(bundle);
    EXPECT_TRUE(phone_.requests().empty()) << "queued, not started, while the session holds the link";
    ASSERT_EQ(puller_.queue.size(), 1u);

    feed(ev::Pause{false});
    EXPECT_EQ(landed(), std::vector<std::string>{kPulledToken});

    // A session opened part-way through a member: the phone is stopped, the
    // link goes back to audio, and the end of the session resumes the member
    // at its staged length.
    auto other = phone_holds(kQueuedToken, {{1, noise(12000, 9)}});
    // The break leaves exactly 4096 bytes staged. The silent phone then keeps the second pull open
    // on that member, since the bench would otherwise run it to the end within one call.
    phone_.add_fault({phone_sim::ServeFaultKind::BreakLink, "clips/1.aac", 4096});
    announce(other);
    ASSERT_FALSE(puller_.active) << "the link broke";
    phone_silent_ = true;
    announce(other);
    ASSERT_TRUE(puller_.active && puller_.active->member_id == "clips/1.aac");
    actions_.clear();
    feed(ev::Pause{true});
    ASSERT_EQ(all_of<act::Stop>().size(), 1u);
    EXPECT_TRUE(last_is_audio_mode());
    EXPECT_TRUE(puller_.active) << "the pull waits for the session to end";
    phone_silent_ = false;
    feed(ev::Pause{false});
    // The request made while the phone was silent never reached it, so this last entry is the one
    // sent after the pause ended.
    EXPECT_EQ(phone_.requests().back(), "clips/1.aac@4096");
    EXPECT_EQ(landed().back(), kQueuedToken);
}

// The phone is gone when a reset comes, so neither a stop nor a switch to audio is sent. Setting
// paused directly, instead of feeding a pause event, leaves both bundles queued without starting
// either.
TEST_F(PullerBench, AResetDropsTheQueueAndSendsNothing)
{
    auto bundle = phone_holds(kPulledToken, {{1, noise(5000, 10)}});
    auto other = phone_holds(kQueuedToken, {});
    puller_.paused = true;
    announce(bundle);
    announce(other);
    puller_.paused = false;
    actions_.clear();
    feed(ev::Reset{});
    EXPECT_TRUE(actions_.empty());
    EXPECT_TRUE(puller_.queue.empty());
    EXPECT_FALSE(puller_.active);
    EXPECT_FALSE(puller_.paused);
    // A late chunk of the dropped pull changes nothing.
    feed(ev::Chunk{kPulledToken, "manifest.json", {1, 2, 3}, 0});
    EXPECT_TRUE(actions_.empty());
    EXPECT_FALSE(staging_exists(kPulledToken));
}

// The first half of a sealed envelope cannot be opened, and by itself it looks the same as one
// sealed under the wrong key. The puller has to keep waiting, and the bundle lands without any
// tick.
TEST_F(PullerBench, AnEnvelopeInTwoChunksWaitsForItsSecondHalf)
{
    auto bundle = phone_holds(kPulledToken, {{1, noise(100, 11)}});
    phone_.add_fault({phone_sim::ServeFaultKind::SplitEnvelope, "envelope.json"});
    announce(bundle);
    EXPECT_TRUE(all_of<act::EnvelopeInvalid>().empty());
    EXPECT_EQ(landed(), std::vector<std::string>{kPulledToken});
}

// The counterpart of the split envelope. Here the envelope is whole but its tag never checks, and
// only the quiet time tells the two apart. A tick of exactly kEnvelopeQuietSeconds is enough. The
// staging and the queue entry then go.
TEST_F(PullerBench, AnEnvelopeSealedUnderAnotherPairingIsReportedOnceThePhoneIsQuiet)
{
    const bp::SecretKey foreign = pairing_key_with(0x77);
    auto bundle = phone_holds(kPulledToken, {{1, noise(100, 12)}}, &foreign);
    announce(bundle);
    EXPECT_TRUE(all_of<act::EnvelopeInvalid>().empty()) << "a tag that fails may still be a cut-off frame";
    tick(kEnvelopeQuietSeconds);
    auto invalid = all_of<act::EnvelopeInvalid>();
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid[0].token, kPulledToken);
    EXPECT_EQ(invalid[0].reason, "envelope_invalid: Frame(BadMac)");
    EXPECT_TRUE(last_is_audio_mode());
    EXPECT_FALSE(staging_exists(kPulledToken));
    EXPECT_TRUE(puller_.queue.empty());
}

// The limit is exclusive: from 1000, the tick at 1030 is still within it and the one at 1031 parks
// the bundle. With no other bundle queued it is not restarted in the same step, as the final
// switch to audio shows.
TEST_F(PullerBench, APhoneThatGoesSilentIsParkedAfterThirtySeconds)
{
    auto bundle = phone_holds(kPulledToken, {{1, noise(100, 13)}});
    phone_silent_ = true;
    announce(bundle);
    tick(30);
    EXPECT_TRUE(logs().empty()) << "30 s without progress is not yet a stall";
    tick(1);
    EXPECT_EQ(logs(), std::vector<std::string>{fmt::format("bundle {} parked: no progress for 30s; moved to the back of "
                                                           "the queue, resumes after any queued bundle or on the next announce",
                                                           kPulledToken)});
    EXPECT_EQ(all_of<act::Stop>().size(), 1u);
    EXPECT_TRUE(last_is_audio_mode());
}

// `acked` sets two expectations: whether the phone receives an acknowledgement, and whether
// earlier staging is still there afterwards. Neither decision requests anything.
struct DecisionCase {
    const char* name;
    PullDecision decision;
    bool acked;
    friend void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }
};

class Dispositions : public PullerBench, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(Dispositions, DecideWhetherABundleIsPulled)
{
    auto bundle = phone_holds(kPulledToken, {{1, noise(100, 14)}});
    // Something must already be staged, or the check at the end could not tell removed from never
    // there.
    stage(kPulledToken, "journal.jsonl", bytes_of_text("left from an earlier try"));
    decision_ = GetParam().decision;
    announce(bundle);
    EXPECT_TRUE(phone_.requests().empty());
    EXPECT_TRUE(landed().empty());
    EXPECT_EQ(phone_.acknowledged(), GetParam().acked ? std::vector<std::string>{kPulledToken} : std::vector<std::string>{});
    EXPECT_EQ(staging_exists(kPulledToken), GetParam().acked) << "a skipped bundle's staging goes";
}

INSTANTIATE_TEST_SUITE_P(PullerBench, Dispositions,
                         ::testing::Values(DecisionCase{"Ack", PullDecision::Ack, true},
                                           DecisionCase{"Skip", PullDecision::Skip, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A member of zero bytes has no data to wait for, so completion cannot depend on a chunk arriving.
// If it did, the pull would hang on clips/1.aac and never reach clips/2.aac.
TEST_F(PullerBench, AnEmptyMemberIsCompleteWithoutAChunk)
{
    auto bundle = phone_holds(kPulledToken, {{1, {}}, {2, noise(100, 15)}});
    announce(bundle);
    EXPECT_EQ(landed(), std::vector<std::string>{kPulledToken});
    EXPECT_EQ(landed_text(kPulledToken, BundleFileKind::clip_number(2)), text_of_bytes(*bundle.find("clips/2.aac")->bytes));
}

// All the cases share one puller, so a refusal that left a pull or a queue entry behind would show
// up in the next case. The messages give sizes in decimal units: 5 MiB is 5,242,880 bytes and
// reads as 5.2 MB.
TEST_F(PullerBench, ABundleOverItsCapsOrWithoutRoomOnTheDiskIsRefusedAndTheNextOneStillLands)
{
    constexpr std::uint64_t MiB = 1024 * 1024;
    // A journal as long as a note of `bytes` makes it.
    const auto long_journal = [this](std::string_view token, std::size_t bytes) {
        phone_sim::RecordedObservation observation;
        observation.token = std::string(token);
        observation.packet_text = journal_packet(token);
        observation.commands = {Json{{"cmd", "note_ping"}, {"text", std::string(bytes, 'n')}}};
        auto bundle = phone_sim::make_bundle(k_pair_, observation);
        EXPECT_TRUE(bundle) << bundle.error();
        phone_.add(*bundle);
        return *bundle;
    };
    // While this is empty, free space is no ground for refusal, which is how the other cases run.
    std::optional<std::uint64_t> free_bytes;
    puller_.workspace->free_space = [&](const fs::path& dir) {
        EXPECT_EQ(dir, ws_.data_dir);
        return free_bytes;
    };
    const std::string data_dir = ws_.data_dir.string();
    struct Case {
        const char* what;
        std::function<void()> send;
        std::string reason;
        // What the phone was asked for before the refusal.
        std::vector<std::string> requests;
    };
    // Where a limit is caught decides what was asked for. A clip's or journal's length is known
    // only from the manifest, so that one request is made. The manifest's size and the total are
    // in the announce, so those are refused before any request.
    const Case cases[] = {
        {"a voice note of 5 MiB",
         [&] { announce(phone_holds("obs-clip-5mib", {{1, noise(5 * MiB, 20)}})); },
         "Corvane did not take this observation from the phone: its voice note clips/1.aac is 5.2 MB, and a voice note "
         "can be at most 4.2 MB. It stays on the phone; update Companion there and send it again.",
         {"manifest.json@0"}},
        {"a journal of 17 MiB",
         [&] { announce(long_journal("obs-journal-17", 17 * MiB)); },
         "Corvane did not take this observation from the phone: its journal (journal.jsonl) is 18 MB, and a journal "
         "can be at most 17 MB. It stays on the phone; update Companion there and send it again.",
         {"manifest.json@0"}},
        {"a manifest announced at 300 KiB",
         [&] { feed(ev::Announce{"obs-manifest-1", std::string(64, 'a'), 400 * 1024, 300 * 1024}); },
         "Corvane did not take this observation from the phone: its list of files (manifest.json) is 307 KB, and a "
         "list of files can be at most 262 KB. It stays on the phone; update Companion there and send it again.",
         {}},
        {"a whole announced at 300 MiB",
         [&] { feed(ev::Announce{"obs-whole-300", std::string(64, 'a'), 300 * MiB, 400}); },
         "Corvane did not take this observation from the phone: its files come to 315 MB, and an observation can be at "
         "most 268 MB. It stays on the phone; update Companion there and send it again.",
         {}},
        {"a disk with 10 MB free",
         [&] {
             // The bundle has no clips, so most of the 67 MB needed is room beyond its own bytes.
             // The value is cleared afterwards, or the later cases would be refused for space too.
             free_bytes = 10'000'000;
             announce(phone_holds("obs-no-room1", {}));
             free_bytes.reset();
         },
         "Corvane did not take this observation from the phone: it needs 67 MB free on the disk of " + data_dir +
             " and 10 MB is free. It stays on the phone; free some space on that disk and it comes over the next "
             "time the phone offers it.",
         {}},
        {"a journal longer than listed",
         [&] {
             // The phone is kept silent so the chunks can be fed by hand, which also leaves its
             // request list empty. The journal gets one byte more than listed, 898 against 897.
             // That number depends on this token and on the packet and commands in phone_holds(),
             // so changing those can change the message.
             auto bundle = phone_holds("obs-overlong", {});
             phone_silent_ = true;
             announce(bundle);
             for (const char* member : {"manifest.json", "envelope.json"})
                 feed(ev::Chunk{bundle.token, member, *bundle.find(member)->bytes, 0});
             bp::Bytes longer = *bundle.find("journal.jsonl")->bytes;
             longer.push_back('\n');
             feed(ev::Chunk{bundle.token, "journal.jsonl", std::move(longer), 0});
             phone_silent_ = false;
         },
         "Corvane did not take this observation from the phone: the phone sent more of journal.jsonl than the 897 bytes "
         "it listed. It stays on the phone; update Companion there and send it again.",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        actions_.clear();
        // The phone's request list is never cleared between cases, so each one compares only the
        // entries added after this count.
        const std::size_t asked_before = phone_.requests().size();
        c.send();
        const auto refused = all_of<act::Refused>();
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].reason, c.reason);
        EXPECT_FALSE(staging_exists(refused[0].token));
        EXPECT_FALSE(landed_bundle_exists(ws_.data_dir, refused[0].token));
        const auto asked = phone_.requests();
        EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(asked_before), asked.end()), c.requests);
        // The phone keeps it: nothing acknowledged, and no pull left running.
        EXPECT_TRUE(all_of<act::Ack>().empty());
        EXPECT_FALSE(puller_.active);
        EXPECT_TRUE(puller_.queue.empty());
    }
    // The queue is free: a bundle within every cap lands.
    actions_.clear();
    // The clip is 4 MiB, or 4,194,304 bytes, which reads as the 4.2 MB named as the most a voice
    // note can be.
    announce(phone_holds(kPulledToken, {{1, noise(4 * MiB, 21)}}));
    EXPECT_EQ(landed(), std::vector<std::string>{kPulledToken});
}

// The texts are compared whole, so spacing and key order count. The order is not alphabetical
// (token comes before member_id), which a default nlohmann::json object would not give, since it
// sorts its keys.
TEST(SendBundlePayloads, AreCompactWithTheirKeysInOrder)
{
    EXPECT_EQ(encode_send_bundle_payload(act::Request{"obs-7f3a91c2", "clips/3.aac", 8192}),
              R"({"kind":"request","token":"obs-7f3a91c2","member_id":"clips/3.aac","offset":8192})");
    EXPECT_EQ(encode_send_bundle_payload(act::Ack{"obs-7f3a91c2", std::string(64, 'e')}),
              R"({"kind":"ack","token":"obs-7f3a91c2","manifest_sha256":")" + std::string(64, 'e') + R"("})");
    EXPECT_EQ(encode_send_bundle_payload(act::Stop{"obs-7f3a91c2"}), R"({"kind":"stop","token":"obs-7f3a91c2"})");
    EXPECT_EQ(bundle_mode_line("obs-7f3a91c2", "envelope.json"),
              R"({"type":"l2cap_mode","mode":"bundle","token":"obs-7f3a91c2","member_id":"envelope.json"})");
}

} // namespace
} // namespace corvane::ble_bridge::testing
