// The summary's reshaping over random sessions: whatever the observer typed
// (line breaks, entities, tags, tag-like brackets, the block's own closing
// tag, interval mentions), the prompt is built, or refused only with one of
// the reshaping's own messages.
#include <gtest/gtest.h>

#include <random>

#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

// Feeds the summary builder 400 generated sessions and accepts two results: a built prompt, or a
// refusal that begins with a listed message. The pieces are fragments of the markup and line forms
// that the reshaping itself reads or writes, so joining them yields broken or misplaced copies of
// its own structure. Each piece holds whole characters, so joined text stays valid UTF-8, which
// json's dump() needs in order not to throw.
const std::vector<std::string> kPieces = {
    "a",  " ",  "Left seat", "\n", "\r\n", "&amp;", "&lt;", "<", ">", "\"", "'", "</observation>", "</observation>\n",
    "<observation>\n", "(interval 3)", "(interval ", "[off-task]", "[", "]", "Note 1 (interval 2): ", "- ", "\t", "\u2014",
    "\u2192", "|", "\u00e9", "\u2028", "\u00a0", "12:00 \u2014 ", "Time: 9:00 to 9:30 AM", "</session_notes>", "-- Event at "};

// Joins zero to six pieces, so about one text in seven is empty. Neighbouring pieces can combine
// into something new, as "(interval " followed by "[off-task]" does.
std::string random_text(std::mt19937& rng)
{
    std::uniform_int_distribution<int> count(0, 6);
    // The distribution includes its upper bound, hence the minus one. A bound of size() would
    // sometimes read past the end.
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
    std::string text;
    for (int n = count(rng); n > 0; --n) text += kPieces[pick(rng)];
    return text;
}

struct ReshapeProperty : testing::PromptCommandTest {};

TEST_F(ReshapeProperty, RandomTextsBuildOrFailWithAListedMessage)
{
    load_full_pack();
    const std::vector<std::string> methods = {"PARTIAL_INTERVAL", "FREQUENCY", "DURATION", "LATENCY", "ABC", "ANECDOTAL"};
    // These are prefixes. The last one ends in a colon and a space because the text of the entry
    // follows it.
    const std::vector<std::string> listed = {"no parsable Time line for activity clocks", "logEntries/observed notes mismatch",
                                             "narrativeEntries/entries mismatch", "r17: timed entry lost its stamp: "};
    // The constant seed makes a failing round come back on the next run with the same standard
    // library. The distributions are implementation-defined, so another library may generate other
    // sessions.
    std::mt19937 rng(20251218);
    std::uniform_int_distribution<int> small(0, 4);
    std::uniform_real_distribution<double> seconds(0, 3600);
    std::bernoulli_distribution coin(0.5);
    int built = 0;
    for (int round = 0; round < 400; ++round) {
        // Methods take turns rather than being drawn, so each gets 66 or 67 of the 400 rounds.
        const std::string method = methods[round % methods.size()];
        // The added x keeps the student's name from being empty, whatever pieces were drawn.
        json input = {{"config",
                       {{"studentName", random_text(rng) + "x"},
                        {"method", method},
                        {"behaviors", json::array({{{"name", random_text(rng)}, {"definition", random_text(rng)}}})},
                        {"context", random_text(rng)}}}};
        // A session gets a date and time together or neither, and half of the times given are
        // random text. A log of activities without a readable time is the refusal expected further
        // down.
        if (coin(rng)) {
            input["config"]["date"] = "March 5, 2025";
            input["config"]["time"] = coin(rng) ? "9:00 to 9:30 AM" : random_text(rng);
        }
        json notes = json::array(), entries = json::array(), abc = json::array();
        for (int n = small(rng); n > 0; --n) {
            json note = {{"text", random_text(rng)}, {"tags", {random_text(rng)}}};
            if (coin(rng)) note["elapsed"] = seconds(rng);
            if (coin(rng)) note["wallSec"] = seconds(rng);
            notes.push_back(note);
        }
        for (int n = small(rng); n > 0; --n) {
            json entry = {{"text", random_text(rng)}};
            if (coin(rng)) entry["elapsed"] = seconds(rng);
            entries.push_back(entry);
        }
        for (int n = small(rng); n > 0; --n)
            abc.push_back({{"behaviors", {random_text(rng)}}, {"behaviorDescription", random_text(rng)},
                           {"consequence", {{"text", random_text(rng)}}}});
        input["logEntries"] = notes;
        input["narrativeEntries"] = entries;
        input["abcEntries"] = abc;
        if (coin(rng)) input["sessionNotes"] = random_text(rng);
        // The activities cover 0 to 1200 seconds while entries reach up to 3600, so some entries
        // fall after the last activity.
        if (coin(rng))
            input["activityLog"] = json::array({{{"activity", "math"}, {"startElapsed", 0}, {"endElapsed", 600}},
                                                {{"activity", "other"}, {"text", random_text(rng)}, {"startElapsed", 600}, {"endElapsed", 1200}}});
        if (coin(rng))
            input["constraints"] = {{"validated", json::array({{{"claim", random_text(rng)}, {"type", random_text(rng)}}})}};
        // Prints the whole input when a check fails, which allows the round to be replayed on its
        // own.
        SCOPED_TRACE(input.dump());
        auto outcome = call("build_summary_prompt", {{"input", input}});
        if (outcome.ok) {
            ++built;
            continue;
        }
        const std::string error = json::parse(outcome.body).get<std::string>();
        const bool known = std::any_of(listed.begin(), listed.end(), [&](const auto& m) { return error.starts_with(m); });
        EXPECT_TRUE(known) << error;
        // Without a clock the only way to fail is clocks the session asked for.
        if (!input["config"].contains("time")) EXPECT_EQ(error, "no parsable Time line for activity clocks");
    }
    // More than half of the rounds must build. Without this bound, a builder that refused each
    // session with a listed message would pass.
    EXPECT_GT(built, 200);
}

} // namespace
} // namespace corvane::prompts
