// A download killed with SIGKILL at moments spread over its run, again and
// again, then resumed: the part manifest never claims a byte that is not in
// the part file, and the published file's digest always matches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>

#include <nlohmann/json.hpp>

#include "downloads/chunked_transfer.h"
#include "downloads/part_manifest.h"
#include "downloads/tests/loopback_servers.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;

// 4 chunks of 48 MiB: each chunk writes every 4 MiB it receives.
constexpr std::uint64_t kSize = 192ull << 20;
constexpr int kKills = 6;
constexpr std::uint32_t kSeed = 20261218;

// Every chunk's recorded bytes are the source's bytes at that place.
void expect_recorded_bytes_in_part_file(const PartManifest& manifest, const fs::path& part_file, const fs::path& source,
                                        std::uint64_t size, int trial)
{
    std::ifstream part(part_file, std::ios::binary);
    std::ifstream original(source, std::ios::binary);
    for (unsigned i = 0; i < 4; ++i) {
        auto plan = chunk_bounds(size, 4, i);
        ASSERT_LE(manifest.written[i], plan.length());
        std::vector<char> got(manifest.written[i]), want(manifest.written[i]);
        part.seekg(static_cast<std::streamoff>(plan.first)).read(got.data(), static_cast<std::streamsize>(got.size()));
        original.seekg(static_cast<std::streamoff>(plan.first)).read(want.data(), static_cast<std::streamsize>(want.size()));
        EXPECT_TRUE(got == want) << "trial " << trial << ", chunk " << i;
    }
}

void expect_manifest_backed_by_part_file(const fs::path& models, const fs::path& source, int trial)
{
    auto manifest = read_part_manifest(models / "large.gguf.part.json");
    if (!manifest) return; // killed before the first manifest was renamed into place
    ASSERT_EQ(manifest->total_bytes, kSize);
    ASSERT_EQ(manifest->written.size(), 4u);
    expect_recorded_bytes_in_part_file(*manifest, models / "large.gguf.part", source, kSize, trial);
}

// A generated file served by nginx at `rate` per connection under /slow/.
struct ServedFile {
    ServedFile(const std::string& prefix, const std::string& name, std::uint64_t size, std::uint32_t seed, const std::string& rate)
        : folder(testing::scratch_folder(prefix)), authority(folder / "ca"),
          source((fs::create_directories(folder / "www"), folder / "www" / name)),
          sha((testing::write_generated_file(source, size, seed), testing::sha256_of(source))),
          nginx(authority, folder / "www", folder / "nginx", rate), models(folder / "models")
    {
    }
    ~ServedFile() { fs::remove_all(folder); }

    fs::path folder;
    testing::ProxyEnvironment no_proxy_variables;
    testing::TestAuthority authority;
    fs::path source;
    std::string sha;
    testing::Nginx nginx;
    fs::path models;
};

// One round: kKills kills of a download of a new file, then its end.
void run_kill_round(std::uint32_t seed)
{
    // 16 MB/s in all: the trials take at most half of the file.
    ServedFile served("kill-trials", "large.gguf", kSize, 21 + (seed - kSeed), "4m");
    const fs::path& folder = served.folder;
    const fs::path& models = served.models;
    const std::string& sha = served.sha;
    auto& nginx = served.nginx;
    auto& authority = served.authority;

    auto driver = [&] {
        return testing::Child({CORVANE_DOWNLOAD_DRIVER, models.string(), "corvane-large", "large.gguf",
                               nginx.url("/slow/large.gguf"), std::to_string(kSize), sha, authority.ca().string(), "--fast-checkpoints"},
                              folder / "driver.err");
    };
    std::mt19937 random(seed);
    std::uint64_t last_resume = 0; // what the final run resumed from
    for (int trial = 0; trial < kKills; ++trial) {
        auto child = driver();
        // Kill once a varying amount has arrived in this run: before the
        // first write, between writes, around checkpoints. The last kill
        // also waits for a checkpoint on disk, so that the end resumes.
        std::uint64_t target = std::uniform_int_distribution<std::uint64_t>(1, 16)(random) << 20;
        std::optional<std::uint64_t> start;
        bool last_trial = trial + 1 == kKills;
        while (true) {
            auto line = child.read_line();
            ASSERT_TRUE(line) << "trial " << trial << ": the driver ended early";
            auto event = nlohmann::json::parse(*line);
            ASSERT_FALSE(event.contains("failed")) << *line;
            auto name = event.value("event", "");
            if (name == "download-status") start = event["payload"]["bytes_completed"].get<std::uint64_t>();
            if (name != "download-progress" || !start) continue;
            bool arrived = event["payload"]["downloaded_bytes"].get<std::uint64_t>() >= *start + target;
            auto manifest = read_part_manifest(models / "large.gguf.part.json");
            bool recorded =
                manifest && std::accumulate(manifest->written.begin(), manifest->written.end(), std::uint64_t{0}) > 0;
            if (arrived && (!last_trial || recorded)) break;
        }
        child.kill(SIGKILL);
        expect_manifest_backed_by_part_file(models, folder / "www" / "large.gguf", trial);
    }
    auto last = driver();
    bool done = false;
    while (auto line = last.read_line(std::chrono::seconds(120))) {
        auto event = nlohmann::json::parse(*line);
        ASSERT_FALSE(event.contains("failed")) << *line;
        if (event.contains("done")) done = true;
        if (event.value("event", "") == "download-status" && event["payload"]["status"] == "resuming")
            last_resume = event["payload"]["bytes_completed"].get<std::uint64_t>();
    }
    EXPECT_GT(last_resume, 0u); // the last run resumed instead of starting over
    EXPECT_TRUE(done);
    EXPECT_EQ(WEXITSTATUS(last.wait()), 0);
    EXPECT_EQ(testing::sha256_of(models / "large.gguf"), sha);
    EXPECT_FALSE(fs::exists(models / "large.gguf.part"));
    EXPECT_FALSE(fs::exists(models / "large.gguf.part.json"));
}

