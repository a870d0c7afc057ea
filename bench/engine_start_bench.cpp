// Engine start to ready: spawn, greeting, ping answered. The real engine
// (corvane-infer, found beside this binary) started through the supervisor,
// the same engine spoken to over bare pipes, and the floor of any helper: a
// trivial process (cat) started the same way and answering one line.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "base/event_sink.h"
#include "inference/engine_supervisor.h"
#include "sidecar/engine_process.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using namespace std::chrono_literals;

// Resolves the running binary through /proc, so the result doesn't depend on the working
// directory. A link that can't be read throws.
fs::path beside_me(const char* name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

class QuietSink final : public app::EventSink {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
};

// Makes a single write and treats a short one as failure. The caller supplies the newline, without
// which the reader at the other end would still be waiting for the end of the line.
bool write_line(const sidecar::SpawnedSidecar& child, const std::string& line)
{
    return ::write(child.stdin_fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

void BM_TrivialProcessAnswersOneLine(benchmark::State& state)
{
    // cat echoes its input, so the line read back is the ping itself. That makes one spawn and one
    // trip through both pipes, with no greeting to wait for.
    for (auto _ : state) {
        auto child = sidecar::spawn_sidecar_process("/bin/cat", "cat");
        if (!child || !write_line(*child, "{\"type\":\"ping\"}\n") ||
            child->stdout_lines.next().status != sidecar::LineReader::Status::Line) {
            state.SkipWithError("cat did not answer");
            return;
        }
        // Ending the child is kept off the clock. The wait after the kill reaps it, so finished
        // processes don't pile up across the 20 iterations.
        state.PauseTiming();
        child->child->kill();
        child->child->wait();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TrivialProcessAnswersOneLine)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_EngineAloneToReady(benchmark::State& state)
{
    for (auto _ : state) {
        auto engine = sidecar::spawn_sidecar_process(beside_me("corvane-infer"), "corvane-infer");
        // The order matters: the greeting is the engine's first line and must be consumed before
        // the ping, or next() would return it and pass for the answer. Only the arrival of a line
        // is checked, not its content.
        if (!engine || !sidecar::read_sidecar_hello(engine->stdout_lines, "corvane-infer", 1, 10s) ||
            !write_line(*engine, "{\"type\":\"ping\"}\n") ||
            engine->stdout_lines.next().status != sidecar::LineReader::Status::Line) {
            state.SkipWithError("corvane-infer did not greet and answer");
            return;
        }
        state.PauseTiming();
        engine->child->kill();
        engine->child->wait();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineAloneToReady)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_EngineStartThroughTheSupervisor(benchmark::State& state)
{
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    QuietSink sink;
    for (auto _ : state) {
        // Each iteration gets a new state object, so no start finds an engine left by the one
        // before. Filling in its settings is timed along with the start.
        auto engine = std::make_shared<sidecar::SidecarProcessState>();
        engine->settings.engine_folder = beside_me("corvane-infer").parent_path();
        engine->settings.pid_folder = root;
        if (auto started = inference::start_engine(*engine, sink, inference::ModelRuntime::LlamaCpp); !started) {
            state.SkipWithError(started.error().c_str());
            // Leaves the loop instead of returning, so the temporary folder is still removed
            // below.
            break;
        }
        state.PauseTiming();
        // Runs before the state goes out of scope and outside the timing, so the figure holds the
        // start alone.
        inference::engine_exit_cleanup(*engine);
        state.ResumeTiming();
    }
    fs::remove_all(root);
}
BENCHMARK(BM_EngineStartThroughTheSupervisor)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
