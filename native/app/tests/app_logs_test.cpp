// The log and system commands, called through the production dispatcher
// against a log folder in a fresh home.
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/app_logs.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "config/system_info.h"
#include "app/tests/fresh_home.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"

namespace corvane::app {
namespace {

using commands::CallOutcome;
using commands::Json;

// Each test gets its own home, registry and context, so a log written by one is not seen by the
// next.
class LogCommandsTest : public ::testing::Test {
protected:
    // Sends a command without arguments through the dispatcher. The expectation covers only that
    // the name is known; whether the command succeeded is in the returned outcome's ok.
    CallOutcome call(const char* name)
    {
        testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({states_, events_, context_}, recorder.call(name)));
        return recorder.only();
    }

    std::filesystem::path log_file() const
    {
        return home_.state_home() / "com.corvane.app" / "Corvane.log";
    }

    // Replaces the whole file. Binary mode and an explicit length keep the bytes exactly as given,
    // which the tests of window size and broken characters depend on.
    void write_log(std::string_view bytes) const
    {
        std::filesystem::create_directories(log_file().parent_path());
        std::ofstream out(log_file(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    testing::FreshHome home_;
    StateRegistry states_;
    NullEventSink events_;
    AppContext context_;
};

// A header has to start at the first character and consist of four adjacent fields. A field runs
// to the next closing bracket, so "[[a]" counts as one, and a fifth field is cut off.
TEST(LogLineHeader, KeepsOnlyFourBracketedFieldsBackToBack)
{
    struct Row {
        std::string_view line;
        std::optional<std::string_view> header;
    } rows[] = {
        {"[a][b][c][d] word", "[a][b][c][d]"},
        {"[a] [b][c][d] word", std::nullopt},
        {"[a][b][c] word", std::nullopt},
        {"[a][b][c]", std::nullopt},
        {"x[a][b][c][d] word", std::nullopt},
        {"[[a][b][c][d] word", "[[a][b][c][d]"},
        {"[a][b][c][d]", "[a][b][c][d]"},
        {"[][][][] message", "[][][][]"},
        {"[a][b]x[c][d]", std::nullopt},
        {"[2026-12-16][19:08:00][corvane_lib::startup][INFO] Ada Lovelace opened",
         "[2026-12-16][19:08:00][corvane_lib::startup][INFO]"},
        {"[a][b][c][d][e] more fields", "[a][b][c][d]"},
        {"", std::nullopt},
        {"[unclosed", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(app_logs::log_line_header(row.line), row.header);
    }
}

// Message text must not reach the reply, here the people's names. The input also covers a CRLF
// ending, a continuation line that is left out and a last line without a newline; the headers are
// joined by newlines with none at the end.
TEST_F(LogCommandsTest, RecentLogsCarryOnlyTheHeaders)
{
    write_log("[2026-01-02][03:04:05][corvane_lib::db][INFO] student Ada Lovelace saved\r\n"
              "continuation line of a message\n"
              "[2026-01-02][03:04:06][corvane_lib::ble_bridge][WARN] peer Grace Hopper\n"
              "[2026-01-02][03:04:07][x][ERROR]");
    CallOutcome outcome = call("read_recent_logs");
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, "[2026-01-02][03:04:05][corvane_lib::db][INFO]\n"
                             "[2026-01-02][03:04:06][corvane_lib::ble_bridge][WARN]\n"
                             "[2026-01-02][03:04:07][x][ERROR]");
}

TEST_F(LogCommandsTest, RecentLogsReadTheLastSixtyFourKibibytes)
{
    // A header line at the very start, then filler lines without headers.
    const std::string first = "[a][b][c][d] first\n";
    // Builds a text of exactly the given size: filling stops one byte short and the final newline
    // completes it. A newline at every 80th byte keeps the filler in short lines of "x", none of
    // which can pass for a header.
    auto file_of = [&](std::size_t size) {
        std::string text = first;
        while (text.size() < size - 1) text += text.size() % 80 == 79 ? '\n' : 'x';
        text += '\n';
        return text;
    };
    // 65,536 bytes is 64 KiB, so the two rows lie on either side of the limit.
    struct Row {
        std::size_t size;
        Json reply;
    } rows[] = {
        {65'536, "[a][b][c][d]"}, // read whole, from the start
        {65'537, ""},             // the window starts one byte in: "a][b]..." has no header
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        const std::string text = file_of(row.size);
        // Guards the test itself: a file one byte off would check the wrong side of the limit.
        ASSERT_EQ(text.size(), row.size);
        write_log(text);
        CallOutcome outcome = call("read_recent_logs");
        ASSERT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.value, row.reply);
    }
}

TEST_F(LogCommandsTest, RecentLogsSurviveAWindowStartingInsideACharacter)
{
    // "é" is two bytes; the window begins on its second byte.
    std::string window = "\xA9[a][b][c][d] tail\n";
    // Padding the window to exactly 65,536 bytes puts the \xC3 and the line before it just outside
    // what is read.
    window.resize(65'536, '\n');
    write_log("[z][z][z][z] dropped\n\xC3" + window);
    CallOutcome outcome = call("read_recent_logs");
    ASSERT_TRUE(outcome.ok);
    // The stray byte becomes a replacement character in front of "[a]", so the line no longer
    // starts with a bracket and yields no header.
    EXPECT_EQ(outcome.value, "");
    EXPECT_EQ(app_logs::utf8_lossy("\xA9[a]"), "\xEF\xBF\xBD[a]");
}

// A missing log is a normal state, not an error. The metadata tells the two cases apart: null for
// a missing file, 0 bytes for an empty one.
TEST_F(LogCommandsTest, EmptyOrMissingLogFile)
{
    CallOutcome missing = call("read_recent_logs");
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.value, "");
    EXPECT_EQ(call("log_file_meta").value, (Json{{"size_bytes", nullptr}, {"mtime_secs", nullptr}}));

    write_log("");
    EXPECT_EQ(call("read_recent_logs").value, "");
    CallOutcome meta = call("log_file_meta");
    ASSERT_TRUE(meta.ok);
    EXPECT_EQ(meta.value["size_bytes"], 0);
    EXPECT_TRUE(meta.value["mtime_secs"].is_number_unsigned());
}

// The size is 5 for "12345" in each row. Time 0 is a valid answer and must stay distinct from
// null, which stands for a time that an unsigned number cannot express, such as -86,400, one day
// before 1970.
TEST_F(LogCommandsTest, MetaReportsSizeAndModificationTime)
{
    write_log("12345");
    struct Row {
        std::int64_t mtime;
        Json expected;
    } rows[] = {
        {1'700'000'000, 1'700'000'000},
        {0, 0},
        {-86'400, nullptr}, // before 1970
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mtime);
        const struct timespec times[2] = {{row.mtime, 0}, {row.mtime, 0}};
        // Sets access and modification time together with zero nanoseconds, so the expected
        // seconds are exact.
        ASSERT_EQ(::utimensat(AT_FDCWD, log_file().c_str(), times, 0), 0);
        CallOutcome meta = call("log_file_meta");
        ASSERT_TRUE(meta.ok);
        EXPECT_EQ(meta.value, (Json{{"size_bytes", 5}, {"mtime_secs", row.expected}}));
    }
}

// The folder is looked up anew on each call, so changing the environment between calls changes the
// answer.
TEST_F(LogCommandsTest, PathFollowsTheStateHome)
{
    EXPECT_EQ(call("log_file_path").value, log_file().string());

    ::unsetenv("XDG_STATE_HOME");
    // Without the variable, the path falls back to .local/state under the home folder.
    EXPECT_EQ(call("log_file_path").value, (home_.root() / ".local/state/com.corvane.app/Corvane.log").string());

    ::setenv("XDG_STATE_HOME", "relative/state", 1); // not absolute: ignored
    EXPECT_EQ(call("log_file_path").value, (home_.root() / ".local/state/com.corvane.app/Corvane.log").string());
}

TEST_F(LogCommandsTest, NoHomeFolderMeansNoLogFolder)
{
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    // get_system_info is not in the list because it does not resolve the log path.
    for (const char* name : {"read_recent_logs", "log_file_path", "log_file_meta"}) {
        SCOPED_TRACE(name);
        CallOutcome outcome = call(name);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.value, "could not resolve log dir: unknown path");
    }
}

// On Linux a folder can be opened for reading, and only the read itself fails, with EISDIR, number
// 21. This reaches the read error without relying on permissions, which would not stop a test run
// as root.
TEST_F(LogCommandsTest, UnreadableLogFileIsReported)
{
    // A folder where the file should be: it exists and opens, but cannot be read.
    std::filesystem::create_directories(log_file());
    CallOutcome outcome = call("read_recent_logs");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, "read failed: Is a directory (os error 21)");
}

// The version is written out here, so it has to be changed along with the application's version.
TEST_F(LogCommandsTest, SystemInfoDescribesThisBuild)
{
    CallOutcome outcome = call("get_system_info");
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value["appVersion"], "1.0.4");
    EXPECT_EQ(outcome.value["os"], "linux");
    EXPECT_TRUE(outcome.value["osVersion"].get<std::string>().starts_with("Linux "));
#if defined(__x86_64__)
    EXPECT_EQ(outcome.value["arch"], "x86_64");
#elif defined(__aarch64__)
    EXPECT_EQ(outcome.value["arch"], "aarch64");
#endif
    // An exact count makes a newly added field fail the test until it is covered here.
    EXPECT_EQ(outcome.value.size(), 4u);
}

// The pre-release part follows a hyphen and the build part a plus sign; an empty part drops its
// separator too, so {1, 0, 4} is just "1.0.4".
TEST(AppVersion, IsWrittenAsMajorMinorPatchWithItsParts)
{
    struct Row {
        config::SemanticVersion version;
        std::string_view text;
    } rows[] = {
        {{1, 0, 4, "", ""}, "1.0.4"},
        {{1, 1, 0, "beta.2", ""}, "1.1.0-beta.2"},
        {{2, 0, 0, "", "abc"}, "2.0.0+abc"},
        {{0, 9, 12, "rc.1", "build.5"}, "0.9.12-rc.1+build.5"},
    };
    for (const auto& row : rows) EXPECT_EQ(format_version(row.version), row.text);
}

// VERSION_ID serves when VERSION is absent, as with Fedora 40. A missing value leaves its place
// empty but keeps the spaces, so empty input gives "Linux" and two spaces. Single quotes, double
// quotes, escaped quotes and CRLF endings are all removed from the values.
TEST(LinuxOsVersion, ReadsNameAndVersionFromOsRelease)
{
    struct Row {
        std::string_view os_release;
        std::string_view expected;
    } rows[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
         "VERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n",
         "Linux Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION_ID=40\n", "Linux Fedora 40"},
        {"NAME='Arch Linux'\n", "Linux Arch Linux "},
        {"", "Linux  "},
        {"NAME=\"Say \\\"hi\\\"\"\r\nVERSION=\"1\"\r\n", "Linux Say \"hi\" 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.os_release);
        EXPECT_EQ(linux_os_version(row.os_release), row.expected);
    }
}

} // namespace
} // namespace corvane::app
