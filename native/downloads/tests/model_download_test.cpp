// Model downloads from real servers on loopback: Debian's nginx over HTTPS
// with a test authority, a file server that misbehaves on purpose, and a
// proxy. Every test starts its own servers.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>
#include <future>

#include "app/tests/log_capture.h"
#include "downloads/model_download.h"
#include "downloads/part_manifest.h"
#include "downloads/tests/loopback_servers.h"
#include "downloads/verify_publish.h"
#include "http_client/http_client.h"
#include "http_client/route_trace.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kTwoChunkSize = 12'000'000;   // 2 chunks
constexpr std::uint64_t kFourChunkSize = 24ull << 20; // 4 chunks

class ModelDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing::scratch_folder("model-download");
        authority_.emplace(folder_ / "ca");
        http_client::trust_certificate_authorities(authority_->ca());
        fs::create_directories(folder_ / "www");
        testing::write_generated_file(folder_ / "www" / "small.gguf", kTwoChunkSize, 11);
        testing::write_generated_file(folder_ / "www" / "large.gguf", kFourChunkSize, 12);
        small_sha_ = testing::sha256_of(folder_ / "www" / "small.gguf");
        large_sha_ = testing::sha256_of(folder_ / "www" / "large.gguf");
        models_ = folder_ / "models";
    }
    void TearDown() override { fs::remove_all(folder_); }

    testing::Nginx& nginx(const std::string& slow_rate = "2m")
    {
        if (!nginx_) nginx_.emplace(*authority_, folder_ / "www", folder_ / "nginx", slow_rate);
        return *nginx_;
    }
    testing::Helper& misbehaving()
    {
        if (!misbehaving_)
            misbehaving_.emplace(std::vector<std::string>{testing::helper_script("misbehaving_server.py"),
                                                          authority_->certificate().string(), authority_->key().string(),
                                                          (folder_ / "www" / "small.gguf").string()});
        return *misbehaving_;
    }

    ModelFile small(const std::string& url) const
    {
        return {"corvane-small", "small.gguf", url, std::nullopt, kTwoChunkSize, small_sha_};
    }
    ModelFile large(const std::string& url) const
    {
        return {"corvane-large", "large.gguf", url, std::nullopt, kFourChunkSize, large_sha_};
    }

    std::expected<void, std::string> download(const ModelFile& model)
    {
        ModelDownloadContext context{state_, events_, models_, timing_};
        return download_model_file(model, context);
    }

    using Running = std::future<std::expected<void, std::string>>;
    // Starts `first` and, once its bytes flow, `second`; returns when the
    // second waits for its turn.
    std::pair<Running, Running> one_running_one_waiting(const ModelFile& first, const ModelFile& second)
    {
        Running running = std::async(std::launch::async, [this, first] { return download(first); });
        EXPECT_TRUE(events_.wait_for([](const std::string& name, const nlohmann::json&) { return name == "download-progress"; }));
        Running waiting = std::async(std::launch::async, [this, second] { return download(second); });
        while (state_.download_lock.waiters() < 1) std::this_thread::sleep_for(1ms);
        return {std::move(running), std::move(waiting)};
    }

    fs::path folder_;
    fs::path models_;
    std::optional<testing::TestAuthority> authority_;
    std::optional<testing::Nginx> nginx_;
    std::optional<testing::Helper> misbehaving_;
    std::string small_sha_;
    std::string large_sha_;
    testing::ProxyEnvironment no_proxy_variables_;
    DownloadState state_;
    testing::RecordingEvents events_;
    TransferTiming timing_{2s, 20ms, 100ms, 2};
};

TEST(PlanChunkCount, FollowsTheSizeClasses)
{
    const std::pair<std::uint64_t, unsigned> cases[] = {
        {3'013'027'808, 6}, {6'000'000'000, 8}, {200'000'000, 4}, {12'000'000, 2}, {4'000'000, 1},
        {10'485'759, 1},    {10'485'760, 2},    {0, 1},
    };
    for (auto [size, chunks] : cases) EXPECT_EQ(plan_chunk_count(size), chunks) << size;
    // The last chunk takes the remainder.
    EXPECT_EQ(chunk_bounds(12'000'001, 2, 0).length(), 6'000'000u);
    EXPECT_EQ(chunk_bounds(12'000'001, 2, 1).length(), 6'000'001u);
}

