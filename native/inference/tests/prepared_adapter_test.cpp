// A generation with a fine-tuned model hands the engine (the stand-in, which
// reports what it found) a private copy of the stored adapter, gone again
// once the generation has ended; a stored adapter that cannot be prepared
// fails the generation with the preparation's own words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "downloads/tests/registry_fixture.h"
#include "inference/generation_commands.h"
#include "inference/tests/engine_fixture.h"
#include "prompts/tests/test_pack.h"

namespace corvane::inference {
namespace {

namespace fs = std::filesystem;
namespace fixture = corvane::testing::registry_fixture;
using testing::EngineTest;

// Shared by the adapter folder, the policy pack folder and the expected model name, which must all
// agree for the generation to find its files.
const std::string kSuffix = "qwen3.5-4b-narrative-v3";
// The length 8 is needed because of the zero bytes: without it the string would end after the
// fifth byte, at the first zero.
const std::string kAdapterBytes = std::string("GGUF\x03\0\0\0", 8) + "narrative adapter weights";

class PreparedAdapterTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        auto registry = downloads::build_adapter_registry(fixture::valid_document().dump(), fixture::pinned_bases());
        ASSERT_TRUE(registry) << registry.error();
        serving.catalogue.base_models = fixture::pinned_bases();
        serving.catalogue.registry = std::move(*registry);
        models = *models_dir();
        stored = models / "adapters" / ("corvane-tuned-" + kSuffix) / "n3-av3-adapter.gguf.cvenc";
        fs::create_directories(stored.parent_path());
        std::ofstream(stored, std::ios::binary) << kAdapterBytes;
        const fs::path pack = models / "adapters" / ("corvane-policy-pack-" + kSuffix) / "n3-av1-policy.pack";
        fs::create_directories(pack.parent_path());
        std::ofstream(pack) << prompts::testing::full_pack_json("corvane-adapter:" + kSuffix).dump();
        fault("echo_adapter");
    }

    // A generation through a serving request for the narrative adapter.
    std::expected<nlohmann::json, std::string> generate(bool stream)
    {
        auto begun = begin_serving_request(serving, "summary_narrative", "qwen3.5:4b");
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and the next line leaves before begun is dereferenced.
        EXPECT_TRUE(begun) << begun.error().dump();
        if (!begun) return std::unexpected(std::string("no serving request"));
        EXPECT_EQ((*begun)["model"], "corvane-tuned:" + kSuffix);
        GenerationArgs args;
        args.prompt = "Summarise the session";
        args.model = (*begun)["model"].get<std::string>();
        args.serving_request = (*begun)["id"].get<std::string>();
        args.request_id = stream ? "stream-1" : "blocking-1";
        return run_generation(*state, *sink, serving, args, stream);
    }

    ServingRequests serving;
    fs::path models;
    fs::path stored;
};

TEST_F(PreparedAdapterTest, TheEngineWorksOnAPrivateCopyThatIsGoneAfterTheGeneration)
{
    std::vector<fs::path> handed;
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "generate_stream" : "generate");
        auto reply = generate(stream);
        ASSERT_TRUE(reply) << reply.error();
        const std::string seen = (*reply)["text"].get<std::string>();
        auto first = seen.find('|');
        // Only the first two bars split the reply, so the adapter bytes may hold bars themselves.
        // If the first is missing, first + 1 wraps to 0 and this search fails too, so the one
        // check below covers both.
        auto second = seen.find('|', first + 1);
        ASSERT_NE(second, std::string::npos) << seen;
        const fs::path path = seen.substr(0, first);
        EXPECT_EQ(path.parent_path(), models / ".adapter-plain");
        // rfind from position 0 is a starts-with test. What follows the prefix differs for each
        // copy, so it is left open.
        EXPECT_EQ(path.filename().string().rfind("n3-av3-adapter.gguf-", 0), 0u) << path;
        EXPECT_EQ(path.extension(), ".gguf");
        EXPECT_EQ(seen.substr(first + 1, second - first - 1), "600");
        EXPECT_EQ(seen.substr(second + 1), kAdapterBytes);
        // symlink_status does not follow links, so a dangling link left at this path would also
        // count as a leftover.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the copy outlived its generation";
        handed.push_back(path);
    }
    EXPECT_NE(handed[0], handed[1]) << "each generation gets a copy of its own";
    // Preparing the copies must leave the stored adapter as it was, byte for byte.
    std::ifstream in(stored, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), kAdapterBytes);
}

TEST_F(PreparedAdapterTest, AStoredAdapterOverTheCapFailsTheGenerationAndStays)
{
    // A sparse file: its size is what counts, and nothing is read.
    ASSERT_EQ(::truncate(stored.c_str(), 2147483649), 0);
    // The file is now one byte over the cap of 2147483648, the smallest size that must be refused.
    auto reply = generate(false);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "local blob 2147483649 bytes exceeds max 2147483648");
    EXPECT_EQ(fs::file_size(stored), 2147483649u);
    std::error_code ignored;
    // With an error code, is_empty gives false for a missing folder and does not throw. The second
    // half therefore accepts a refusal that came before the folder was created.
    EXPECT_TRUE(fs::is_empty(models / ".adapter-plain", ignored) || !fs::exists(models / ".adapter-plain"));
}

} // namespace
} // namespace corvane::inference
