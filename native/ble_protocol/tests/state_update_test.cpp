// Live state updates: the recording screen's body reads by the lenient rules
// and writes back compactly in declaration order; with a live session open
// each update carries the session's token and the next revision, and without
// one the counter is left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ble_protocol/state_update.h"

namespace corvane::ble_protocol {
namespace {

using Json = nlohmann::json;

// A body as it arrives and the exact text it must produce; the two differ where members are
// reordered, dropped or reformatted.
struct Written {
    const char* what;
    std::string body;
    std::string text; // with version 2 and no live session
};

// Checks three things for each body: the exact text written, that this text reads back to an equal
// value, and that reading from a parsed value agrees with reading from text.
TEST(StateUpdate, BodiesReadAndWriteBack)
{
    // The full running case shows the finer rules. An empty `marked_targets` is kept, but empty
    // lists inside an entry are dropped. Latency times are doubles, so `1` becomes `1.0` and
    // `2.5e1` becomes `25.0`, while duration times stay integers. `last_seq_applied` comes first
    // in the input and last in the output. An entry given as an array is matched by position, with
    // null standing for the absent `behavior_ids`.
    const std::vector<Written> cases = {
        {"idle", R"({"state":"idle"})", R"({"v":2,"state":"idle"})"},
        {"idle ignores members", R"({"elapsed_s":"x","state":"idle","v":9,"session_token":"t","state_revision":3})",
         R"({"v":2,"state":"idle"})"},
        {"ended", R"({"state":"ended"})", R"({"v":2,"state":"ended"})"},
        {"running with null and unknown members", R"({"state":"running","elapsed_s":65,"paused":null,"marked_targets":[2,4],"foo":1})",
         R"({"v":2,"state":"running","elapsed_s":65,"marked_targets":[2,4]})"},
        {"running, every member",
         R"({"last_seq_applied":18446744073709551615,"state":"running","elapsed_s":4294967295,"paused":false,"interval":3,"total":40,)"
         R"("interval_remaining_s":9,"marked_targets":[],"frequency_counts":{"1":2,"2":0},"frequency_total":2,"frequency_undo_target_id":1,)"
         R"("frequency_peer_counts":{},"frequency_peer_total":0,"frequency_undo_subject":"peer","kind":"abc",)"
         R"("entries":[{"id":"e1","draft":true,"behavior_id":1,"behavior_ids":[1,2],"ts_ms":1734600000000,"a_count":1,"c_count":2,)"
         R"("c_category":"obtain","antecedent_tag_ids":[3],"consequence_tag_ids":[],"antecedent_custom_labels":["Lärm"],)"
         R"("consequence_custom_labels":[],"activity_id":"other","activity_text":"Assembly"}],"active_behaviors":[2],)"
         R"("duration_entries":[{"behavior_id":2,"start_elapsed_s":5},{"behavior_id":1,"start_elapsed_s":1,"end_elapsed_s":3}],)"
         R"("latency_entries":[{"start_elapsed_s":3.25},{"behavior_id":1,"start_elapsed_s":1,"end_elapsed_s":2.5e1}],)"
         R"("trial_active":true,"current_activity":"math","current_activity_text":"\"Fractions\""})",
         R"({"v":2,"state":"running","elapsed_s":4294967295,"paused":false,"interval":3,"total":40,"interval_remaining_s":9,)"
         R"("marked_targets":[],"frequency_counts":{"1":2,"2":0},"frequency_total":2,"frequency_undo_target_id":1,)"
         R"("frequency_peer_counts":{},"frequency_peer_total":0,"frequency_undo_subject":"peer","kind":"abc",)"
         R"("entries":[{"id":"e1","draft":true,"behavior_id":1,"behavior_ids":[1,2],"ts_ms":1734600000000,"a_count":1,"c_count":2,)"
         R"("c_category":"obtain","antecedent_tag_ids":[3],"antecedent_custom_labels":["Lärm"],"activity_id":"other","activity_text":"Assembly"}],)"
         R"("active_behaviors":[2],"duration_entries":[{"behavior_id":2,"start_elapsed_s":5},{"behavior_id":1,"start_elapsed_s":1,"end_elapsed_s":3}],)"
         R"("latency_entries":[{"start_elapsed_s":3.25},{"behavior_id":1,"start_elapsed_s":1.0,"end_elapsed_s":25.0}],)"
         R"("trial_active":true,"current_activity":"math","current_activity_text":"\"Fractions\"","last_seq_applied":18446744073709551615})"},
        {"entries given as arrays of their values",
         R"({"state":"running","elapsed_s":1,"entries":[["e2",false,3,null,9,0,0]],"duration_entries":[[1,2]]})",
         R"({"v":2,"state":"running","elapsed_s":1,"entries":[{"id":"e2","draft":false,"behavior_id":3,"ts_ms":9,"a_count":0,"c_count":0}],)"
         R"("duration_entries":[{"behavior_id":1,"start_elapsed_s":2}]})"},
        {"mts pause", R"({"interval":7,"prompt":true,"state":"mts_pause"})", R"({"v":2,"state":"mts_pause","prompt":true,"interval":7})"},
        {"countdown", R"({"state":"countdown","remaining_s":3})", R"({"v":2,"state":"countdown","remaining_s":3})"},
        {"voice status", R"({"state":"voice_status","clip_id":"3","status":"entry_added"})",
         R"({"v":2,"state":"voice_status","clip_id":"3","status":"entry_added"})"},
        {"voice status without clip", R"({"state":"voice_status","status":"ready","clip_id":null})", R"({"v":2,"state":"voice_status","status":"ready"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = parse_state_body_text(c.body);
        ASSERT_TRUE(read) << read.error();
        auto written = write_state_body(*read, 2);
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, c.text);
        // Reading the output again proves that what the writer left out, such as unknown members
        // or empty entry lists, carried no meaning: the value must be equal.
        auto again = parse_state_body_text(*written);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, *read);
        // The command hands the body over as a parsed value.
        auto from_value = parse_state_body(Json::parse(c.body));
        // Both ways in must agree, because the text reader and the parsed-value reader are
        // separate entry points.
        ASSERT_TRUE(from_value) << from_value.error();
        EXPECT_EQ(*from_value, *read);
    }
}