TEST_F(ModelDownloadTest, FollowsRedirectsVerifiesAndPublishes)
{
    fs::create_directories(models_);
    std::ofstream(models_ / "corvane-qwen3-4b-v2-q6_k.gguf") << "superseded";
    std::ofstream(models_ / "other.gguf") << "kept";
    testing::LogCapture log;
    auto result = download(small(nginx().url("/redirect/3/small.gguf")));
    ASSERT_TRUE(result) << result.error() << "\n" << log.text();
    EXPECT_EQ(testing::sha256_of(models_ / "small.gguf"), small_sha_);
    EXPECT_FALSE(fs::exists(models_ / "small.gguf.part"));
    EXPECT_FALSE(fs::exists(models_ / "small.gguf.part.json"));
    EXPECT_FALSE(fs::exists(models_ / "corvane-qwen3-4b-v2-q6_k.gguf")); // superseded
    EXPECT_TRUE(fs::exists(models_ / "other.gguf"));
    EXPECT_EQ(events_.statuses(), (std::vector<std::string>{"starting:0", "verifying:12000000", "complete:12000000"}));
    auto all = events_.all();
    ASSERT_FALSE(all.empty());
    // The last progress event says 100 percent of the size in bytes.
    nlohmann::json last;
    for (auto& [name, payload] : all)
        if (name == "download-progress") last = payload;
    EXPECT_EQ(last["downloaded_bytes"], kTwoChunkSize);
    EXPECT_EQ(last["total_bytes"], kTwoChunkSize);
    EXPECT_EQ(last["percent"], 100.0);
    // The query goes on describing the finished download.
    EXPECT_EQ(state_.total_bytes.load(), kTwoChunkSize);
    EXPECT_EQ(*state_.active_model, "corvane-small");
}

