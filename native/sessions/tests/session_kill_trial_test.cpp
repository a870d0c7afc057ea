// A writer killed with SIGKILL at a random moment while it runs
// update_session in a loop leaves a database that passes its integrity check
// and holds every update it answered. CORVANE_KILL_TRIALS sets the number of
// trials (a handful by default, so the suite stays quick; the reliability
// figure is taken with 200).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "db/db_state.h"
#include "db/migrations.h"
#include "db/tests/db_test_support.h"

extern char** environ;

namespace corvane::sessions::testing {
namespace {

namespace fs = std::filesystem;
using commands::Json;

constexpr int kSessions = 16;
constexpr const char* kChildEnv = "CORVANE_KILL_CHILD_DATA";

// The child: updates session i % 16 with the counter i, and reports each
// update that was answered with success on its standard output.
TEST(SessionKillChild, UpdatesUntilKilled)
{
    const char* data = std::getenv(kChildEnv);
    if (!data) GTEST_SKIP() << "only runs as the child of SessionKillTrial.AnsweredUpdatesSurvive";
    auto live = db::testing::open_test_database(fs::path(data) / "corvane.db", 0x41);
    auto demo = db::testing::open_test_database(fs::path(data) / "corvane_demo.db", 0x41);
    app::StateRegistry states;
    states.manage(std::make_shared<db::DbState>(fs::path(data) / "corvane.db", std::move(live), std::move(demo), -1));
    app::NullEventSink events;
    app::AppContext context;
    for (long i = 0;; ++i) {
        corvane::testing::CallRecorder recorder;
        Json args = {{"id", "s" + std::to_string(i % kSessions)}, {"updates", {{"phase", std::to_string(i)}}}};
        commands::dispatch_command({states, events, context}, recorder.call("update_session", std::move(args)));
        if (!recorder.only().ok) continue;
        const std::string line = "answered " + std::to_string(i) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return;
    }
}

struct Trial {
    std::map<int, long> last_answered; // per session
    long answered = 0;
};

// Runs one child, kills it after `delay`, and collects what it answered.
Trial run_child(const fs::path& data, std::chrono::microseconds delay)
{
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SessionKillChild.UpdatesUntilKilled";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    setenv(kChildEnv, data.c_str(), 1);
    pid_t child = 0;
    EXPECT_EQ(posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, environ), 0);
    unsetenv(kChildEnv);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string output;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    });
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    reader.join();
    ::close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    Trial trial;
    std::size_t at = 0;
    while ((at = output.find("answered ", at)) != std::string::npos) {
        at += 9;
        const auto end = output.find('\n', at);
        if (end == std::string::npos) break; // a line cut by the kill was never fully reported
        const long i = std::stol(output.substr(at, end - at));
        trial.last_answered[static_cast<int>(i % kSessions)] = i;
        ++trial.answered;
    }
    return trial;
}

TEST(SessionKillTrial, AnsweredUpdatesSurvive)
{
    const int trials = std::getenv("CORVANE_KILL_TRIALS") ? std::atoi(std::getenv("CORVANE_KILL_TRIALS")) : 6;
    db::testing::TempFolder home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    {
        auto live = db::testing::open_test_database(data / "corvane.db", 0x41);
        auto demo = db::testing::open_test_database(data / "corvane_demo.db", 0x41);
        ASSERT_TRUE(db::run_migrations(live).has_value());
        ASSERT_TRUE(db::run_migrations(demo).has_value());
        db::testing::exec_ok(live, "INSERT INTO students (id, name) VALUES ('st1', 'Ada')");
        for (int s = 0; s < kSessions; ++s)
            db::testing::exec_ok(live, "INSERT INTO sessions (id, student_id, student_name, date, method) VALUES ('s" +
                                           std::to_string(s) + "', 'st1', 'Ada', '2024-03-01', 'ABC')");
    }

    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delay_us(5'000, 400'000);
    long total_answered = 0;
    int failures = 0;
    for (int t = 0; t < trials; ++t) {
        Trial trial = run_child(data, std::chrono::microseconds(delay_us(random)));
        total_answered += trial.answered;

        auto conn = db::testing::open_test_database(data / "corvane.db", 0x41);
        const std::string integrity = db::testing::text_of(conn, "PRAGMA integrity_check");
        bool ok = integrity == "ok";
        for (const auto& [session, answered] : trial.last_answered) {
            // The stored counter is the last answered one, or a later one
            // whose answer the kill cut off; never an earlier one.
            const long stored = std::stol(db::testing::text_of(
                conn, "SELECT phase FROM sessions WHERE id = 's" + std::to_string(session) + "'"));
            ok = ok && stored >= answered;
        }
        if (!ok) ++failures;
        EXPECT_EQ(integrity, "ok") << "trial " << t;
        // Later trials count on, so every stored counter stays comparable.
        db::testing::exec_ok(conn, "UPDATE sessions SET phase = '-1'");
    }
    std::printf("[kill-trial] %d trials, %d failed, %ld answered updates checked\n", trials, failures,
                total_answered);
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace corvane::sessions::testing
