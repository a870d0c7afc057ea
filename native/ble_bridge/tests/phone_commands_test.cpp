// The phone's commands of a live session as the bridge checks and relays
// them: a bridge with an established session under a known key, whose
// control channel the test reads and whose sealed frames it opens with the
// real cipher, and the recorded "companion:cmd" events.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ble_bridge/live_session.h"
#include "ble_bridge/phone_commands.h"
#include "ble_bridge/tests/bridge_harness.h"
#include "ble_protocol/companion_crypto.h"
#include "ble_protocol/wire_text.h"
#include "sidecar/channel.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;
namespace bp = ble_protocol;

// Builds the same 32 bytes on every call, so the key put into the session also opens the frames in
// sent(). The largest value is 129, at index 27 (17 * 6 + 27), so the cast to a byte loses
// nothing.
bp::SecretKey desktop_key()
{
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x11 * (i % 7) + i);
    return bp::SecretKey(bytes);
}

struct SentMessage {
    std::string type;
    std::string payload;
};

struct InboundBench : testing::StateBench {
    // Sets the established session directly instead of running a handshake. No live session is
    // open yet: a test calls open() for that, and until then applied() stays 0.
    InboundBench()
    {
        take_control_channel();
        std::lock_guard guard(bridge.session_lock);
        bridge.session.established = true;
        bridge.session.key_d2p = desktop_key();
        bridge.session.epoch = 3;
    }
    // Replaces the whole state, so nothing of a session opened earlier, its sequence included,
    // carries over.
    void open(const std::string& token)
    {
        std::lock_guard guard(bridge.open_session_lock);
        bridge.open_session = OpenSessionState{token, std::nullopt, 0};
    }
    std::uint64_t applied()
    {
        std::lock_guard guard(bridge.open_session_lock);
        return bridge.open_session.last_seq_applied;
    }
    // The command as the phone sends it; false when the reader refuses it
    // (it then reaches no handler).
    bool phone(const Json& command)
    {
        // Going through text puts the reader's own checks in front of the handler, as for a
        // command off the wire. A true result means only that the command was parsed, not that it
        // was relayed or answered.
        auto parsed = bp::parse_command(command.dump());
        if (!parsed) return false;
        handle_phone_command(app, bridge, *parsed, 0);
        return true;
    }
    // The session messages posted since the last look, opened.
    std::vector<SentMessage> sent()
    {
        std::vector<SentMessage> out;
        while (true) {
            auto got = posted->recv_until(std::chrono::steady_clock::now());
            if (got.status != sidecar::RecvStatus::Item) return out;
            auto* line = std::get_if<DriverCommand::Line>(&got.item->body);
            // Commands that are not lines, and lines without a sealed payload, are taken off the
            // channel and skipped, so the result holds session messages alone.
            if (!line) continue;
            Json parsed = Json::parse(line->text);
            if (!parsed.contains("payload_b64")) continue;
            auto frame = bp::decode_base64_canonical(parsed["payload_b64"].get<std::string>());
            EXPECT_TRUE(frame);
            auto opened = bp::open_frame(desktop_key(), *frame);
            EXPECT_TRUE(opened);
            // The type is read from the outer helper line, the payload from inside the opened
            // frame.
            out.push_back({parsed["type"], std::string(opened->payload.begin(), opened->payload.end())});
        }
    }
};

// An empty optional leaves its member out instead of writing null, which is how a case builds a
// mark without a token.
Json mark(std::optional<std::string> token, std::optional<std::uint64_t> seq, std::optional<std::uint32_t> interval = {},
          std::optional<std::string> value = {})
{
    Json command{{"v", 2}, {"cmd", "mark"}, {"target", 1}, {"ts_ms", 1'700'000}};
    if (token) command["session_token"] = *token;
    if (seq) command["seq"] = *seq;
    if (interval) command["interval"] = *interval;
    if (value) command["value"] = *value;
    return command;
}

// Adds the envelope to a bare command, replacing members of the same name. The time follows the
// sequence, so seq 12 gives 1,700,012.
Json numbered(Json command, std::string token, std::uint64_t seq)
{
    command["v"] = 2;
    command["session_token"] = std::move(token);
    command["seq"] = seq;
    command["ts_ms"] = 1'700'000 + seq;
    return command;
}

// `relayed` and `applied_after` are separate because a command can be dropped and still use up its
// sequence number.
struct InboundCase {
    const char* what;
    Json command;
    bool relayed;
    std::uint64_t applied_after;
    bool refused_by_reader = false;
};

// The cases share one bench and run in order, so each starts from the sequence and prompt the one
// before left. Moving or removing a case can change what later ones must expect.
void run_inbound_cases(InboundBench& bench, std::initializer_list<InboundCase> cases)
{
    for (const InboundCase& c : cases) {
        // Events pile up over the whole test, so a case is judged by the growth of the list: one
        // more if relayed, otherwise none.
        const std::size_t before = bench.named("companion:cmd").size();
        EXPECT_EQ(bench.phone(c.command), !c.refused_by_reader) << c.what;
        const auto relayed = bench.named("companion:cmd");
        EXPECT_EQ(relayed.size(), before + (c.relayed ? 1 : 0)) << c.what;
        // The size check keeps back() off an empty list when the expected event did not arrive.
        if (c.relayed && relayed.size() > before) EXPECT_EQ(relayed.back(), c.command) << c.what;
        EXPECT_EQ(bench.applied(), c.applied_after) << c.what;
    }
}

