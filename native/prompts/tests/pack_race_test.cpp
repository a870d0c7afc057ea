// Builders answer while the loaded pack is replaced and dropped and serving
// requests come and go: every answer is worded wholly from one pack, or is
// one of the frame's refusals. (The project has no ThreadSanitizer build;
// this runs under the normal one.)
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "inference/end_serving_request.h"
#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

struct PackRace : testing::PromptCommandTest {};

PolicyPack labelled_pack(const std::string& label)
{
    PolicyPack pack = testing::full_pack();
    for (auto& [key, text] : pack.entries) text = label + ":" + key;
    return pack;
}

TEST_F(PackRace, BuildersSeeOneWholePackOrARefusal)
{
    const PolicyPack a = labelled_pack("A"), b = labelled_pack("B");
    const auto served = std::make_shared<const PolicyPack>(labelled_pack("S"));
    constexpr int kCalls = 300;
    std::atomic<int> builders_done{0};
    const json digest = {{"studentName", "Leo"}, {"date", "d"}, {"method", "FREQUENCY"}, {"duration", 0}};
    const json summary = {{"config", {{"studentName", "Leo"}, {"method", "FREQUENCY"}}}, {"logEntries", json::array({{{"text", "n"}}})}};

    std::thread loader([&] {
        for (int round = 0; builders_done.load() < 4; ++round) {
            if (round % 3 == 2) drop_prompt_pack(*packs);
            else ASSERT_TRUE(install_prompt_pack(*packs, round % 3 == 0 ? a : b).has_value());
        }
    });
    std::thread requests([&] {
        for (int round = 0; builders_done.load() < 4; ++round) {
            auto id = begin(round % 2 ? "digest" : "summary_narrative", served);
            inference::end_serving_request(*serving, id);
            if (round % 50 == 0) inference::clear_serving_requests(*serving);
        }
    });
    auto builder = [&](std::string command, const json& input, std::string task, const char* system_key, const char* user_key) {
        for (int i = 0; i < kCalls; ++i) {
            json args = {{"input", input}};
            std::string id;
            if (i % 4 == 0) args["servingRequest"] = id = begin(task, served);
            auto outcome = call(command, args);
            if (!id.empty()) inference::end_serving_request(*serving, id);
            if (!outcome.ok) {
                const auto error = json::parse(outcome.body).get<std::string>();
                EXPECT_TRUE(error == kPackNotDownloadedText || error == "AI serving request expired or was released") << error;
                continue;
            }
            auto list = json::parse(outcome.body);
            const std::string system = list[0]["content"], user = list[1]["content"];
            ASSERT_GE(system.size(), 2u);
            const std::string label = system.substr(0, 2); // "A:", "B:" or "S:"
            EXPECT_EQ(system, label + system_key);
            EXPECT_NE(user.find(label + user_key), std::string::npos) << user;
        }
        builders_done.fetch_add(1);
    };
    std::thread d1(builder, "build_session_digest_prompt", digest, "digest", "digest.system", "digest.sparse_data_instruction");
    std::thread d2(builder, "build_session_digest_prompt", digest, "digest", "digest.system", "digest.sparse_data_instruction");
    std::thread s1(builder, "build_summary_prompt", summary, "summary_narrative", "summary.local_role", "summary.intro");
    std::thread s2(builder, "build_claim_extraction_prompt", summary, "claim_extraction", "extraction.system", "extraction.interval_instruction");
    for (auto* t : {&d1, &d2, &s1, &s2, &loader, &requests}) t->join();
}

} // namespace
} // namespace corvane::prompts