// Every status the recording screen pushes for a clip, in the order the
// phone knows them; the screen's own list is the same one.
TEST(StateUpdate, EveryVoiceClipStatusReadsAndWritesBack)
{
    // In the order of `VoiceClipStatus`.
    const std::vector<std::string> statuses = {"ready",       "receiving",         "transcribing",           "entry_added",
                                               "send_failed", "transcribe_failed", "voice_model_unavailable"};
    // The sizes are compared first, and fatally, so that indexing `names` in the loop stays in
    // range.
    ASSERT_EQ(std::size(WireEnum<VoiceClipStatus>::names), statuses.size());
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const std::string& name = statuses[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(WireEnum<VoiceClipStatus>::names[i], name);
        const std::string body = R"({"state":"voice_status","clip_id":"12","status":")" + name + R"("})";
        auto read = parse_state_body_text(body);
        ASSERT_TRUE(read) << read.error();
        // `get_if` gives null when the body was read as another alternative, so the pointer is
        // tested before it is used.
        const auto* voice = std::get_if<state_bodies::VoiceStatus>(&*read);
        ASSERT_NE(voice, nullptr);
        // Ties the enumerator's number to its place in the name table. Reordering the enum without
        // the table, or the reverse, would send the wrong word for a status and fails here.
        EXPECT_EQ(static_cast<std::size_t>(voice->status), i);
        EXPECT_EQ(voice->clip_id, std::optional<std::string>("12"));
        auto written = write_state_body(*read, 2);
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, R"({"v":2,"state":"voice_status","clip_id":"12","status":")" + name + R"("})");
    }
}

// A body that must be refused and the beginning of its error. Only the start is given, so the rest
// of the message, such as a position, is left open.
struct Refused {
    const char* what;
    std::string body;
    std::string error_start;
};

