// Builders answer while the loaded pack is replaced and dropped and serving
// requests are begun, ended and cleared through their commands: every answer
// is worded wholly from one pack, or is one of the frame's refusals. It runs
// in the normal build (CTest) and under ThreadSanitizer (scripts/run-tsan.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/tests/fresh_home.h"
#include "downloads/model_catalogue.h"
#include "downloads/tests/model_file.h"
#include "prompts/tests/prompt_command_fixture.h"

namespace corvane::prompts {
namespace {

using nlohmann::json;

PolicyPack labelled_pack(const std::string& label)
{
    PolicyPack pack = testing::full_pack();
    for (auto& [key, text] : pack.entries) text = label + ":" + key;
    return pack;
}

// The registry lists one prompt pack, stored with every text labelled "S":
// a begun request carries it. The served model is the small built-in base,
// whose file is a stand-in (beginning only checks that it is there).
struct PackRace : testing::PromptCommandTest {
    corvane::testing::FreshHome home;
    std::string model;

    void SetUp() override
    {
        PromptCommandTest::SetUp();
        const auto base = inference::builtin_models().front();
        model = base.name;
        auto models = inference::ensure_models_dir();
        ASSERT_TRUE(models) << models.error();
        corvane::testing::write_model_stand_in(*models / *base.gguf_file);

        downloads::PolicyPackDef def{.name = "corvane-policy-pack:served",
                                     .url = "https://models.test/adapters/served-policy.pack",
                                     .artifact_version = 1,
                                     .compatible_adapter = "corvane-adapter:served"};
        serving->catalogue.registry.policy_packs.push_back(def);
        nlohmann::json stored = testing::full_pack_json(def.compatible_adapter);
        for (auto& [key, text] : stored["entries"].items()) text = "S:" + key;
        const auto folder = *models / "adapters" / "corvane-policy-pack-served";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "served-policy.pack") << stored.dump();
    }

    // The begun request's id, or none when a clear came while it resolved.
    std::optional<std::string> begin_request(const std::string& task)
    {
        auto outcome = call("begin_serving_request", {{"task", task}, {"model", model}});
        if (outcome.ok) return nlohmann::json::parse(outcome.body)["id"].get<std::string>();
        EXPECT_EQ(outcome.body, R"("AI serving request was invalidated during resolution")");
        return std::nullopt;
    }

    void end_request(const std::string& id) { EXPECT_TRUE(call("end_serving_request", {{"id", id}}).ok); }
};

TEST_F(PackRace, BuildersSeeOneWholePackOrARefusal)
{
    const PolicyPack a = labelled_pack("A"), b = labelled_pack("B");
    constexpr int kCalls = 300;
    std::atomic<int> builders_done{0}, served_answers{0};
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
            if (auto id = begin_request(round % 2 ? "digest" : "summary_narrative")) end_request(*id);
            if (round % 50 == 0) inference::clear_serving_requests(*serving);
        }
    });
    auto builder = [&](std::string command, const json& input, std::string task, const char* system_key, const char* user_key) {
        for (int i = 0; i < kCalls; ++i) {
            json args = {{"input", input}};
            std::optional<std::string> id;
            if (i % 4 == 0 && (id = begin_request(task))) args["servingRequest"] = *id;
            auto outcome = call(command, args);
            if (id) end_request(*id);
            if (!outcome.ok) {
                // Without a request, an empty store refuses as the registry
                // lists a pack; a request may be cleared before the call.
                const auto error = json::parse(outcome.body).get<std::string>();
                EXPECT_EQ(error, id ? "AI serving request expired or was released"
                                    : "A serving request is required to resolve a released prompt pack");
                continue;
            }
            auto list = json::parse(outcome.body);
            const std::string system = list[0]["content"], user = list[1]["content"];
            ASSERT_GE(system.size(), 2u);
            const std::string label = system.substr(0, 2); // "A:", "B:" or "S:"
            EXPECT_EQ(label == "S:", id.has_value()) << system;
            if (label == "S:") served_answers.fetch_add(1);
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
    EXPECT_GT(served_answers.load(), 0) << "no call was answered from a begun request's pack";
    EXPECT_TRUE(serving->requests.empty()) << "every begun request was ended or cleared";
}

} // namespace
} // namespace corvane::prompts
