// A download killed with SIGKILL at moments spread over its run, again and
// again, then resumed: the part manifest never claims a byte that is not in
// the part file, and the published file's digest always matches.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "downloads/chunked_transfer.h"
#include "downloads/part_manifest.h"
#include "downloads/tests/loopback_servers.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;

// 4 chunks of 24 MiB: each chunk writes every 4 MiB, about once a second.
constexpr std::uint64_t kSize = 96ull << 20;
constexpr int kKills = 6;
constexpr std::uint32_t kSeed = 20261218;

// Every chunk's recorded bytes are the source's bytes at that place.
void expect_manifest_backed_by_part_file(const fs::path& models, const fs::path& source, int trial)
{
    auto manifest = read_part_manifest(models / "large.gguf.part.json");
    if (!manifest) return; // killed before the first manifest was renamed into place
    ASSERT_EQ(manifest->total_bytes, kSize);
    ASSERT_EQ(manifest->written.size(), 4u);
    std::ifstream part(models / "large.gguf.part", std::ios::binary);
    std::ifstream original(source, std::ios::binary);
    for (unsigned i = 0; i < 4; ++i) {
        auto plan = chunk_bounds(kSize, 4, i);
        ASSERT_LE(manifest->written[i], plan.length());
        std::vector<char> got(manifest->written[i]), want(manifest->written[i]);
        part.seekg(static_cast<std::streamoff>(plan.first)).read(got.data(), static_cast<std::streamsize>(got.size()));
        original.seekg(static_cast<std::streamoff>(plan.first)).read(want.data(), static_cast<std::streamsize>(want.size()));
        EXPECT_TRUE(got == want) << "trial " << trial << ", chunk " << i;
    }
}

TEST(DownloadKillTrials, ResumesAfterEveryKillAndEndsWithTheRightDigest)
{
    auto folder = testing::scratch_folder("kill-trials");
    testing::ProxyEnvironment no_proxy_variables;
    testing::TestAuthority authority(folder / "ca");
    fs::create_directories(folder / "www");
    testing::write_generated_file(folder / "www" / "large.gguf", kSize, 21);
    std::string sha = testing::sha256_of(folder / "www" / "large.gguf");
    // 16 MB/s in all: the trials end before the download would.
    testing::Nginx nginx(authority, folder / "www", folder / "nginx", "4m");
    fs::path models = folder / "models";

    auto driver = [&] {
        return testing::Child({CORVANE_DOWNLOAD_DRIVER, models.string(), "corvane-large", "large.gguf",
                               nginx.url("/slow/large.gguf"), std::to_string(kSize), sha, authority.ca().string(), "--fast-checkpoints"},
                              folder / "driver.err");
    };
    std::mt19937 random(kSeed);
    std::uint64_t last_resume = 0;
    for (int trial = 0; trial < kKills; ++trial) {
        auto child = driver();
        // Kill after a varying number of progress events: early, mid-chunk, around checkpoints.
        int events_before_kill = std::uniform_int_distribution<int>(3, 12)(random);
        int seen = 0;
        while (seen < events_before_kill) {
            auto line = child.read_line();
            ASSERT_TRUE(line) << "trial " << trial << ": the driver ended early";
            auto event = nlohmann::json::parse(*line);
            ASSERT_FALSE(event.contains("failed")) << *line;
            if (event.value("event", "") == "download-status" && event["payload"]["status"] == "resuming")
                last_resume = event["payload"]["bytes_completed"].get<std::uint64_t>();
            if (event.value("event", "") == "download-progress") ++seen;
        }
        child.kill(SIGKILL);
        expect_manifest_backed_by_part_file(models, folder / "www" / "large.gguf", trial);
    }
    EXPECT_GT(last_resume, 0u); // the later runs resumed instead of starting over

    auto last = driver();
    bool done = false;
    while (auto line = last.read_line(std::chrono::seconds(120))) {
        auto event = nlohmann::json::parse(*line);
        ASSERT_FALSE(event.contains("failed")) << *line;
        if (event.contains("done")) done = true;
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(WEXITSTATUS(last.wait()), 0);
    EXPECT_EQ(testing::sha256_of(models / "large.gguf"), sha);
    EXPECT_FALSE(fs::exists(models / "large.gguf.part"));
    EXPECT_FALSE(fs::exists(models / "large.gguf.part.json"));
    fs::remove_all(folder);
}

} // namespace
} // namespace corvane::downloads
