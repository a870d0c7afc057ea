// The supervisor with the real engine, corvane-infer on llama.cpp, running the
// tiny random-weight model that the test run writes first: start on demand
// with the greeting and the ping, generation, streaming, cancel, token count,
// and a killed engine coming back. The model's text is noise, so the tests
// hold to what the runtime promises: order, counts, prefixes, run states.
#include <gtest/gtest.h>

#include <future>

#include <csignal>
#include <unistd.h>

#include "inference/engine_commands.h"
#include "inference/generation_commands.h"
#include "inference/tests/engine_fixture.h"

namespace corvane::inference {
namespace {

using testing::EngineTest;
using testing::RecordingSink;

// The size the catalogue pins for Qwen_Qwen3.5-4B-Q4_K_M.gguf.
constexpr std::uintmax_t kSmallModelPinnedBytes = 3013027808ull;

std::filesystem::path real_engine_binary()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "corvane-infer";
}

class RealEngineTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        const std::filesystem::path model = CORVANE_INFER_TINY_MODEL;
        ASSERT_TRUE(std::filesystem::exists(model)) << model << " is missing: the infer_tiny_model test writes it";
        std::filesystem::remove(engine_folder / "corvane-infer");
        std::filesystem::create_symlink(real_engine_binary(), engine_folder / "corvane-infer");
        auto models = models_dir();
        ASSERT_TRUE(models);
        // The catalogue pins the file's size, so the tiny model goes in as a
        // copy padded (sparsely, after its last tensor) to the pinned length.
        const auto placed = *models / "Qwen_Qwen3.5-4B-Q4_K_M.gguf";
        std::filesystem::remove(placed);
        std::filesystem::copy_file(model, placed);
        std::filesystem::resize_file(placed, kSmallModelPinnedBytes);
        // One thread: the tests run beside many others.
        ::setenv("CORVANE_INFER_THREADS", "1", 1);
    }
    void TearDown() override
    {
        EngineTest::TearDown();
        ::unsetenv("CORVANE_INFER_THREADS");
    }

    // Greedy, so that the tiny model always writes the same text.
    static GenerationArgs greedy(std::string id, std::int32_t tokens)
    {
        GenerationArgs args;
        args.prompt = "Once upon a time";
        args.model = "qwen3.5:4b";
        args.max_tokens = tokens;
        args.context_size = 1024;
        args.temperature = 0;
        args.min_p = 0;
        args.top_p = 1;
        args.repeat_penalty = 1;
        args.repeat_last_n = 0;
        args.stop_tokens = std::vector<std::string>{};
        args.request_id = std::move(id);
        return args;
    }

    std::vector<std::string> streamed(const std::string& id)
    {
        std::vector<std::string> texts;
        for (const auto& e : sink->named("llm-token"))
            if (e.payload["request_id"] == id) texts.push_back(e.payload["text"].get<std::string>());
        return texts;
    }
    static std::string joined(const std::vector<std::string>& texts)
    {
        std::string all;
        for (const auto& t : texts) all += t;
        return all;
    }

    ServingRequests serving;
};

TEST_F(RealEngineTest, StartsOnDemandGreetsAndGenerates)
{
    auto started = start_sidecar(*state, *sink);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(sidecar_status(*state), (nlohmann::json{{"running", true}}));
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(state->pid.load()) + "/exe", ec),
              real_engine_binary())
        << "the engine is llama.cpp's helper, not the stand-in";
    auto diagnostics = read_sidecar_diagnostics(*state);
    EXPECT_EQ(diagnostics["state"], "running");
    EXPECT_EQ(diagnostics["selectedBackend"], "CPU");
    EXPECT_EQ(diagnostics["gpu"], false);

    auto reply = run_generation(*state, *sink, serving, greedy("g1", 24), false);
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE((*reply)["text"].is_string());
    EXPECT_FALSE((*reply)["text"].get<std::string>().empty());
    EXPECT_TRUE(sink->named("llm-token").empty()) << "a blocking generation streams nothing";

    auto again = run_generation(*state, *sink, serving, greedy("g2", 24), false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["text"], (*reply)["text"]) << "a greedy generation repeats on the same engine";
    auto states = sink->named("sidecar-state-change");
    ASSERT_EQ(states.size(), 2u) << "one start for all three calls";
    EXPECT_EQ(states[0].payload["state"], "starting");
    EXPECT_EQ(states[1].payload["state"], "running");
}

TEST_F(RealEngineTest, StreamedTokensArriveInOrderAndMakeTheBlockingText)
{
    auto blocking = run_generation(*state, *sink, serving, greedy("b", 64), false);
    ASSERT_TRUE(blocking) << blocking.error();
    auto reply = run_generation(*state, *sink, serving, greedy("s", 64), true);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["request_id"], "s");
    auto tokens = streamed("s");
    ASSERT_FALSE(tokens.empty());
    EXPECT_LE(tokens.size(), 64u);
    EXPECT_EQ(tokens.size(), sink->named("llm-token").size()) << "every token carries its request id";
    EXPECT_EQ(joined(tokens), (*reply)["text"]) << "every token reached the page, in order, before the reply";
    EXPECT_EQ((*reply)["text"], (*blocking)["text"]) << "streamed and blocking generations agree";
    bool prefill = false;
    for (const auto& p : sink->named("llm-progress"))
        if (p.payload["request_id"] == "s") prefill |= p.payload["phase"] == "prefill";
    EXPECT_TRUE(prefill) << "the stream reported its prefill";
    EXPECT_GT(state->tokens_per_sec.load(), 0.0f) << "the stream's rate is kept";
}