TEST_F(ModelDownloadTest, TenRedirectsAreFollowedAndAnEleventhIsNot)
{
    ASSERT_TRUE(download(small(nginx().url("/redirect/10/small.gguf"))));
    fs::remove(models_ / "small.gguf");
    auto failed = download(small(nginx().url("/redirect/11/small.gguf")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kGenericFailureText);
}

struct ProbeCase {
    const char* mode;
    const char* logged;
};

TEST_F(ModelDownloadTest, ASourceThatDoesNotServeTheRightRangesIsRejected)
{
    const ProbeCase cases[] = {
        {"full", "expected 206 Partial Content, got 200 OK"},
        {"total-star", "expected a 12000000 byte file, server reports None"},
        {"total-off", "expected a 12000000 byte file, server reports Some(12000001)"},
    };
    for (const auto& c : cases) {
        testing::LogCapture log;
        std::string path = std::string("/") + c.mode + "/0/small.gguf";
        auto failed = download(small(misbehaving().https(path)));
        ASSERT_FALSE(failed) << c.mode;
        EXPECT_EQ(failed.error(), kGenericFailureText) << c.mode;
        EXPECT_NE(log.text().find("[model download] source " + misbehaving().https(path) + " rejected: " + c.logged),
                  std::string::npos)
            << c.mode << "\n" << log.text();
        EXPECT_FALSE(fs::exists(models_ / "small.gguf"));
    }
    // The mirror is tried after a rejected first source, and the chunks use it.
    ModelFile model = small(misbehaving().https("/total-off/0/small.gguf"));
    model.mirror_url = nginx().url("/files/small.gguf");
    ASSERT_TRUE(download(model));
    EXPECT_EQ(testing::sha256_of(models_ / "small.gguf"), small_sha_);
}

struct ChunkCase {
    const char* mode;
    const char* logged; // the retry reason in the log
};

TEST_F(ModelDownloadTest, AMisbehavingChunkAnswerIsRetriedAndNeverWrittenInTheWrongPlace)
{
    const ChunkCase cases[] = {
        {"stall", "stalled: no data for 2s"},
        {"early-end", "Stream error in chunk"},
        {"extra", "sent more than its 6000000 bytes"},
        {"wrong-offset", "asked for bytes from 0 but the server sent bytes 1-"},
        {"full", "expected 206 Partial Content, got 200 OK — server may not support Range requests"},
    };
    for (const auto& c : cases) {
        testing::LogCapture log;
        // Each of the two chunks gets one misbehaving answer, then good ones.
        std::string path = std::string("/") + c.mode + "/1/small.gguf";
        auto result = download(small(misbehaving().https(path)));
        ASSERT_TRUE(result) << c.mode << ": " << result.error() << "\n" << log.text();
        EXPECT_EQ(testing::sha256_of(models_ / "small.gguf"), small_sha_) << c.mode;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.mode << "\n" << log.text();
        fs::remove_all(models_);
    }
}

TEST_F(ModelDownloadTest, AChunkThatNeverBehavesGivesUpWithTheGenericText)
{
    testing::LogCapture log;
    // Only the probe is answered correctly; no chunk answer is ever written.
    auto result = download(small(misbehaving().https("/wrong-offset/1000/small.gguf")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kGenericFailureText);
    EXPECT_NE(log.text().find("gave up after 5 retries without progress"), std::string::npos) << log.text();
    // The part file and its manifest stay for a later resume.
    EXPECT_TRUE(fs::exists(models_ / "small.gguf.part"));
    EXPECT_TRUE(read_part_manifest(models_ / "small.gguf.part.json"));
}

TEST_F(ModelDownloadTest, CancelKeepsThePartFileAndTheNextCallResumes)
{
    auto running = std::async(std::launch::async, [&] { return download(large(nginx("2m").url("/slow/large.gguf"))); });
    ASSERT_TRUE(events_.wait_for([](const std::string& name, const nlohmann::json& payload) {
        return name == "download-progress" && payload["downloaded_bytes"].get<std::uint64_t>() > 0;
    }));
    auto cancel_asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(request_download_cancel(state_));
    auto result = running.get();
    auto cancel_took = std::chrono::steady_clock::now() - cancel_asked;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Download cancelled");
    EXPECT_LT(cancel_took, 10s); // it did not run the transfer to its end
    auto statuses = events_.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "starting:0");
    EXPECT_EQ(statuses[1].rfind("cancelled:", 0), 0u);

    // The last checkpoint records only bytes that are in the part file.
    auto manifest = read_part_manifest(models_ / "large.gguf.part.json");
    ASSERT_TRUE(manifest);
    std::ifstream part(models_ / "large.gguf.part", std::ios::binary);
    std::ifstream source(folder_ / "www" / "large.gguf", std::ios::binary);
    std::uint64_t recorded = 0;
    for (unsigned i = 0; i < manifest->written.size(); ++i) {
        auto plan = chunk_bounds(kFourChunkSize, 4, i);
        std::vector<char> got(manifest->written[i]), want(manifest->written[i]);
        part.seekg(static_cast<std::streamoff>(plan.first)).read(got.data(), static_cast<std::streamsize>(got.size()));
        source.seekg(static_cast<std::streamoff>(plan.first)).read(want.data(), static_cast<std::streamsize>(want.size()));
        EXPECT_TRUE(got == want) << "chunk " << i;
        recorded += manifest->written[i];
    }
    EXPECT_GT(recorded, 0u);
    EXPECT_EQ(recorded_download_bytes(models_, large("")), recorded);

    // Resumed from the fast location of the same file.
    ASSERT_TRUE(download(large(nginx().url("/files/large.gguf"))));
    statuses = events_.statuses();
    EXPECT_EQ(statuses[2], "resuming:" + std::to_string(recorded));
    EXPECT_EQ(testing::sha256_of(models_ / "large.gguf"), large_sha_);
}

// The models folder is part of the data folder: what a download writes
// there is readable by this user only, whatever the process's umask lets
// through (022 here, which leaves other files readable by everyone).
TEST_F(ModelDownloadTest, EveryFileItWritesIsReadableByThisUserOnly)
{
    struct Umask {
        mode_t before = ::umask(022);
        ~Umask() { ::umask(before); }
    } umask_022;
    auto mode_of = [](const fs::path& path) { return fs::status(path).permissions(); };
    const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;

    auto running = std::async(std::launch::async, [&] { return download(large(nginx("2m").url("/slow/large.gguf"))); });
    // A checkpoint after the first bytes: the part file and the manifest
    // both exist and hold something.
    ASSERT_TRUE(events_.wait_for([&](const std::string& name, const nlohmann::json&) {
        return name == "download-progress" && recorded_download_bytes(models_, large("")) > 0;
    }));
    ASSERT_TRUE(request_download_cancel(state_));
    ASSERT_EQ(running.get().error(), "Download cancelled");
    EXPECT_EQ(mode_of(models_ / "large.gguf.part"), owner_only);
    EXPECT_EQ(mode_of(models_ / "large.gguf.part.json"), owner_only);

    ASSERT_TRUE(download(large(nginx().url("/files/large.gguf"))));
    EXPECT_EQ(mode_of(models_ / "large.gguf"), owner_only);
}

TEST_F(ModelDownloadTest, ADigestThatDoesNotMatchPublishesNothingAndStartsAfresh)
{
    ModelFile wrong = small(nginx().url("/files/small.gguf"));
    wrong.sha256_hash = std::string(64, '0');
    auto failed = download(wrong);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Integrity check failed for small.gguf: expected SHA-256 " + std::string(64, '0') + ", got " +
                                  small_sha_);
    EXPECT_FALSE(fs::exists(models_ / "small.gguf"));
    EXPECT_FALSE(fs::exists(models_ / "small.gguf.part"));
    EXPECT_FALSE(fs::exists(models_ / "small.gguf.part.json"));
}

