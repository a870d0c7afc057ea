// Artifact downloads from Debian's nginx on loopback over HTTPS.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "downloads/artifact_download.h"
#include "downloads/tests/loopback_servers.h"
#include "http_client/http_client.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kArtifactSize = 3'000'000;

// job() describes a download that would succeed, and each test changes only what it is about. The
// client, the events and the cancel flag belong to the fixture and are lent to the job by pointer.
class ArtifactDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing::scratch_folder("artifact-download");
        authority_.emplace(folder_ / "ca");
        http_client::trust_certificate_authorities(authority_->ca());
        fs::create_directories(folder_ / "www");
        fs::create_directories(folder_ / "store");
        testing::write_generated_file(folder_ / "www" / "a-av1-adapter.gguf", kArtifactSize, 5);
        sha_ = testing::sha256_of(folder_ / "www" / "a-av1-adapter.gguf");
        // /trickle/ sends a kilobyte a second: every next piece comes well
        // within the wait limit, and the file would take an hour.
        testing::NginxExtras trickle;
        // Both the location and the alias end in a slash, so the rest of the path is appended to
        // the folder: /trickle/a-av1-adapter.gguf is read from www/a-av1-adapter.gguf.
        trickle.server = "    location /trickle/ { alias " + (folder_ / "www").string() + "/; limit_rate 1k; }\n";
        nginx_.emplace(*authority_, folder_ / "www", folder_ / "nginx", "200k", trickle);
        auto client = build_artifact_client();
        ASSERT_TRUE(client) << client.error();
        client_.emplace(std::move(*client));
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The result points into the fixture, so a download must end before the test does. Digest and
    // size match the served file, and each call gives a fresh job.
    ArtifactJob job(const std::string& path)
    {
        ArtifactJob job;
        job.url = nginx_->url(path);
        job.expected_sha256 = sha_;
        job.registry_size = kArtifactSize;
        job.final_path = folder_ / "store" / "a-av1-adapter.gguf";
        job.part_path = folder_ / "store" / "a-av1-adapter.gguf.part";
        job.display_name = "corvane-tuned:a";
        job.client = &*client_;
        job.events = &events_;
        job.cancel = &cancel_;
        job.progress = [this](std::uint64_t bytes, double) { bytes_ = bytes; };
        job.timing = {2s, 10ms};
        return job;
    }

    fs::path folder_;
    std::optional<testing::TestAuthority> authority_;
    std::optional<testing::Nginx> nginx_;
    std::optional<http_client::HttpClient> client_;
    std::string sha_;
    testing::ProxyEnvironment no_proxy_variables_;
    testing::RecordingEvents events_;
    CancelFlag cancel_;
    std::atomic<std::uint64_t> bytes_{0};
};

