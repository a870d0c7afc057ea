// Summaries that state only what the record holds pass the prose check
// unflagged: a table of faithful drafts over every recording method, each
// checked through the command bridge with the record the page sends beside
// it. The share that passes is printed; at least 95% must.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "app/tests/fresh_home.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"

namespace corvane::validation {
namespace {

using Json = nlohmann::json;

// Runs one input through the dispatcher as a `validate_prose` call and parses the text reply. The
// home, registry, context and recorder are built anew for each call, so that nothing carries over
// from one draft to the next. The checks inside are EXPECT and not ASSERT because a fatal
// assertion can only stand in a function returning void.
Json prose_reply(const Json& input)
{
    corvane::testing::FreshHome home;
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    corvane::testing::CallRecorder recorder;
    auto call = recorder.call("validate_prose", commands::Json{{"input", input}}, {}, "main", commands::ReplyForm::Text);
    EXPECT_TRUE(commands::dispatch_command({states, events, context}, std::move(call)));
    EXPECT_EQ(recorder.count(), 1u);
    const commands::CallOutcome outcome = recorder.only();
    EXPECT_TRUE(outcome.ok) << commands::reply_body_text(outcome);
    return Json::parse(commands::reply_body_text(outcome));
}

TEST(FaithfulDrafts, PassTheProseCheckUnflagged)
{
    std::ifstream in(std::filesystem::path(CORVANE_SOURCE_DIR) / "native" / "validation" / "tests" / "faithful_drafts.json");
    const Json table = Json::parse(in);
    std::set<std::string> methods;
    std::size_t passed = 0;
    const Json& drafts = table.at("drafts");
    for (const Json& draft : drafts) {
        // A copy, since the table is const and several drafts may name the same session; the prose
        // goes into the copy only.
        Json input = table.at("sessions").at(draft.at("session").get<std::string>());
        input["prose"] = draft.at("prose");
        // A session without a config counts as anecdotal, the one method that has no config to
        // name it.
        if (input.contains("config")) methods.insert(input["config"]["method"].get<std::string>());
        else methods.insert("ANECDOTAL");
        const Json reply = prose_reply(input);
        EXPECT_EQ(reply.at("prose"), draft.at("prose")) << "the prose comes back as sent";
        if (reply.at("flags").empty()) {
            ++passed;
            continue;
        }
        // A flagged draft is printed with its flags but does not fail the test by itself; only the
        // share at the end decides.
        std::cout << "flagged (" << draft.at("session").get<std::string>() << "): " << draft.at("prose").get<std::string>()
                  << "\n  " << reply.at("flags").dump() << "\n";
    }
    EXPECT_EQ(drafts.size(), 40u);
    EXPECT_EQ(methods, (std::set<std::string>{"PARTIAL_INTERVAL", "WHOLE_INTERVAL", "MOMENTARY_TIME", "FREQUENCY", "DURATION", "ABC",
                                              "ANECDOTAL", "LATENCY"}));
    const double share = 100.0 * static_cast<double>(passed) / static_cast<double>(drafts.size());
    std::cout << fmt::format("faithful drafts unflagged: {} of {} ({:.1f}%)\n", passed, drafts.size(), share);
    ::testing::Test::RecordProperty("unflagged", static_cast<int>(passed));
    // Compared in whole numbers, so no rounding of `share` can tip the result: of 40 drafts, 38
    // passing give 3800 against 3800 and hold, while 37 give 3700 and fail.
    EXPECT_GE(passed * 100, drafts.size() * 95) << "at least 95% of faithful drafts pass unflagged";
}

} // namespace
} // namespace corvane::validation