// Covers the ways a body can fail: the tag itself, missing or repeated members, numbers of the
// wrong kind or range, and names outside a fixed list.
TEST(StateUpdate, BodiesThatDoNotReadAreRefusedWithTheReadersText)
{
    const std::vector<Refused> cases = {
        {"no state", R"({"elapsed_s":1})", "missing field `state`"},
        {"unknown state", R"({"state":"paused"})",
         "unknown variant `paused`, expected one of `idle`, `running`, `mts_pause`, `countdown`, `ended`, `voice_status`"},
        {"state in capitals", R"({"state":"Idle"})", "unknown variant `Idle`"},
        {"state not a string", R"({"state":1})", "invalid type: integer `1`"},
        {"state twice", R"({"state":"idle","state":"ended"})", "duplicate field `state`"},
        {"running without elapsed", R"({"state":"running"})", "missing field `elapsed_s`"},
        {"elapsed not an integer", R"({"state":"running","elapsed_s":12.5})", "invalid type: floating point `12.5`, expected u32"},
        {"elapsed negative", R"({"state":"running","elapsed_s":-1})", "invalid value: integer `-1`, expected u32"},
        {"elapsed beyond 32 bits", R"({"state":"running","elapsed_s":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"member twice", R"({"state":"running","elapsed_s":1,"elapsed_s":2})", "duplicate field `elapsed_s`"},
        {"mts pause without interval", R"({"state":"mts_pause","prompt":true})", "missing field `interval`"},
        {"countdown without remaining", R"({"state":"countdown"})", "missing field `remaining_s`"},
        {"voice status without status", R"({"state":"voice_status","clip_id":"3"})", "missing field `status`"},
        {"status outside the list", R"({"state":"voice_status","status":"model_missing"})",
         "unknown variant `model_missing`, expected one of `ready`, `receiving`, `transcribing`, `entry_added`, `send_failed`, "
         "`transcribe_failed`, `voice_model_unavailable`"},
        {"status in capitals", R"({"state":"voice_status","status":"Entry_Added"})", "unknown variant `Entry_Added`"},
        {"running kind narrative", R"({"state":"running","elapsed_s":1,"kind":"narrative_voice"})",
         "unknown variant `narrative_voice`, expected one of `interval`, `abc`, `timed`"},
        {"undo subject", R"({"state":"running","elapsed_s":1,"frequency_undo_subject":"both"})", "unknown variant `both`, expected `target` or `peer`"},
        {"entry without ts_ms", R"({"state":"running","elapsed_s":1,"entries":[{"id":"e","draft":false,"behavior_id":1,"a_count":0,"c_count":0}]})",
         "missing field `ts_ms`"},
        {"entry with null list", R"({"state":"running","elapsed_s":1,"entries":[{"id":"e","draft":false,"behavior_id":1,"ts_ms":1,"a_count":0,"c_count":0,"antecedent_tag_ids":null}]})",
         "invalid type: null, expected a sequence"},
        {"duration entry without behaviour", R"({"state":"running","elapsed_s":1,"duration_entries":[{"start_elapsed_s":1}]})",
         "missing field `behavior_id`"},
        {"latency entry without start", R"({"state":"running","elapsed_s":1,"latency_entries":[{"end_elapsed_s":1}]})",
         "missing field `start_elapsed_s`"},
        {"count as text", R"({"state":"running","elapsed_s":1,"frequency_counts":{"1":"2"}})", "invalid type: string \"2\", expected u32"},
        {"not an object", R"(["running",1])", "invalid type: sequence"},
    };
    for (const auto& c : cases) {
        // Read from text on purpose: parsing to a `Json` value first would fold repeated members
        // into one, and the duplicate cases could not fail.
        auto read = parse_state_body_text(c.body);
        ASSERT_FALSE(read) << c.what;
        // `substr` shortens to what is there, so an error shorter than expected shows up as a
        // mismatch rather than an exception.
        EXPECT_EQ(read.error().substr(0, c.error_start.size()), c.error_start) << c.what << ": " << read.error();
    }
}

// Follows one counter through updates with and without a token, up to the largest revision and
// past it. The steps depend on each other, since each expected number comes from the draws before
// it.
TEST(StateUpdate, RevisionsAreDrawnOnlyWhileALiveSessionIsOpen)
{
    StateRevisionCounter counter;
    // The counter holds the last revision handed out, so starting from 6 the first update carries
    // 7.
    counter.value = 6;
    const StateBody ended = state_bodies::Ended{};
    EXPECT_EQ(encode_state_update("t1", counter, ended, 2), R"({"v":2,"state":"ended","session_token":"t1","state_revision":7})");
    EXPECT_EQ(counter.value, 7u);

    const StateBody running = *parse_state_body_text(R"({"state":"running","elapsed_s":5})");
    // Two updates without a token: neither text has the session members, and the counter must
    // still be 7 afterwards.
    EXPECT_EQ(encode_state_update(std::nullopt, counter, running, 2), R"({"v":2,"state":"running","elapsed_s":5})");
    EXPECT_EQ(encode_state_update(std::nullopt, counter, ended, 2), R"({"v":2,"state":"ended"})");
    EXPECT_EQ(counter.value, 7u);
    // Gets 8, directly after 7, which confirms that the updates without a session used no number.
    // The quote in the token must come out escaped.
    EXPECT_EQ(encode_state_update("a\"b", counter, running, 2),
              R"({"v":2,"state":"running","elapsed_s":5,"session_token":"a\"b","state_revision":8})");

    // One below the maximum, so the next draw returns the largest 64-bit value, which is still a
    // valid revision.
    counter.value = std::numeric_limits<std::uint64_t>::max() - 1;
    EXPECT_EQ(encode_state_update("t1", counter, ended, 2),
              R"({"v":2,"state":"ended","session_token":"t1","state_revision":18446744073709551615})");
    // Tried twice to show that a refusal is stable: the counter stays at its maximum instead of
    // wrapping to 0, which would hand out old revisions again.
    for (int i = 0; i < 2; ++i) {
        auto refused = encode_state_update("t1", counter, ended, 2);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "state revision exhausted");
        EXPECT_EQ(counter.value, std::numeric_limits<std::uint64_t>::max());
    }
    // Without a session the exhausted counter does not matter.
    EXPECT_EQ(encode_state_update(std::nullopt, counter, ended, 2), R"({"v":2,"state":"ended"})");
    // The ready-made ended body must match what the general writer gives for version 2 without a
    // session.
    EXPECT_EQ(encode_ended_body(), R"({"v":2,"state":"ended"})");
    // The command's argument as the dispatcher hands it over.
    EXPECT_EQ(write_state_body(*parse_state_body(Json{{"remaining_s", 3}, {"state", "countdown"}}), 2),
              R"({"v":2,"state":"countdown","remaining_s":3})");
}

