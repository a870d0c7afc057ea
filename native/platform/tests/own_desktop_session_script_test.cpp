// The desktop tests run side by side, each through the project's script
// scripts/with-own-desktop-session.sh: whatever session the caller has, the
// command gets an X display, a session bus with a keyring daemon and a home of
// its own, none shared with a session started beside it, and all of it goes
// when the command ends. The X server that scripts/with-desktop-session.sh
// starts ends with the script however the script ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "db/tests/db_test_support.h"
#include "platform/tests/command_output.h"

namespace corvane::platform::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOwnSession = CORVANE_SOURCE_DIR "/scripts/with-own-desktop-session.sh";
constexpr const char* kSession = CORVANE_SOURCE_DIR "/scripts/with-desktop-session.sh";

// What the command inside the session reports about it, as name=value lines.
constexpr const char* kReport = R"(
echo "display=$DISPLAY"
xdpyinfo >/dev/null 2>&1 && echo "x=answers"
echo "bus=$DBUS_SESSION_BUS_ADDRESS"
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && echo "keyring=on the bus"
echo "home=$HOME"
echo "data=$XDG_DATA_HOME"
echo "config=$XDG_CONFIG_HOME"
echo "state=$XDG_STATE_HOME"
echo "cache=$XDG_CACHE_HOME"
[ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] && echo "keyring_file=in the home"
echo "keyring_data_home=${CORVANE_KEYRING_DATA_HOME-unset}"
)";

std::map<std::string, std::string> parse(const std::string& out)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find('=');
        if (at != std::string::npos) values[line.substr(0, at)] = line.substr(at + 1);
    }
    return values;
}

std::size_t left_in(const fs::path& tmp, std::string_view prefix)
{
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(tmp)) n += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
    return n;
}

struct Caller {
    const char* name;
    const char* environment; // the caller's session, set for the script
};

class OwnDesktopSession : public ::testing::TestWithParam<Caller> {};

