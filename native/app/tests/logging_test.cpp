// The log facility with the product's configuration, writing real files in a
// fresh state folder.
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "base/log.h"
#include "base/log_setup.h"
#include "app/startup.h"
#include "app/tests/fresh_home.h"

namespace corvane::log {
namespace {

// A file that cannot be opened yields an empty text, the same as an empty file, so a test for
// absent text also passes when the file is missing.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Directory order is unspecified, so the names are sorted. The rotation test relies on this order
// also being the order of age.
std::vector<std::string> dated_files(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name != "Corvane.log") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class LoggingTest : public ::testing::Test {
protected:
    // The capture starts before the logging does, so output written during the start is checked
    // too.
    void SetUp() override
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        app::LoggingStart started = app::start_logging(context_);
        ASSERT_TRUE(started.ok) << started.error;
    }
    void TearDown() override
    {
        // Stopped before the captured output is read, so anything written while stopping is
        // included.
        stop();
        // One destination only: nothing may have reached the terminal.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }

    std::filesystem::path folder() const { return home_.state_home() / "com.corvane.app"; }
    // Read while logging is still running. The tests therefore depend on a line being in the file
    // by the time the logging call returns.
    std::string current() const { return read_file(folder() / "Corvane.log"); }

    // Created before SetUp starts the logging and removed after TearDown has stopped it, so the
    // log folder exists for the whole time between.
    testing::FreshHome home_;
    app::AppContext context_;
};


TEST_F(LoggingTest, WritesOneLinePerRecordWithItsUtcHeader)
{
    info("corvane_lib::startup", "opened {} databases", 2);
    Target{"corvane_lib::snapshots"}.warn("[snapshots] tick failed: {}", "disk full");
    error("corvane_lib", "[panic] {} at {}", "boom", "src/x.cpp:3");

    const std::string text = current();
    // Groups: 1 date, 2 time, 3 target, 4 level, 5 message. The target may be anything without a
    // closing bracket, and the message takes the rest of the line, including brackets of its own
    // such as [snapshots].
    const std::regex line(R"(\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[([^\]]*)\]\[([A-Z]+)\] (.*))");
    std::istringstream lines(text);
    std::vector<std::smatch> matches;
    std::vector<std::string> stored;
    for (std::string l; std::getline(lines, l);) stored.push_back(l);
    // Three records must give exactly three lines; the rows below are compared by position.
    ASSERT_EQ(stored.size(), 3u) << text;
    struct Row {
        const char* target;
        const char* level;
        const char* message;
    } rows[] = {
        {"corvane_lib::startup", "INFO", "opened 2 databases"},
        {"corvane_lib::snapshots", "WARN", "[snapshots] tick failed: disk full"},
        {"corvane_lib", "ERROR", "[panic] boom at src/x.cpp:3"},
    };
    for (std::size_t i = 0; i < stored.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(stored[i], m, line)) << stored[i];
        EXPECT_EQ(m[3], rows[i].target);
        EXPECT_EQ(m[4], rows[i].level);
        EXPECT_EQ(m[5], rows[i].message);
    }

    // The date and time are UTC.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(stored[0], m, line));
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Ten characters for the date and one for the terminator.
    char today[11];
    std::strftime(today, sizeof today, "%Y-%m-%d", &utc);
    const int hour = std::stoi(m[2].str().substr(0, 2));
    // The clock is read after the record was written, so midnight may lie between the two. A
    // record from hour 23 is therefore allowed to carry the previous date.
    EXPECT_TRUE(m[1] == today || hour == 23) << m[1];
    // One change of hour is tolerated as well: written at 23 and checked at 0 gives (23 + 1) % 24
    // = 0.
    EXPECT_TRUE(hour == utc.tm_hour || (hour + 1) % 24 == utc.tm_hour) << m[2];
}

// The network modules keep only warnings and errors, while other targets keep Info and drop Debug
// and Trace. A rule covers the module and what lies below it after "::", so http_client::pool is
// limited and http_clientele is not.
TEST_F(LoggingTest, LevelsFollowTheTarget)
{
    struct Row {
        const char* target;
        Level level;
        bool kept;
    } rows[] = {
        {"corvane_lib::startup", Level::Info, true},
        {"corvane_lib::startup", Level::Debug, false},
        {"corvane_lib::startup", Level::Trace, false},
        {"http_client", Level::Info, false},
        {"http_client", Level::Warn, true},
        {"http_client::pool", Level::Info, false},
        {"http_engine", Level::Info, false},
        {"tls", Level::Info, false},
        {"tls_async", Level::Info, false},
        {"websocket", Level::Info, false},
        {"websocket", Level::Error, true},
        {"http_clientele", Level::Info, true}, // not a module below http_client
        {"corvane_lib::ble_bridge", Level::Info, true},
        {"corvane_lib::ble_bridge::supervisor", Level::Info, true},
        {"corvane_lib::ble_bridge", Level::Debug, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.target) + " " + std::string(level_name(row.level)));
        // Target and level together are unique among the rows, so a line kept for one row cannot
        // satisfy the search of another.
        const std::string marker = fmt::format("marker-{}-{}", row.target, level_name(row.level));
        write(row.target, row.level, marker);
        EXPECT_EQ(current().find(marker) != std::string::npos, row.kept);
        // enabled() has to agree with what write() really does, or a caller that asks first would
        // skip a line that should be kept.
        EXPECT_EQ(enabled(row.target, row.level), row.kept);
    }
}