// The cancel and the kill below are sent as soon as the first token has
// reached the page: the engine, at a few hundred tokens a second on one
// thread, is then seconds away from its last.
TEST_F(RealEngineTest, ACancelEndsTheStreamWithAPrefixAndKeepsTheEngine)
{
    // The whole generation first: what the cancelled one must be a prefix of.
    auto whole = run_generation(*state, *sink, serving, greedy("whole", 1000), true);
    ASSERT_TRUE(whole) << whole.error();
    const auto whole_tokens = streamed("whole");
    ASSERT_GT(whole_tokens.size(), 500u) << "the model must write long enough for a cancel to land mid-way";
    const auto pid = state->pid.load();

    auto running = std::async(std::launch::async,
                              [&] { return run_generation(*state, *sink, serving, greedy("cut", 1000), true); });
    ASSERT_TRUE(sink->wait_until([](const auto& events) {
        for (const auto& e : events)
            if (e.name == "llm-token" && e.payload["request_id"] == "cut") return true;
        return false;
    }));
    ASSERT_TRUE(cancel_generation(*state, *sink, std::string("cut")));
    // The engine ends a cancelled generation with its own final reply.
    auto reply = running.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Generation cancelled");
    const auto tokens = streamed("cut");
    EXPECT_LT(tokens.size(), whole_tokens.size()) << "the cancel stopped the engine early";
    const std::string whole_text = (*whole)["text"];
    EXPECT_EQ(whole_text.rfind(joined(tokens), 0), 0u) << "the text so far is the start of the whole text";
    EXPECT_TRUE(sink->named("sidecar-cancel-degraded").empty()) << "the engine honoured the cancel";
    EXPECT_EQ(state->pid.load(), pid) << "a cooperative cancel keeps the engine";
    EXPECT_EQ(current_run_state(*state), SidecarRunState::Running);
    EXPECT_TRUE(cancel_generation(*state, *sink, std::string("cut"))) << "a late cancel answers at once";

    auto next = run_generation(*state, *sink, serving, greedy("next", 1000), true);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)["text"], (*whole)["text"]) << "the cancelled generation left nothing behind";
}

TEST_F(RealEngineTest, TokensAreCountedByTheModelsVocabulary)
{
    struct Case {
        const char* text;
        std::uint64_t tokens; // the start-of-text token and the Llama SentencePiece pieces
    } cases[] = {
        {"", 1},
        {"Hello world", 3},
        {"one two three", 4},
    };
    for (const auto& c : cases) {
        auto count = count_tokens(*state, *sink, c.text, "qwen3.5:4b");
        ASSERT_TRUE(count) << c.text << ": " << count.error();
        EXPECT_EQ(*count, c.tokens) << c.text;
    }
    EXPECT_EQ(sink->named("sidecar-state-change").size(), 2u) << "the count started the engine on demand";
    EXPECT_EQ(count_tokens(*state, *sink, "x", "qwen3.5:unknown").error(), "Unknown model: qwen3.5:unknown");
}

TEST_F(RealEngineTest, AKilledEngineIsReportedAndComesBack)
{
    auto before = run_generation(*state, *sink, serving, greedy("before", 100), true);
    ASSERT_TRUE(before) << before.error();
    sink->clear();
    const auto pid = state->pid.load();

    auto running = std::async(std::launch::async,
                              [&] { return run_generation(*state, *sink, serving, greedy("killed", 1000), true); });
    ASSERT_TRUE(sink->wait_until([](const auto& events) { return RecordingSink::count(events, "llm-token") >= 1; }));
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_EQ(running.get().error(), kExitedText);
    ASSERT_TRUE(wait_for_state("running")) << "the automatic restart brings it back";
    auto reports = sink->named("sidecar-crash-report");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].payload["exit_info"], "killed by signal 9 (SIGKILL — likely OOM-killed)");
    EXPECT_EQ(reports[0].payload["stderr_tail"].get<std::string>().find("Once upon"), std::string::npos)
        << "the prompt never reaches the report";
    bool crashed = false;
    for (const auto& s : sink->named("sidecar-state-change")) crashed |= s.payload["state"] == "crashed";
    EXPECT_TRUE(crashed);
    EXPECT_NE(state->pid.load(), pid);

    auto after = run_generation(*state, *sink, serving, greedy("after", 100), true);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ((*after)["text"], (*before)["text"]) << "the new engine serves as the old one did";
}

} // namespace
} // namespace corvane::inference