TEST_P(OwnDesktopSession, GivesTheCommandADisplayABusAKeyringAndAHomeOfItsOwn)
{
    db::testing::TempFolder folder;
    const fs::path tmp = folder / "tmp";
    fs::create_directories(tmp);
    std::ofstream(folder / "report.sh") << kReport;
    const std::string command = std::string("env ") + GetParam().environment + " TMPDIR='" + tmp.string() + "' '" + kOwnSession +
                                "' sh '" + (folder / "report.sh").string() + "' 2>/dev/null";
    const auto seen = parse(command_output(command));

    EXPECT_EQ(seen.count("display") ? seen.at("display").substr(0, 1) : "", ":");
    EXPECT_NE(seen.count("display") ? seen.at("display") : "", ":98");
    EXPECT_EQ(seen.count("x") ? seen.at("x") : "", "answers");
    EXPECT_FALSE(seen.count("bus") == 0 || seen.at("bus").empty() || seen.at("bus").find("/nonexistent") != std::string::npos)
        << (seen.count("bus") ? seen.at("bus") : "");
    EXPECT_EQ(seen.count("keyring") ? seen.at("keyring") : "", "on the bus");
    const std::string home = seen.count("home") ? seen.at("home") : "";
    EXPECT_TRUE(home.starts_with((tmp / "corvane-session-").string())) << home;
    EXPECT_EQ(seen.count("data") ? seen.at("data") : "", home + "/data");
    EXPECT_EQ(seen.count("config") ? seen.at("config") : "", home + "/config");
    EXPECT_EQ(seen.count("state") ? seen.at("state") : "", home + "/state");
    EXPECT_EQ(seen.count("cache") ? seen.at("cache") : "", home + "/cache");
    EXPECT_EQ(seen.count("keyring_file") ? seen.at("keyring_file") : "", "in the home");
    EXPECT_EQ(seen.count("keyring_data_home") ? seen.at("keyring_data_home") : "", "unset");
    // The home and the X server's folder go with the command.
    EXPECT_EQ(left_in(tmp, "corvane-session-"), 0u);
    EXPECT_EQ(left_in(tmp, "corvane-x-"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Callers, OwnDesktopSession,
    ::testing::Values(
        Caller{"without_a_session", "-u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u CORVANE_IN_SESSION"},
        // The session of ./test.sh, or a developer's desktop: a display, a bus
        // and a keyring folder that the command must not use.
        Caller{"inside_another_session",
               "DISPLAY=:98 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent CORVANE_IN_SESSION=1 "
               "CORVANE_OWN_SESSION_BUS=1 CORVANE_KEYRING_STARTED=1 CORVANE_KEYRING_DATA_HOME=/nonexistent "
               "HOME=/nonexistent/home XDG_DATA_HOME=/nonexistent/data"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Exit {
    const char* name;
    const char* command;
    const char* expected; // what the caller sees: "status N"
};

class OwnDesktopSessionExit : public ::testing::TestWithParam<Exit> {};

TEST_P(OwnDesktopSessionExit, EndsWithTheCommandsStatus)
{
    db::testing::TempFolder folder;
    const std::string command = std::string("env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u CORVANE_IN_SESSION TMPDIR='") +
                                folder.path().string() + "' '" + kOwnSession + "' " + GetParam().command +
                                " >/dev/null 2>&1; echo \"status $?\"";
    EXPECT_EQ(command_output(command), std::string(GetParam().expected) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Statuses, OwnDesktopSessionExit,
                         ::testing::Values(Exit{"passed", "true", "status 0"}, Exit{"failed", "sh -c 'exit 3'", "status 3"},
                                           Exit{"not_found", "/nonexistent/command", "status 127"}),
                         [](const auto& info) { return std::string(info.param.name); });

void write_script(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(OwnDesktopSessions, StartedSideBySideTakeDifferentDisplays)
{
    db::testing::TempFolder folder;
    const fs::path out = folder / "displays";
    // Each of four sessions notes its display, then stays until all four have
    // and checks that its X server still answers.
    write_script(folder / "inside.sh", "echo \"$DISPLAY\" >>'" + out.string() + "'\n"
                                       "n=0; while [ \"$(wc -l <'" + out.string() + "')\" -lt 4 ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                                       "xdpyinfo >/dev/null && echo answered\n");
    write_script(folder / "four.sh", "for i in 1 2 3 4; do '" + std::string(kOwnSession) + "' sh '" + (folder / "inside.sh").string() +
                                         "' 2>/dev/null & done; wait\n");
    const std::string answered = command_output("env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u CORVANE_IN_SESSION TMPDIR='" +
                                                folder.path().string() + "' bash '" + (folder / "four.sh").string() + "'");
    EXPECT_EQ(answered, "answered\nanswered\nanswered\nanswered\n");

    std::ifstream displays(out);
    std::set<std::string> distinct;
    int count = 0;
    for (std::string line; std::getline(displays, line); ++count) distinct.insert(line);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_EQ(distinct.count(""), 0u);
}

TEST(DesktopSessionXServer, EndsWhenTheScriptIsKilled)
{
    db::testing::TempFolder folder;
    const std::string x_pid = (folder / "x.pid").string();
    const std::string command_pid = (folder / "command.pid").string();
    // The command notes the process id of its X server (the one holding its
    // cookie file) and its own, then waits to be killed; the script is killed
    // with SIGKILL, which leaves it no chance to stop the server itself.
    write_script(folder / "inside.sh", "pgrep -f -- \"Xvfb .*-auth $XAUTHORITY\" >'" + x_pid + ".part'; mv '" + x_pid + ".part' '" + x_pid +
                                           "'\necho $$ >'" + command_pid + "'\nexec sleep 120\n");
    write_script(folder / "kill.sh",
                 "'" + std::string(kSession) + "' sh '" + (folder / "inside.sh").string() + "' 2>/dev/null &\n"
                 "s=$!; n=0\n"
                 "until [ -s '" + x_pid + "' ] && [ -s '" + command_pid + "' ] || [ $n -ge 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                 "kill -9 $s; x=$(cat '" + x_pid + "'); kill \"$(cat '" + command_pid + "')\"\n"
                 "n=0; while [ -n \"$x\" ] && kill -0 \"$x\" 2>/dev/null && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done\n"
                 "if [ -z \"$x\" ]; then echo no server; elif kill -0 \"$x\" 2>/dev/null; then echo running; kill \"$x\"; else echo gone; fi\n");
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY CORVANE_IN_SESSION=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent TMPDIR='" +
                                folder.path().string() + "' bash '" + (folder / "kill.sh").string() + "' 2>/dev/null";
    EXPECT_EQ(command_output(command), "gone\n");
}

} // namespace
} // namespace corvane::platform::testing