TEST_F(LoggingTest, RotationKeepsTheCurrentFileAndFiveDatedOnes)
{
    // Each generation gets its own marker. A line is a little over 64 KiB,
    // so 80 of them take a file past 5 MiB and the next line rotates it.
    const std::string filler(64 * 1024, 'x');
    // Generations 0 to 6: the last one stays in the current file and six are rotated out. Only
    // five dated files are kept, so generation 0 is deleted.
    constexpr int kGenerations = 7; // six rotations
    for (int generation = 0; generation < kGenerations; ++generation) {
        for (int i = 0; i < 80; ++i) info("corvane_lib::test", "g{} {}", generation, filler);
    }
    const auto dated = dated_files(folder());
    ASSERT_EQ(dated.size(), 5u);
    for (const auto& name : dated) EXPECT_TRUE(std::regex_match(name, std::regex(R"(Corvane_[0-9_-]+\.log)"))) << name;

    // The oldest generations went first; the newest five dated files hold
    // generations 1 to 5, in the order of their names.
    for (std::size_t i = 0; i < dated.size(); ++i) {
        const std::string text = read_file(folder() / dated[i]);
        // The oldest remaining file has index 0 and holds g1. The bracket before and the space
        // after tie the match to the start of a message.
        EXPECT_NE(text.find(fmt::format("] g{} ", i + 1)), std::string::npos) << dated[i];
        // A file is rotated only once it has passed 5 MiB, so each dated one is larger than that.
        EXPECT_GT(text.size(), 5'242'880u);
    }
    // The first g6 line triggered the rotation and went into the new file, so no g5 line is left
    // here.
    EXPECT_NE(current().find("] g6 "), std::string::npos);
    EXPECT_EQ(current().find("] g5 "), std::string::npos);
}

TEST_F(LoggingTest, StoppedLoggingDropsLines)
{
    // TearDown stops the logging again, so a second stop has to be harmless.
    stop();
    EXPECT_FALSE(active());
    info("corvane_lib::startup", "after stop");
    EXPECT_EQ(current().find("after stop"), std::string::npos);
}

TEST(LoggingStartTest, FailsWithoutAHomeFolder)
{
    // These tests do not use the fixture, whose SetUp insists on a successful start. FreshHome
    // also puts back the variables unset below. Both have to go, because either one could still
    // lead to a state folder.
    testing::FreshHome home;
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    app::AppContext context;
    app::LoggingStart started = app::start_logging(context);
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.error, "could not resolve log dir: unknown path");
    // A failed start must leave the facility off, not half running.
    EXPECT_FALSE(active());
}

TEST(LoggingStartTest, FailsWhenTheLogFolderCannotBeMade)
{
    testing::FreshHome home;
    // A file where the state folder should be.
    std::ofstream(home.root() / "blocked") << "x";
    ::setenv("XDG_STATE_HOME", (home.root() / "blocked").c_str(), 1);
    app::AppContext context;
    // XDG_STATE_HOME names a regular file, so no folder can be created below it.
    app::LoggingStart started = app::start_logging(context);
    EXPECT_FALSE(started.ok);
    EXPECT_TRUE(started.error.starts_with("could not create log dir ")) << started.error;
}

// Log lines can carry student names: the log folder is the owner's alone, and
// a folder an older build left open is closed on the next start.
TEST(LoggingStartTest, TheLogFolderIsPrivate)
{
    testing::FreshHome home;
    const auto folder = home.state_home() / "com.corvane.app";
    auto mode = [](const std::filesystem::path& p) {
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Keeps the permission bits with setuid, setgid and sticky, and drops the file type, so
        // the result compares directly with values such as 0700.
        return st.st_mode & 07777;
    };
    {
        app::AppContext context;
        ASSERT_TRUE(app::start_logging(context).ok);
        // Stopped so that the next start has to open the folder again and correct the modes
        // loosened below.
        stop();
    }
    EXPECT_EQ(mode(folder), 0700u);

    ::chmod(folder.c_str(), 0755);
    // A log file from an earlier run with open permissions: the next start must tighten files
    // already there as well as the folder.
    std::ofstream(folder / "Corvane.2026-01-01.log") << "[old] student name\n";
    ::chmod((folder / "Corvane.2026-01-01.log").c_str(), 0644);
    {
        app::AppContext context;
        ASSERT_TRUE(app::start_logging(context).ok);
        stop();
    }
    EXPECT_EQ(mode(folder), 0700u);
    // Readable and writable by the owner alone. The folder's 0700 adds the execute bit, without
    // which the owner could not enter it.
    EXPECT_EQ(mode(folder / "Corvane.2026-01-01.log"), 0600u);
    EXPECT_EQ(mode(folder / "Corvane.log"), 0600u);
}

} // namespace
} // namespace corvane::log
