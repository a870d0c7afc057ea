// Simultaneous launches as separate processes: each child is this test
// program re-run as one "launch" (the probe below) against one data folder,
// with the real gate, the real log and the real SQLCipher database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "app/data_setup.h"
#include "app/log_paths.h"
#include "base/log_setup.h"
#include "app/tests/fresh_home.h"
#include "db/tests/open_state_support.h"
#include "launch_gate/gate_files.h"
#include "launch_gate/launch_gate.h"
#include "launch_gate/tests/gate_support.h"
#include "platform/app_data_dir.h"
#include "platform/tests/keychain_double.h"

extern char** environ;

namespace corvane::launch_gate {
namespace {

namespace fs = std::filesystem;

// Both the switch and the argument of the probe: when set, its value is the bundle folder the
// launch pretends to run from. An ordinary run of the test program leaves it unset and skips the
// probe.
constexpr const char* kProbeVariable = "CORVANE_GATE_PROBE_BUNDLE";

// One launch: the gate, then (as the shell takes its time building windows)
// a pause with the gate lock held, then logging and the set-up step.
TEST(LaunchGateProbe, Launch)
{
    const char* bundle = std::getenv(kProbeVariable);
    if (!bundle) GTEST_SKIP() << "run by LaunchGateLaunches only";
    GateSetup setup;
    setup.bundle = fs::path(bundle);
    // The running program is really the test binary; the gate is told the path inside the bundle
    // instead.
    setup.executable = *setup.bundle / "bin" / "corvane";
    setup.personal = personal_applications_dir();
    setup.data_dir = platform::app_data_dir(testing::kIdentifier);
    setup.identifier = testing::kIdentifier;
    setup.version = "1.0.4";
    run_launch_gate(setup); // the losers end here, with status 0

    // The pause must outlast the spread of the five starts, or a late one would find the gate free
    // and open the database as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    db::testing::CommandHarness harness;
    auto log_dir = app::app_log_dir(harness.context.config);
    ASSERT_TRUE(log_dir);
    ASSERT_TRUE(log::start(log::product_config(*log_dir, "Corvane")));
    platform::testing::MemoryKeychainStore keys;
    app::DataSetupOptions options;
    options.keychain = std::make_shared<platform::testing::MemoryKeychain>(keys, "database-key");
    std::string_view window = app::set_up_data(harness.states, harness.context, options);
    // The parent counts this line to find the winner. Losers end inside the gate and do not reach
    // it.
    std::printf("window=%.*s\n", static_cast<int>(window.size()), window.data());
    log::stop();
    // _Exit does not flush stdio, and output sent to a file is buffered, so without this the line
    // would be lost.
    std::fflush(stdout);
    // Status 3 sets a launch that ended on another window apart from a loser's 0.
    std::_Exit(window == app::kMainWindow ? 0 : 3);
}

TEST(LaunchGateLaunches, FiveAtOnceOpenTheDatabaseOnce)
{
    corvane::testing::FreshHome home;
    const fs::path bundle = home.root() / "opt" / "Corvane";
    testing::make_bundle(bundle, "1.0.4");
    // The link is resolved here, in the parent, because the children are started from this same
    // program file.
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    // Copied after FreshHome is built, so whatever it puts in the environment reaches the children
    // too. The pointers in envp point into these strings, so env_text must not change once they
    // are taken.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kProbeVariable) + "=" + bundle.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    struct Launch {
        pid_t pid;
        fs::path output;
    };
    std::vector<Launch> launches;
    for (int i = 0; i < 5; ++i) {
        const fs::path output = home.root() / fmt::format("launch-{}.out", i);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Each child's standard output goes to its own file, so the winner can be told from the
        // losers by pid.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string filter = "--gtest_filter=LaunchGateProbe.Launch";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
        pid_t pid = 0;
        // posix_spawn returns an error number and not -1, so success is exactly 0.
        ASSERT_EQ(::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        launches.push_back({pid, output});
    }
    int opened = 0;
    std::vector<pid_t> quiet;
    for (const auto& launch : launches) {
        int status = 0;
        ASSERT_EQ(::waitpid(launch.pid, &status, 0), launch.pid);
        ASSERT_TRUE(WIFEXITED(status)) << "pid " << launch.pid;
        EXPECT_EQ(WEXITSTATUS(status), 0) << testing::slurp(launch.output);
        // All five must exit with 0, so the status cannot name the winner; only the printed line
        // does.
        if (testing::slurp(launch.output).find("window=main") != std::string::npos) ++opened;
        else quiet.push_back(launch.pid);
    }
    EXPECT_EQ(opened, 1);
    ASSERT_EQ(quiet.size(), 4u);

    const fs::path data = *platform::app_data_dir(testing::kIdentifier);
    EXPECT_TRUE(fs::exists(data / "corvane.db"));
    EXPECT_FALSE(fs::exists(data / kPendingLogName)) << "replayed and removed";
    // The losers wrote no log of their own. Their lines were left in the pending log and the
    // winner copied them into the real one, marked as an earlier launch.
    db::testing::CommandHarness harness;
    const std::string log = testing::slurp(*app::app_log_file(harness.context.config));
    for (pid_t pid : quiet) {
        // Matching each loser's own pid shows that no line was lost or written twice in place of
        // another. The pattern passes through fmt, so a regex quantifier in braces would need them
        // doubled.
        std::regex line(fmt::format(R"(\[corvane_lib::launch_gate\]\[INFO\] \[launch-gate\] \(earlier launch\) unix=\d+ pid={} another Corvane is starting \(gate busy\); exiting)", pid));
        EXPECT_TRUE(std::regex_search(log, line)) << "pid " << pid << " in\n" << log;
    }
}

} // namespace
} // namespace corvane::launch_gate