TEST(PhoneCommands, AreCheckedAgainstTheOpenSessionItsSequenceAndTheOpenPrompt)
{
    InboundBench bench;
    run_inbound_cases(bench, {{"no session is open", mark("t1", 1), false, 0}});
    bench.open("t1");
    // The token must match and the seq must be above the last applied one; gaps are fine, so 9 may
    // follow 1, and then 5 is refused. The prompt is checked after that: the answer at seq 10 is
    // dropped, yet the sequence moves to 10. Voice clip commands and kinds the session does not
    // own leave it at 11.
    run_inbound_cases(bench, {
                         {"the first mark", mark("t1", 1), true, 1},
                         {"the same seq again", mark("t1", 1), false, 1},
                         {"a gap", mark("t1", 9), true, 9},
                         {"an older seq with other content", mark("t1", 5, 2, "yes"), false, 9},
                         {"another session's token", mark("t2", 10), false, 9},
                         {"no token at all", mark(std::nullopt, 10), false, 9, true},
                         {"no seq", Json{{"v", 2}, {"cmd", "flag"}, {"session_token", "t1"}, {"ts_ms", 5}}, false, 9, true},
                         {"seq 0", numbered({{"cmd", "flag"}}, "t1", 0), false, 9},
                         {"an answer while no prompt is open", numbered({{"cmd", "mark_mts"}, {"value", "yes"}, {"interval", 2}}, "t1", 10), false, 10},
                         {"a mark of an interval while none is open", mark("t1", 11, 3), true, 11},
                         {"a voice clip sent, session or not", Json{{"v", 2}, {"cmd", "voice_clip_sent"}, {"clip_id", "c1"}, {"byte_count", 64}}, true, 11},
                         {"a kind the live session does not own", numbered({{"cmd", "checkout_ack"}, {"token", "k"}, {"outcome", "accepted"}}, "t1", 30), false, 11},
                         {"an unknown kind", numbered({{"cmd", "dance"}}, "t1", 31), false, 11, true},
                     });
    // Only the answer at seq 10 is reported as dropped; repeats, old numbers and foreign tokens
    // fail without this event.
    EXPECT_EQ(bench.named("companion:mts-answer-dropped"), (std::vector<Json>{Json{{"interval", 2}}}));

    // The prompt for interval 4 is on the screen.
    EXPECT_EQ(companion_update_state(bench.bridge, bp::state_bodies::MtsPause{true, 4}).has_value(), true);
    // With the prompt for interval 4 open, only commands for that interval pass. The mark of
    // interval 3, relayed at seq 11 while no prompt was open, is now dropped at 13, and still each
    // number is used up.
    run_inbound_cases(bench, {
                         {"the answer to the open prompt", numbered({{"cmd", "mark_mts"}, {"value", "no"}, {"interval", 4}}, "t1", 12), true, 12},
                         {"a mark of another interval", mark("t1", 13, 3), false, 13},
                         {"a scored mark of the open interval", mark("t1", 14, 4, "yes"), true, 14},
                         {"finishing another interval", numbered({{"cmd", "finish_mts"}, {"interval", 5}}, "t1", 15), false, 15},
                     });
    // This is a state update too, but it must not close the prompt: the finish for interval 4 at
    // seq 16 still has to match.
    EXPECT_EQ(companion_update_state(bench.bridge, bp::state_bodies::VoiceStatus{std::nullopt, bp::VoiceClipStatus::Ready})
                  .has_value(),
              true);
    run_inbound_cases(bench, {{"a voice status keeps the prompt", numbered({{"cmd", "finish_mts"}, {"interval", 4}}, "t1", 16), true, 16}});
    EXPECT_EQ(companion_update_state(bench.bridge, bp::state_bodies::Running{}).has_value(), true);
    run_inbound_cases(bench, {{"a running state closes it", mark("t1", 17, 3), true, 17}});
    // The three are the answer at seq 10 with no prompt open, the mark of interval 3 at 13 and the
    // finish of interval 5 at 15.
    EXPECT_EQ(bench.named("companion:mts-answer-dropped").size(), 3u);
}

