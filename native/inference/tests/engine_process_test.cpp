// Greeting an engine, describing its end, and the filter that keeps its
// error output from showing personal paths or prompts.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "sidecar/engine_process.h"
#include "sidecar/engine_streams.h"

namespace corvane::sidecar {
namespace {

using namespace std::chrono_literals;

// A line reader over a pipe that already holds `text` (and is closed unless
// `keep_open`).
LineReader reader_of(const std::string& text, bool keep_open, int* write_end = nullptr)
{
    int fds[2];
    // The whole text is written before anything reads, so it has to fit in the pipe's buffer. The
    // longest greeting here is about 10,000 bytes, below the usual 64 KiB on Linux; a text larger
    // than the buffer would block this write for good.
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // With keep_open the caller receives the write end and has to close it. Otherwise it is closed
    // here, so the reader meets the end of input right after the text.
    if (keep_open && write_end) *write_end = fds[1];
    else ::close(fds[1]);
    return LineReader(UniqueFd(fds[0]));
}

TEST(EngineHello, GreetingsAreCheckedAndFailuresNamed)
{
    const std::string long_line(10'000, 'z');
    // The failure text depends on how much of the line made sense. Version 2 is a readable version
    // and gives a mismatch, while 257 and the string "1" make the whole line no greeting at all.
    // 257 cut down to eight bits would be 1, so it has to be refused, not narrowed. Another
    // message is named by its type, and plain text is quoted up to 200 characters.
    struct Case {
        std::string output;
        std::string outcome; // "ok" or the rendered failure
    } cases[] = {
        {"{\"type\":\"hello\",\"protocol_version\":1}\n", "ok"},
        {"\n  \n{\"type\":\"hello\",\"protocol_version\":1}\n", "ok"},
        {"{\"type\":\"hello\",\"protocol_version\":2}\n",
         "[sidecar:corvane-infer] protocol version mismatch — host expects 1, sidecar reports 2. Reinstall required."},
        {"{\"type\":\"hello\",\"protocol_version\":257}\n",
         "[sidecar:corvane-infer] expected hello, got: {\"type\":\"hello\",\"protocol_version\":257} — binary may be "
         "outdated. Reinstall required."},
        {"{\"type\":\"hello\",\"protocol_version\":\"1\"}\n",
         "[sidecar:corvane-infer] expected hello, got: {\"type\":\"hello\",\"protocol_version\":\"1\"} — binary may be "
         "outdated. Reinstall required."},
        {"{\"type\":\"pong\"}\n",
         "[sidecar:corvane-infer] expected hello, got: pong — binary may be outdated. Reinstall required."},
        {long_line + "\n", "[sidecar:corvane-infer] expected hello, got: " + std::string(200, 'z') +
                               " — binary may be outdated. Reinstall required."},
        {"{\"type\":\"error\",\"message\":\"no model\"}\n", "[sidecar:corvane-infer] no model"},
        {"{\"type\":\"error\",\"message\":3}\n", "[sidecar:corvane-infer] {\"type\":\"error\",\"message\":3}"},
        {"", "[sidecar:corvane-infer] no handshake received — binary may be outdated. Reinstall required."},
    };
    for (const auto& c : cases) {
        auto reader = reader_of(c.output, false);
        auto hello = read_sidecar_hello(reader, "corvane-infer", 1, 2s);
        // Success is turned into the string "ok", so one comparison covers both good and failed
        // greetings.
        EXPECT_EQ(hello ? std::string("ok") : fmt_handshake_error("corvane-infer", hello.error()), c.outcome)
            << c.output.substr(0, 80);
    }
}

TEST(EngineHello, BlankLinesDoNotExtendTheDeadline)
{
    int write_end = -1;
    auto reader = reader_of("\n\n", true, &write_end);
    // The write end is still open, so there is no end of input and only the one-second deadline
    // can end this wait. With a closed pipe the failure would be the "no handshake received" text
    // instead.
    auto hello = read_sidecar_hello(reader, "corvane-infer", 1, 1s);
    ::close(write_end);
    ASSERT_FALSE(hello);
    EXPECT_EQ(fmt_handshake_error("corvane-infer", hello.error()),
              "[sidecar:corvane-infer] no handshake within 1s — binary may be outdated. Reinstall required.");
}

TEST(EngineHello, TheGreetingsFieldsAreKept)
{
    // Both lines are in the pipe at once, so one read can fetch them together. The reader has to
    // keep what follows the greeting for the next call.
    auto reader = reader_of(
        "{\"type\":\"hello\",\"protocol_version\":1,\"selected_backend\":\"CPU\",\"device\":\"x\",\"gpu\":false}\nnext\n",
        false);
    auto hello = read_sidecar_hello(reader, "corvane-infer", 1, 2s);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->selected_backend, "CPU");
    EXPECT_EQ(hello->device, "x");
    EXPECT_EQ(hello->gpu, false);
    EXPECT_EQ(reader.next().line, "next") << "lines after the greeting stay for the caller";
}

TEST(EngineExit, StatusesAreDescribed)
{
    // A Linux wait status keeps the exit code in its second byte and the killing signal in the low
    // bits. So exited(3) is 768, and a bare SIGKILL stands for a process ended by that signal.
    auto exited = [](int code) { return code << 8; };
    struct Case {
        int status;
        bool startup;
        const char* text;
    } cases[] = {
        {exited(3), false, "exit code 3"},
        {exited(3), true, "exited during startup (exit code 3)"},
        {SIGSEGV, true, "exited during startup (killed by signal 11 (SIGSEGV — segfault))"},
        {SIGKILL, false, "killed by signal 9 (SIGKILL — likely OOM-killed)"},
        {SIGABRT, false, "killed by signal 6 (SIGABRT)"},
        {SIGTERM, false, "killed by signal 15 (unknown signal)"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_exit_status(c.status, c.startup), c.text);
}

TEST(EngineLines, OverlongLinesAreCutAndTheRestDropped)
{
    const std::string huge(100'000, 'a');
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The text is 100,006 bytes, more than a pipe usually holds, so the writer needs its own
    // thread while the reader drains the pipe. A write may also take only part of the text, hence
    // the loop.
    std::thread writer([&] {
        const std::string text = huge + "\nnext\n";
        std::size_t done = 0;
        while (done < text.size()) done += static_cast<std::size_t>(::write(fds[1], text.data() + done, text.size() - done));
        ::close(fds[1]);
    });
    // With a limit of 1000, the other 99,000 letters are thrown away up to the line break. If they
    // were not, the second call would return more of the same line instead of "next".
    LineReader reader(UniqueFd(fds[0]), 1000);
    auto first = reader.next();
    EXPECT_EQ(first.line, std::string(1000, 'a'));
    EXPECT_EQ(reader.next().line, "next");
    EXPECT_EQ(reader.next().status, LineReader::Status::End);
    writer.join();
}

TEST(EngineErrorOutput, OnlyTaggedLinesWithoutPathsAreShown)
{
    const std::string home = "/Users/me";
    // The home folder becomes ~ only as a whole path part: /Users/me/m.gguf turns into ~/m.gguf,
    // but /Users/media stays a foreign path and hides its whole line. Long lines are cut to 200
    // characters in all: the tag and its blank take 16, which leaves 184.
    struct Case {
        std::string line;
        std::optional<std::string> shown;
    } cases[] = {
        {"[corvane-infer] loaded /Users/me/m.gguf", "[corvane-infer] loaded ~/m.gguf"},
        {"[corvane-infer] loaded /Users/me", "[corvane-infer] loaded ~"},
        {"[corvane-infer] loaded /opt/m.gguf", std::nullopt},
        {"[corvane-infer] loaded /Users/media/m.gguf", std::nullopt},
        {"[corvane-infer-mlx] ready", "[corvane-infer-mlx] ready"},
        {"prompt was: Ada hit Ben", std::nullopt},
        {"[corvane-infer] model:/opt/x", "[corvane-infer] model:/opt/x"},
        {"[corvane-infer] at C:\\x", std::nullopt},
        {"[corvane-infer] at (\\\\server\\share)", std::nullopt},
        {"[corvane-infer] " + std::string(500, 'q'), "[corvane-infer] " + std::string(184, 'q')},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_stderr_line(c.line, home), c.shown) << c.line;
}

// An engine is often started by a thread that ends soon after (a pool
// thread, the automatic restart): the engine must live on until it is told
// to stop, not die with that thread.
TEST(EngineSpawn, AnEngineOutlivesTheThreadThatStartedIt)
{
    std::error_code ec;
    const auto standin = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "corvane-infer-standin";
    std::optional<SpawnedSidecar> spawned;
    std::thread([&] {
        auto started = spawn_sidecar_process(standin, "corvane-infer");
        ASSERT_TRUE(started) << started.error();
        spawned.emplace(std::move(*started));
    }).join();
    // A failed assertion inside the lambda leaves only the lambda, so the test has to check here
    // that an engine was really handed over.
    ASSERT_TRUE(spawned);
    // The greeting is read after the starting thread has been joined, so an engine that ended with
    // that thread would fail here.
    ASSERT_TRUE(read_sidecar_hello(spawned->stdout_lines, "corvane-infer", 1, 10s));
    const std::string shutdown = "{\"type\":\"shutdown\"}\n";
    (void)!::write(spawned->stdin_fd.get(), shutdown.data(), shutdown.size());
    const int status = spawned->child->wait();
    EXPECT_EQ(describe_exit_status(status, false), describe_exit_status(0, false)) << "ended by its own shutdown";
}

} // namespace
} // namespace corvane::sidecar