// Four threads draw 500 revisions each from one counter. Taken together, the numbers must be
// exactly 1 to 2000, with no gap and no repeat.
TEST(StateUpdate, ConcurrentUpdatesNeverShareARevision)
{
    StateRevisionCounter counter;
    const StateBody idle = state_bodies::Idle{};
    constexpr int kThreads = 4, kEach = 500;
    // Sized before the threads start, so the outer vector does not move, and each thread appends
    // only to its own inner list. The counter is the only shared object they change.
    std::vector<std::vector<std::uint64_t>> drawn(kThreads);
    {
        // The inner scope matters: the `jthread` destructors join at its end, so the lists are
        // complete and no longer written when they are read below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i)
                    drawn[t].push_back(Json::parse(*encode_state_update("t", counter, idle, 2))["state_revision"].get<std::uint64_t>());
            });
    }
    // Indexed by revision, hence 2001 slots: 2000 must be a valid index, and slot 0 stays unused
    // because the first revision is 1.
    std::vector<bool> seen(kThreads * kEach + 1, false);
    for (const auto& list : drawn)
        for (auto revision : list) {
            // The range is asserted before the index is used, so an unexpected revision fails the
            // test instead of reading outside `seen`.
            ASSERT_TRUE(revision >= 1 && revision <= kThreads * kEach) << revision;
            ASSERT_FALSE(seen[revision]) << revision;
            seen[revision] = true;
        }
    // With 2000 distinct values in the range 1 to 2000, a final count of 2000 also shows that no
    // number was drawn and lost.
    EXPECT_EQ(counter.value, static_cast<std::uint64_t>(kThreads * kEach));
}

// JSON has no notation for infinity or NaN, so both must come out as null, while finite doubles
// use the fewest digits that still identify them.
TEST(StateUpdate, DoublesWriteShortestAndNonFiniteAsNull)
{
    state_bodies::Running running;
    running.elapsed_s = 1;
    // The values stand for behaviour, start and end, in that order. The first entry has no
    // behaviour and must omit the member, whereas a non-finite time is present and is written as
    // null.
    running.latency_entries = {{std::nullopt, 3.25, 0.1}, {2, std::numeric_limits<double>::infinity(), std::nan("")}};
    EXPECT_EQ(write_state_body(running, 2),
              R"({"v":2,"state":"running","elapsed_s":1,"latency_entries":[{"start_elapsed_s":3.25,"end_elapsed_s":0.1},)"
              R"({"behavior_id":2,"start_elapsed_s":null,"end_elapsed_s":null}]})");
}

} // namespace
} // namespace corvane::ble_protocol