// No live session is open and the token "gone" matches none, so a session check would drop this
// command. It must still reach both the hook and the windows.
TEST(PhoneCommands, AVoiceClipAnnouncementArmsTheVoiceSlotAndIsRelayedWithoutSessionChecks)
{
    InboundBench bench;
    std::vector<std::string> armed;
    {
        // The inner scope releases the lock once the hook is installed, before the command is
        // handled.
        std::lock_guard guard(bench.bridge.seams_lock);
        bench.bridge.seams.voice_clip_announced = [&](const BridgeApp&, const bp::Command& command) {
            // std::get throws for any other kind of command, so a hook called for the wrong kind
            // fails the test.
            armed.push_back(std::get<bp::commands::VoiceClipStart>(command.body).clip_id);
        };
    }
    const Json start = numbered({{"cmd", "voice_clip_start"}, {"clip_id", "clip-9"}, {"press_ts_ms", 1234}}, "gone", 3);
    EXPECT_TRUE(bench.phone(start));
    EXPECT_EQ(armed, std::vector<std::string>{"clip-9"});
    EXPECT_EQ(bench.named("companion:cmd"), std::vector<Json>{start});
    EXPECT_EQ(bench.applied(), 0u) << "kinds without session checks never move the sequence";
}

TEST(PhoneCommands, ARelayedCommandCarriesExactlyItsMembersInTheirOrder)
{
    InboundBench bench;
    bench.open("t1");
    const std::string abc =
        R"({"v":2,"seq":1,"ts_ms":1700,"session_token":"t1","cmd":"abc_tag","entry_id":"e1","frozen_ts_ms":1650,)"
        R"("behavior_id":2,"antecedent_tag_ids":[1],"consequence_tag_ids":[],"behavior_text":"left the table","draft":false})";
    auto parsed = bp::parse_command(abc);
    ASSERT_TRUE(parsed) << bp::protocol_error_text(parsed.error());
    // Compared as text because order matters here; the parsed comparison further down ignores the
    // order of members and would miss a swap.
    EXPECT_EQ(phone_command_event_text(*parsed), abc);
    handle_phone_command(bench.app, bench.bridge, *parsed, 0);
    ASSERT_EQ(bench.named("companion:cmd").size(), 1u);
    EXPECT_EQ(bench.named("companion:cmd").front(), Json::parse(abc)) << "optional members are left out, never null";

    const std::string activity = R"({"v":2,"seq":2,"ts_ms":1701,"session_token":"t1","cmd":"activity_change","activity":"math"})";
    parsed = bp::parse_command(activity);
    ASSERT_TRUE(parsed) << bp::protocol_error_text(parsed.error());
    EXPECT_EQ(phone_command_event_text(*parsed), activity);
}

// The payload of each update is kept and later answers are compared with it, so a reply must
// repeat the stored state, revision included, and not build a new one. The message type differs: a
// state request is answered with "update_state_queued", a missed end with "update_state".
TEST(PhoneCommands, StateRequestsAndAMissedEndAreAnsweredFromWhatIsStored)
{
    InboundBench bench;
    bench.open("t1");
    ASSERT_TRUE(companion_update_state(bench.bridge, bp::state_bodies::Running{}).has_value());
    auto update = bench.sent();
    ASSERT_EQ(update.size(), 1u);

    // The request carries no seq, so it can be repeated as it is, before and after the close.
    const Json request{{"v", 2}, {"cmd", "request_state"}, {"session_token", "t1"}};
    EXPECT_FALSE(bench.phone({{"v", 2}, {"cmd", "request_state"}, {"session_token", ""}})) << "the reader refuses it";
    // The reader accepts a foreign token, so phone() returns true; it is the handler that leaves
    // the request unanswered.
    EXPECT_TRUE(bench.phone({{"v", 2}, {"cmd", "request_state"}, {"session_token", "t0"}}));
    EXPECT_TRUE(bench.sent().empty()) << "an empty or foreign token changes nothing";
    EXPECT_TRUE(bench.phone(request));
    auto refreshed = bench.sent();
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0].type, "update_state_queued");
    EXPECT_EQ(refreshed[0].payload, update[0].payload);

    // Closing sends a final state that still names session t1 and keeps it, which the later "end"
    // and state request depend on.
    ASSERT_TRUE(companion_close_session(bench.app, bench.bridge).has_value());
    auto closing = bench.sent();
    ASSERT_EQ(closing.size(), 1u);
    const std::string ended = closing[0].payload;
    EXPECT_EQ(Json::parse(ended)["session_token"], "t1");

    // The phone missed the end: its "end" gets it again, and is not relayed.
    EXPECT_TRUE(bench.phone(numbered({{"cmd", "end"}}, "t1", 40)));
    auto resent = bench.sent();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].type, "update_state");
    EXPECT_EQ(resent[0].payload, ended);
    EXPECT_TRUE(bench.phone(numbered({{"cmd", "end"}}, "t0", 41)));
    EXPECT_TRUE(bench.sent().empty()) << "an end of another session is dropped";
    // The same request that brought the running state before the close now brings the final one.
    EXPECT_TRUE(bench.phone(request));
    refreshed = bench.sent();
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0].type, "update_state_queued");
    EXPECT_EQ(refreshed[0].payload, ended);
    // Covers the whole test: neither the state requests nor the two "end" commands may reach the
    // windows.
    EXPECT_TRUE(bench.named("companion:cmd").empty());

    // A second close sends the same final state again, with no new revision.
    ASSERT_TRUE(companion_close_session(bench.app, bench.bridge).has_value());
    auto again = bench.sent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].payload, ended);
}

} // namespace
} // namespace corvane::ble_bridge