// CORVANE_DOWNLOAD_KILL_ROUNDS runs more rounds, each of its own file and
// seed (the reliability figure is taken with more).
TEST(DownloadKillTrials, ResumesAfterEveryKillAndEndsWithTheRightDigest)
{
    const char* wanted = std::getenv("CORVANE_DOWNLOAD_KILL_ROUNDS");
    const int rounds = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 1;
    for (int round = 0; round < rounds && !::testing::Test::HasFatalFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        run_kill_round(kSeed + static_cast<std::uint32_t>(round));
    }
    std::printf("[download kill trials] %d rounds, %d kills\n", rounds, rounds * kKills);
}

// On a slow connection a chunk takes many seconds to fill its write buffer;
// a kill must still lose only about the last second of what arrived (the
// driver checkpoints every 200 ms here, as the product does every 5 s).
TEST(DownloadKillTrials, AKillOnASlowConnectionLosesOnlyTheLastSeconds)
{
    constexpr std::uint64_t kSlowSize = 64ull << 20; // 4 chunks of 16 MiB
    constexpr std::uint64_t kRate = 256 * 1024;      // per connection: 1 MiB/s in all
    ServedFile served("kill-slow", "slow.gguf", kSlowSize, 22, std::to_string(kRate));
    const fs::path& models = served.models;
    testing::Child child({CORVANE_DOWNLOAD_DRIVER, models.string(), "corvane-slow", "slow.gguf",
                          served.nginx.url("/slow/slow.gguf"), std::to_string(kSlowSize), served.sha,
                          served.authority.ca().string(), "--fast-checkpoints"},
                         served.folder / "driver.err");
    // Ten seconds' worth received: each chunk then holds 2.5 MiB, less than
    // one write buffer.
    std::uint64_t received = 0;
    while (received < (10ull << 20)) {
        auto line = child.read_line();
        ASSERT_TRUE(line) << "the driver ended early";
        auto event = nlohmann::json::parse(*line);
        ASSERT_FALSE(event.contains("failed")) << *line;
        if (event.value("event", "") == "download-progress")
            received = event["payload"]["downloaded_bytes"].get<std::uint64_t>();
    }
    child.kill(SIGKILL);

    auto manifest = read_part_manifest(models / "slow.gguf.part.json");
    ASSERT_TRUE(manifest);
    std::uint64_t recorded = std::accumulate(manifest->written.begin(), manifest->written.end(), std::uint64_t{0});
    // At most five seconds of the server's pace are lost (a second and a
    // checkpoint are the bound; the rest is room for a busy machine).
    EXPECT_GE(recorded + 5 * 4 * kRate, received) << "recorded " << recorded << " of " << received;
    ASSERT_EQ(manifest->written.size(), 4u);
    expect_recorded_bytes_in_part_file(*manifest, models / "slow.gguf.part", served.source, kSlowSize, 0);
}

} // namespace
} // namespace corvane::downloads
