// The resume record: what is written reads back, and anything that is not
// exactly a manifest reads as none, so the download starts afresh.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "downloads/part_manifest.h"
#include "downloads/tests/loopback_servers.h"

namespace corvane::downloads {
namespace {

TEST(PartManifest, WritesTheCompactFormAndReadsItBack)
{
    auto folder = testing::scratch_folder("manifest");
    auto path = folder / "m.gguf.part.json";
    // The total is above 2147483647, the largest signed 32-bit value, so a writer or reader that
    // narrowed it to int would fail the comparisons below.
    PartManifest fresh{3013027808ull, {0, 0, 0, 0, 0, 0}};
    ASSERT_TRUE(write_part_manifest(path, fresh));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The match is on the whole file: total_bytes comes first, there are no spaces, and no newline
    // follows the closing brace.
    EXPECT_EQ(text, R"({"total_bytes":3013027808,"written":[0,0,0,0,0,0]})");
    EXPECT_EQ(read_part_manifest(path), fresh);
    EXPECT_FALSE(std::filesystem::exists(folder / "m.gguf.part.json.tmp"));
    // A path with no file reads as no manifest, the same result as unusable text gives.
    EXPECT_FALSE(read_part_manifest(folder / "absent.json"));
    std::filesystem::remove_all(folder);
}

TEST(PartManifest, ReadsOnlyWhatIsExactlyAManifest)
{
    struct Case {
        const char* text;
        std::optional<PartManifest> expected;
    };
    // The first three cases parse: key order is free, unknown keys are skipped, and a bare array
    // is taken by position as total, then counts. The others yield nothing: a repeated key, a
    // negative or fractional count, a missing field, a quoted number, text after the closing
    // brace, an array of three elements, and empty input.
    const Case cases[] = {
        {R"({"written":[1,2],"total_bytes":10})", PartManifest{10, {1, 2}}},
        {R"({"total_bytes":10,"written":[1,2],"extra":true})", PartManifest{10, {1, 2}}},
        {R"([10,[1,2]])", PartManifest{10, {1, 2}}},
        {R"({"total_bytes":10,"written":[1,2],"written":[3,4]})", std::nullopt},
        {R"({"total_bytes":10,"written":[-1,2]})", std::nullopt},
        {R"({"total_bytes":10,"written":[1.5,2]})", std::nullopt},
        {R"({"total_bytes":10})", std::nullopt},
        {R"({"total_bytes":"10","written":[]})", std::nullopt},
        {R"({"total_bytes":10,"written":[1]} x)", std::nullopt},
        {R"([10,[1],3])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_part_manifest(c.text), c.expected) << c.text;
}

TEST(WriteCheckpoint, RecordsTheCountsTakenBeforeTheSync)
{
    auto folder = testing::scratch_folder("checkpoint");
    auto part = folder / "m.gguf.part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Slot 1 is never stored to, so its initial zero must come back as the middle count in {5, 0,
    // 7}.
    std::vector<std::atomic<std::uint64_t>> written(3);
    written[0] = 5;
    written[2] = 7;
    // Nothing was written through fd, so the recorded 5 and 7 can only come from the counters, not
    // from the size of the part file.
    ASSERT_TRUE(write_checkpoint(fd, folder / "m.gguf.part.json", 100, written));
    EXPECT_EQ(read_part_manifest(folder / "m.gguf.part.json"), (PartManifest{100, {5, 0, 7}}));
    ::close(fd);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace corvane::downloads
