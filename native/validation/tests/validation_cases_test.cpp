// The checks answer through the command bridge exactly as the tables say:
// each case is one call (command and arguments) and either the reply, with
// its keys in the order the page receives them, or the argument error.
// The tables are written by hand from the rules of each check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

using Ordered = nlohmann::ordered_json;

struct Case {
    std::string file;
    Ordered spec;
};

std::vector<Case> load_cases()
{
    std::vector<Case> cases;
    const std::filesystem::path dir = std::filesystem::path(CORVANE_SOURCE_DIR) / "native" / "validation" / "tests";
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(dir))
        if (item.path().string().ends_with("_cases.json")) files.push_back(item.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path);
        Ordered table = Ordered::parse(in);
        for (auto& spec : table) cases.push_back({path.filename().string(), std::move(spec)});
    }
    return cases;
}

class ValidationCases : public ::testing::TestWithParam<Case> {};

TEST_P(ValidationCases, AnswerAsTheTableSays)
{
    const Case& c = GetParam();
    SCOPED_TRACE(c.file + ": " + c.spec.at("name").get<std::string>());
    corvane::testing::FreshHome home;
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    corvane::testing::CallRecorder recorder;
    // The page's bridge asks for text replies; the keys must come in the
    // order the page reads them.
    auto call = recorder.call(c.spec.at("command").get<std::string>(),
                              commands::Json::parse(c.spec.at("args").dump()), {}, "main", commands::ReplyForm::Text);
    ASSERT_TRUE(commands::dispatch_command({states, events, context}, std::move(call)));
    ASSERT_EQ(recorder.count(), 1u) << "a synchronous check answers before the dispatcher returns";
    commands::CallOutcome outcome = recorder.only();
    if (c.spec.contains("error")) {
        ASSERT_FALSE(outcome.ok) << commands::reply_body_text(outcome);
        EXPECT_EQ(outcome.value, commands::Json(c.spec.at("error").get<std::string>()));
        return;
    }
    ASSERT_TRUE(outcome.ok) << commands::reply_body_text(outcome);
    ASSERT_TRUE(outcome.text.has_value()) << "the reply is written as text, in its own key order";
    const Ordered got = Ordered::parse(commands::reply_body_text(outcome));
    EXPECT_EQ(got, c.spec.at("reply")) << "got:      " << got.dump() << "\nexpected: " << c.spec.at("reply").dump();
}

std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.file.substr(0, info.param.file.find("_cases")) + "_" + std::to_string(info.index);
    return name;
}

INSTANTIATE_TEST_SUITE_P(Tables, ValidationCases, ::testing::ValuesIn(load_cases()), case_name);

TEST(ValidationCasesTables, HoldAboutSixtyCasesOverEveryCommand)
{
    std::set<std::string> commands;
    std::size_t n = 0;
    for (const Case& c : load_cases()) {
        commands.insert(c.spec.at("command").get<std::string>());
        ++n;
    }
    EXPECT_GE(n, 60u);
    EXPECT_EQ(commands, (std::set<std::string>{"validate_claims", "validate_prose", "analyze_cross_session_evidence",
                                              "infer_function_cmd"}));
}

} // namespace
} // namespace corvane::validation
