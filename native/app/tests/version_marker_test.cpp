// The version marker: semantic-version order, the accepted record forms, and
// what a start does with a missing, older, equal, newer or unreadable marker.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/version_marker.h"
#include "db/tests/db_test_support.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using db::testing::read_file;
using db::testing::write_file;

// Comparing each entry with the next covers the full order. Numeric parts compare as numbers, so
// beta.2 comes before beta.11, though as text "11" would sort first. A pre-release comes before
// its release, and a build suffix comes after the same version without one.
TEST(SemanticVersion, OrdersByPrecedenceWithBuildLast)
{
    const char* ascending[] = {"1.0.3",           "1.0.4-alpha",   "1.0.4-alpha.1", "1.0.4-alpha.beta", "1.0.4-beta",
                               "1.0.4-beta.2",    "1.0.4-beta.11", "1.0.4-rc.1",    "1.0.4",            "1.0.4+build.1",
                               "1.0.4+build.2",   "1.0.5",         "1.1.0",         "2.0.0",            "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto lower = SemanticVersion::parse(ascending[i]);
        auto higher = SemanticVersion::parse(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
        EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
        // Parsing must lose nothing: the version prints back exactly as it was written, including
        // its pre-release and build parts.
        EXPECT_EQ(lower->display(), ascending[i]);
    }
    // Among the refused forms are leading zeros ("01.0.4" and "1.0.4-01"), an empty part after "-"
    // or "+", and a "v" in front.
    for (const char* bad : {"1.0", "1.0.4.1", "01.0.4", "1.0.4-", "1.0.4-01", "1.0.x", "", "v1.0.4", "1.0.4+"})
        EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
}

TEST(VersionMarker, AcceptsTheObjectAndOneElementArrayForms)
{
    // Extra white space and unknown keys are allowed, so a record with more fields than `version`
    // can still be read.
    const std::pair<const char*, const char*> accepted[] = {{R"({"version":"1.0.4"})", "1.0.4"},
                                                            {" {\"version\" : \"1.0.4\", \"other\": 3}\n", "1.0.4"},
                                                            {R"(["1.0.3"])", "1.0.3"}};
    for (const auto& [text, version] : accepted) {
        auto parsed = parse_version_marker(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->display(), version);
    }
    // A repeated `version` key is refused, not settled by taking one of the two, since they may
    // disagree. Text after the object and a second array element are refused for the same
    // strictness.
    for (const char* bad : {R"({"version":"1.0.4","version":"1.0.5"})", R"({"other":"1.0.4"})", R"({"version":104})",
                            R"({"version":"1.0.4"} x)", R"(["1.0.4","1.0.5"])", R"({"version":"one"})", "not json", ""})
        EXPECT_FALSE(parse_version_marker(bad)) << bad;
}

class VersionMarkerCheck : public ::testing::Test {
protected:
    fs::path marker() const { return folder_.path() / "last-opened-by.json"; }
    db::testing::TempFolder folder_;
};

TEST_F(VersionMarkerCheck, FirstStartWritesThisVersion)
{
    // An empty result means that the start may go on; a value is the failure to show.
    EXPECT_FALSE(check_version_marker(folder_.path(), "1.0.4"));
    EXPECT_EQ(read_file(marker()), R"({"version":"1.0.4"})");
}

// 1.0.4-beta.1 counts as older than 1.0.4, so moving from a pre-release to its release is an
// ordinary upgrade.
TEST_F(VersionMarkerCheck, OlderAndPreReleaseMarkersAreRewritten)
{
    for (const char* older : {R"({"version":"1.0.3"})", R"({"version":"1.0.4-beta.1"})"}) {
        write_file(marker(), older);
        EXPECT_FALSE(check_version_marker(folder_.path(), "1.0.4")) << older;
        EXPECT_EQ(read_file(marker()), R"({"version":"1.0.4"})");
    }
}

TEST_F(VersionMarkerCheck, SameVersionIsNotWrittenAgain)
{
    // The spaces and the line break differ from the compact form that the check writes itself, so
    // a rewrite would show up even though the version is the same.
    const std::string spaced = "{ \"version\": \"1.0.4\" }\n";
    write_file(marker(), spaced);
    EXPECT_FALSE(check_version_marker(folder_.path(), "1.0.4"));
    EXPECT_EQ(read_file(marker()), spaced);
}

TEST_F(VersionMarkerCheck, NewerMarkerIsRefusedAndKept)
{
    write_file(marker(), R"({"version":"1.0.5"})");
    auto refused = check_version_marker(folder_.path(), "1.0.4");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, StartupFailureKind::NewerData);
    EXPECT_EQ(refused->last_version, "1.0.5");
    EXPECT_EQ(refused->this_version, "1.0.4");
    // The refused start must leave the newer version in place. If it wrote its own, the next start
    // of the old program would find an equal marker and be let in.
    EXPECT_EQ(read_file(marker()), R"({"version":"1.0.5"})");
}

TEST_F(VersionMarkerCheck, InvalidOrUnreadableMarkerIsVersionMarker)
{
    write_file(marker(), "garbage");
    auto invalid = check_version_marker(folder_.path(), "1.0.4");
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->kind, StartupFailureKind::VersionMarker);
    // Bad content gives the path and a fixed phrase, while a failed read, checked below, gives the
    // path, a colon and then the reason.
    EXPECT_EQ(invalid->detail, marker().string() + " is not a version record");
    EXPECT_EQ(read_file(marker()), "garbage");

    // A folder in the marker's place cannot be read as a file.
    fs::remove(marker());
    // The file has to be removed first, because a directory cannot be created over it.
    fs::create_directory(marker());
    auto unreadable = check_version_marker(folder_.path(), "1.0.4");
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->kind, StartupFailureKind::VersionMarker);
    EXPECT_TRUE(unreadable->detail.starts_with(marker().string() + ": ")) << unreadable->detail;
    EXPECT_TRUE(fs::is_directory(marker()));
}

} // namespace
} // namespace corvane::app
