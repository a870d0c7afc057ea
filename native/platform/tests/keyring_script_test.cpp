// The project's keyring script (scripts/start-keyring.sh) gives each keyring
// daemon a runtime folder of its own in the temporary folder; that folder must
// go when the daemon's session ends, however it ends, or every test run and
// every start leaves one behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "db/tests/db_test_support.h"
#include "platform/tests/command_output.h"

namespace corvane::platform::testing {
namespace {

namespace fs = std::filesystem;

std::size_t runtime_folders(const fs::path& tmp)
{
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(tmp))
        n += entry.path().filename().string().starts_with("corvane-runtime-") ? 1 : 0;
    return n;
}

// The daemon notices the end of its session on its own time; give it a
// generous while before calling a folder left behind.
bool runtime_folders_gone(const fs::path& tmp)
{
    for (int i = 0; i < 200; ++i) {
        if (runtime_folders(tmp) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct SessionEnd {
    const char* name;
    // Run inside a session bus of its own, with $SCRIPT and $KEYRING_HOME set;
    // prints "running" while the daemon runs.
    const char* inside;
};

class KeyringScript : public ::testing::TestWithParam<SessionEnd> {};

TEST_P(KeyringScript, LeavesNoRuntimeFolderBehindWhenTheSessionEnds)
{
    db::testing::TempFolder folder;
    const fs::path tmp = folder / "tmp";
    const fs::path home = folder / "keyring-home";
    fs::create_directories(tmp);
    fs::create_directories(home);
    const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS TMPDIR='" + tmp.string() + "' KEYRING_HOME='" +
                                home.string() + "' SCRIPT='" CORVANE_SOURCE_DIR "/scripts/start-keyring.sh' " +
                                "CORVANE_KEYRING_IS_TEMPORARY=1 dbus-run-session -- bash -c '" + GetParam().inside +
                                "' 2>/dev/null";
    const std::string out = command_output(command);
    EXPECT_NE(out.find("running"), std::string::npos) << out;
    EXPECT_TRUE(runtime_folders_gone(tmp)) << runtime_folders(tmp) << " runtime folder(s) left in " << tmp;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, KeyringScript,
    ::testing::Values(
        // The session bus goes away (the end of with-desktop-session.sh).
        SessionEnd{"bus_ends",
                   "pid=$(\"$SCRIPT\" \"$KEYRING_HOME\") && kill -0 \"$pid\" && ls \"$TMPDIR\" | grep -q corvane-runtime- "
                   "&& echo running"},
        // The daemon is stopped by the process id the script printed (the
        // keyring of the native tests).
        SessionEnd{"daemon_stopped",
                   "pid=$(\"$SCRIPT\" \"$KEYRING_HOME\") && ls \"$TMPDIR\" | grep -q corvane-runtime- && echo running; "
                   "kill \"$pid\"; for i in $(seq 1 200); do ls \"$TMPDIR\" | grep -q corvane-runtime- || exit 0; "
                   "sleep 0.05; done"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane::platform::testing
