// The digest check before a downloaded file takes its place.
#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/log_capture.h"
#include "downloads/tests/loopback_servers.h"
#include "downloads/verify_publish.h"

namespace corvane::downloads {
namespace {

namespace fs = std::filesystem;

TEST(VerifyAndPublish, RenamesAMatchingFileOverTheOldOne)
{
    auto folder = testing::scratch_folder("publish");
    // 3 MiB plus 17 bytes is 3145745, an odd length, so hashing in even-sized blocks has to end on
    // a short read.
    testing::write_generated_file(folder / "m.gguf.part", 3 * 1024 * 1024 + 17, 7);
    // The target already exists, so publishing has to replace it; the digest taken of m.gguf at
    // the end shows the new content won.
    std::ofstream(folder / "m.gguf") << "old model";
    std::string digest = testing::sha256_of(folder / "m.gguf.part");
    ASSERT_EQ(sha256_file_hex(folder / "m.gguf.part"), digest);
    ASSERT_TRUE(verify_and_publish(folder / "m.gguf.part", folder / "m.gguf", digest));
    EXPECT_FALSE(fs::exists(folder / "m.gguf.part"));
    EXPECT_EQ(testing::sha256_of(folder / "m.gguf"), digest);
    fs::remove_all(folder);
}

TEST(VerifyAndPublish, AMismatchRemovesThePartFileAndNamesOnlyTheFile)
{
    testing::LogCapture log;
    auto folder = testing::scratch_folder("mismatch");
    testing::write_generated_file(folder / "m.gguf.part", 4096, 9);
    // Taken before the loop because each failed publish deletes the part file. It stays valid as
    // the expected "got" value only while every rewrite uses the same size and seed, 4096 and 9.
    std::string actual = testing::sha256_of(folder / "m.gguf.part");
    std::string upper = actual;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The right digest in capitals is still a mismatch: digests are compared byte for byte.
    for (const std::string& expected : {std::string(64, '0'), upper}) {
        // The previous round removed the part file, so it has to be made again before the next
        // expected digest is tried.
        testing::write_generated_file(folder / "m.gguf.part", 4096, 9);
        auto published = verify_and_publish(folder / "m.gguf.part", folder / "m.gguf", expected);
        ASSERT_FALSE(published);
        // The returned error carries the bare file name, while the log line checked after the loop
        // carries the full path.
        EXPECT_EQ(published.error(), "Integrity check failed for m.gguf: expected SHA-256 " + expected + ", got " + actual);
        EXPECT_FALSE(fs::exists(folder / "m.gguf.part"));
        EXPECT_FALSE(fs::exists(folder / "m.gguf"));
    }
    EXPECT_NE(log.text().find("[model download] integrity check failed for " + (folder / "m.gguf").string()),
              std::string::npos);
    auto missing = sha256_file_hex(folder / "absent");
    ASSERT_FALSE(missing);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and leaves the rest of the message unchecked.
    EXPECT_EQ(missing.error().rfind("Failed to open file for integrity check: ", 0), 0u);
    fs::remove_all(folder);
}

TEST(DownloadFailureTexts, StatusesAndUserWords)
{
    // 204 shows that success is not limited to 200, and 199 probes the value just below the 2xx
    // range.
    EXPECT_TRUE(check_download_status(204));
    EXPECT_EQ(check_download_status(404).error(), "Download failed: HTTP 404");
    EXPECT_EQ(check_download_status(199).error(), "Download failed: HTTP 199");
    // Two different wordings of a full disk map to the same text, the first even behind a chunk
    // prefix. A stall and an empty message both fall through to the generic text.
    EXPECT_EQ(model_download_failure_text("Write error in chunk 2: pwrite failed: No space left on device"), kDiskFullText);
    EXPECT_EQ(model_download_failure_text("There is not enough space on the disk."), kDiskFullText);
    EXPECT_EQ(model_download_failure_text("Chunk 1 stalled: no data for 30s"), kGenericFailureText);
    EXPECT_EQ(model_download_failure_text(""), kGenericFailureText);
}

} // namespace
} // namespace corvane::downloads