TEST_F(ModelDownloadTest, AManifestWithoutItsPartFileIsAFreshStart)
{
    fs::create_directories(models_);
    ASSERT_TRUE(write_part_manifest(models_ / "small.gguf.part.json", PartManifest{kTwoChunkSize, {4'000'000, 0}}));
    EXPECT_EQ(recorded_download_bytes(models_, small("")), 0u);
    ASSERT_TRUE(download(small(nginx().url("/files/small.gguf"))));
    EXPECT_EQ(events_.statuses().front(), "starting:0");
    EXPECT_EQ(testing::sha256_of(models_ / "small.gguf"), small_sha_);
}

TEST_F(ModelDownloadTest, NothingWithoutAPinIsDownloaded)
{
    int port = testing::free_port(); // nothing listens: a request would fail otherwise
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/small.gguf";
    ModelFile unpinned = small(url);
    unpinned.sha256_hash.reset();
    EXPECT_EQ(download(unpinned).error(), "Model corvane-small has no pinned sha256_hash");
    unpinned.sha256_hash = "ABC";
    EXPECT_EQ(download(unpinned).error(), "Model corvane-small has no pinned sha256_hash");
    ModelFile unsized = small(url);
    unsized.size_bytes.reset();
    EXPECT_EQ(download(unsized).error(), "Model corvane-small has no pinned size_bytes");
    ModelFile no_url = small(url);
    no_url.download_url.reset();
    EXPECT_EQ(download(no_url).error(), "Model corvane-small has no download_url");
    EXPECT_FALSE(fs::exists(models_ / "small.gguf.part"));
}

TEST_F(ModelDownloadTest, ACancelReachesTheCallsWaitingForTheirTurn)
{
    auto& server = nginx("1m");
    auto [first, second] = one_running_one_waiting(large(server.url("/slow/large.gguf")), small(server.url("/files/small.gguf")));
    // Once the second call waits for its turn, a cancel reaches both.
    ASSERT_TRUE(request_download_cancel(state_));
    EXPECT_EQ(first.get().error(), "Download cancelled");
    auto waited = second.get();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "Download cancelled");
    EXPECT_EQ(events_.statuses().size(), 2u); // the waiting call made no request: no "starting"
    // A call made after the cancel runs normally.
    ASSERT_TRUE(download(small(server.url("/files/small.gguf"))));
    EXPECT_EQ(testing::sha256_of(models_ / "small.gguf"), small_sha_);
}