TEST_F(ArtifactDownloadTest, PublishesAVerifiedFileWithProgress)
{
    // With a mask of 022 a new file would usually be readable by everyone, so the owner-only mode
    // checked below has to come from the download itself. The mask belongs to the whole process,
    // and the destructor restores it even when an assertion leaves the test early.
    struct Umask {
        mode_t before = ::umask(022);
        ~Umask() { ::umask(before); }
    } umask_022;
    auto result = download_artifact(job("/files/a-av1-adapter.gguf"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(testing::sha256_of(folder_ / "store" / "a-av1-adapter.gguf"), sha_);
    // The adapter store is part of the data folder: this user's only.
    EXPECT_EQ(fs::status(folder_ / "store" / "a-av1-adapter.gguf").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(folder_ / "store" / "a-av1-adapter.gguf.part"));
    auto all = events_.all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().second["percent"], 100.0);
    EXPECT_EQ(all.back().second["total_bytes"], kArtifactSize);
    EXPECT_EQ(all.back().second["name"], "corvane-tuned:a");
}

// One way to spoil a good job and what must follow. An empty message means that the text of the
// error is not compared, and part_left tells whether the part file remains after the refusal.
struct ArtifactRefusal {
    const char* what;
    std::function<void(ArtifactJob&)> change;
    std::string message;
    bool part_left;
};

TEST_F(ArtifactDownloadTest, RefusesWhatItCannotProve)
{
    const std::vector<ArtifactRefusal> rows = {
        {"a redirect is an answer, not followed", [](ArtifactJob& j) { j.url = j.url.replace(j.url.find("/files/"), 7, "/redirect/1/"); },
         "Download failed: HTTP 302", false},
        {"a missing file", [](ArtifactJob& j) { j.url += ".missing"; }, "Download failed: HTTP 404", false},
        {"another digest", [](ArtifactJob& j) { j.expected_sha256 = std::string(64, '0'); }, "", false},
        // Without a pin nothing is fetched at all, not even into the part file.
        {"no pinned digest", [](ArtifactJob& j) { j.expected_sha256.reset(); }, "Download failed: the file has no pinned digest",
         false},
        {"more bytes than the registry lists", [](ArtifactJob& j) { j.registry_size = kArtifactSize - 1; },
         "Download failed: the server sent more than the 2999999 bytes the file has", true},
    };
    // Each row starts from a fresh job, so the changes do not add up. The final path must stay
    // empty in every case.
    for (const auto& row : rows) {
        ArtifactJob j = job("/files/a-av1-adapter.gguf");
        row.change(j);
        auto result = download_artifact(j);
        ASSERT_FALSE(result) << row.what;
        if (!row.message.empty()) EXPECT_EQ(result.error(), row.message) << row.what;
        EXPECT_FALSE(fs::exists(j.final_path)) << row.what;
        EXPECT_EQ(fs::exists(j.part_path), row.part_left) << row.what;
        // Only the oversized download leaves its part file. It is removed here so that no row
        // begins with the remains of another; remove() accepts a file that is not there.
        fs::remove(j.part_path);
    }
}

TEST_F(ArtifactDownloadTest, AServerThatTricklesIsStoppedByTheWholeDownloadsBound)
{
    // A minute's allowance and 32 KB a second in the product; here a second
    // and 1 MiB a second: 1 s + 3,000,000 bytes at 1 MiB/s, about 4 s.
    ArtifactJob j = job("/trickle/a-av1-adapter.gguf");
    // The bound is the allowance plus the size divided by the floor: 1 s + 3,000,000 / 1,048,576 s
    // = 3.86 s, which the message gives as 4 seconds. The same division gives the 2.9 MB.
    j.timing.whole_allowance = 1s;
    j.timing.floor_bytes_per_second = 1 << 20;
    // Run in the background so that the test can stop waiting. The lambda refers to j, which
    // therefore has to live until get() returns.
    auto pending = std::async(std::launch::async, [&] { return download_artifact(j); });
    if (pending.wait_for(60s) != std::future_status::ready) {
        std::lock_guard guard(cancel_.lock);
        // Without this cancel, get() below would wait for as long as the server goes on trickling.
        cancel_.requested = true;
        ADD_FAILURE() << "the trickling download was not stopped within a minute";
    }
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Download stopped after 4 seconds: the server sent this 2.9 MB file at less than 1 MB a "
                              "second. Retry the download on a faster connection.");
    EXPECT_FALSE(fs::exists(j.final_path));
}

TEST_F(ArtifactDownloadTest, ACancelDuringTheBodyRemovesThePartFile)
{
    ArtifactJob j = job("/slow/a-av1-adapter.gguf"); // 200 kB/s: 15 s for the file
    auto pending = std::async(std::launch::async, [&] { return download_artifact(j); });
    // The first progress event shows that the transfer is under way. A cancel set before that
    // could be seen before the body and would test another path.
    ASSERT_TRUE(events_.wait_for([](const std::string& name, const nlohmann::json&) { return name == "download-progress"; }));
    {
        // The flag is changed under its lock because the download runs on another thread.
        std::lock_guard guard(cancel_.lock);
        cancel_.requested = true;
    }
    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Download cancelled");
    // A cancel removes the part file, unlike the oversized download above, which leaves it.
    EXPECT_FALSE(fs::exists(j.part_path));
    EXPECT_FALSE(fs::exists(j.final_path));
}

} // namespace
} // namespace corvane::downloads