TEST_F(ModelDownloadTest, TwoCallsDownloadInTurnAndACancelStopsOnlyTheRunningOne)
{
    auto& server = nginx("8m");
    auto [first, second] = one_running_one_waiting(large(server.url("/slow/large.gguf")), small(server.url("/files/small.gguf")));
    auto done = first.get();
    ASSERT_TRUE(done) << done.error();
    done = second.get();
    ASSERT_TRUE(done) << done.error();
    // The second call began only once the first had published its file.
    EXPECT_EQ(events_.statuses(),
              (std::vector<std::string>{"starting:0", "verifying:" + std::to_string(kFourChunkSize),
                                        "complete:" + std::to_string(kFourChunkSize), "starting:0",
                                        "verifying:12000000", "complete:12000000"}));

    // A third download is cancelled while it runs; the published files stay.
    fs::remove(models_ / "large.gguf");
    std::size_t progress_before = 0;
    for (const auto& [name, payload] : events_.all()) progress_before += name == "download-progress";
    auto third = std::async(std::launch::async, [&] { return download(large(server.url("/slow/large.gguf"))); });
    ASSERT_TRUE(events_.wait_for_count("download-status", 7)); // its "starting"
    ASSERT_TRUE(events_.wait_for_count("download-progress", progress_before + 1));
    ASSERT_TRUE(request_download_cancel(state_));
    auto cancelled = third.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "Download cancelled");
    EXPECT_EQ(testing::sha256_of(models_ / "small.gguf"), small_sha_);
    EXPECT_FALSE(fs::exists(models_ / "large.gguf"));
    EXPECT_TRUE(fs::exists(models_ / "large.gguf.part"));
}

TEST_F(ModelDownloadTest, ProxiesFromTheEnvironment)
{
    auto& server = nginx();
    fs::path proxy_log = folder_ / "proxy.log";
    testing::Helper tunnel({testing::helper_script("loopback_proxy.py"), "tunnel", proxy_log.string()});
    testing::Helper sign_in({testing::helper_script("loopback_proxy.py"), "auth", (folder_ / "auth.log").string()});
    int refused = testing::free_port();
    {
        testing::LogCapture log;
        testing::ProxyEnvironment env({{"HTTPS_PROXY", "http://alice:s3cret@127.0.0.1:" + std::to_string(tunnel.port())}});
        ASSERT_TRUE(download(small(server.url("/files/small.gguf"))));
        std::ifstream in(proxy_log);
        std::string lines((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(lines.find("CONNECT 127.0.0.1:" + std::to_string(server.port())), std::string::npos) << lines;
        EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
    }
    fs::remove_all(models_);
    {
        testing::ProxyEnvironment env({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(sign_in.port())}});
        auto failed = download(small(server.url("/files/small.gguf")));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), http_client::proxy_failure_text(http_client::ProxyFailureKind::AuthRequired));
    }
    {
        testing::LogCapture log;
        testing::ProxyEnvironment env({{"HTTPS_PROXY", "http://bob:hunter2@127.0.0.1:" + std::to_string(refused)}});
        auto before = http_client::connect_failure_epoch().load();
        auto failed = download(small(server.url("/files/small.gguf")));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), http_client::proxy_failure_text(http_client::ProxyFailureKind::Blocked));
        EXPECT_GT(http_client::connect_failure_epoch().load(), before);
        EXPECT_NE(log.text().find("[http_client] proxy failure (Blocked)"), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("hunter2"), std::string::npos) << log.text();
    }
    {
        // NO_PROXY sends loopback straight to the server.
        testing::ProxyEnvironment env({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(refused)}, {"NO_PROXY", "127.0.0.0/8"}});
        ASSERT_TRUE(download(small(server.url("/files/small.gguf"))));
    }
}

TEST_F(ModelDownloadTest, AnUntrustedCertificateIsRefused)
{
    auto& server = nginx();
    testing::TestAuthority stranger(folder_ / "stranger");
    http_client::trust_certificate_authorities(stranger.ca());
    auto failed = download(small(server.url("/files/small.gguf")));
    http_client::trust_certificate_authorities(authority_->ca());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kGenericFailureText);
    EXPECT_FALSE(fs::exists(models_ / "small.gguf.part"));
}

TEST_F(ModelDownloadTest, AFullDiskEndsWithTheDiskSpaceText)
{
    fs::create_directories(models_);
    if (::mount("tmpfs", models_.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "this machine does not let the test mount a small tmpfs: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{models_};
    auto failed = download(small(nginx().url("/files/small.gguf")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kDiskFullText);
}

} // namespace
} // namespace corvane::downloads
