// Token routing: the stand-in engine writes 2,000 stamped tokens a second for
// 10 s; each token's delay from its writing to its "llm-token" event is set
// against the delay of the same lines read from a pipe in a bare loop.
// Also the cost of begin_serving_request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "inference/generation_commands.h"
#include "inference/serving_requests.h"
#include "sidecar/engine_process.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

// At one token every 500 microseconds this makes 10 s of stream. The bare loop and the routed run
// both ask for this number, so their percentiles rest on streams of equal length.
constexpr int kTokens = 20'000; // 10 s at 2,000 tokens a second

// A delay is this count minus a token's stamp, so both have to be nanoseconds on the same clock;
// libstdc++'s steady clock counts in nanoseconds.
std::int64_t now_ns() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Skips the one letter in front and reads the digits after it: "s1500" gives 1500.
std::int64_t stamp_of(const std::string& token) { return std::atoll(token.c_str() + 1); }

// Works on its own copy, so sorting leaves the caller's arrival order alone. The index is cut down
// to a whole number, without interpolation: 20,000 values at p = 0.99 give 0.99 * 19,999 =
// 19,799.01, so index 19,799 is taken. p has to lie between 0 and 1.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

class DelaySink final : public app::EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        if (event != "llm-token") return;
        // Read before the lock and the JSON lookup, so that neither adds to the measured delay.
        const std::int64_t at = now_ns();
        std::lock_guard guard(lock);
        const auto stamp = stamp_of(payload["text"].get<std::string>());
        // A repeated stamp counts too. The comparison is with the token just before, not the
        // highest so far: stamps 5, 3, 4 count once, at the 3.
        if (stamp <= last) ++out_of_order;
        last = stamp;
        delays_ms.push_back(static_cast<double>(at - stamp) / 1e6);
    }
    std::mutex lock;
    std::vector<double> delays_ms;
    std::int64_t last = 0;
    int out_of_order = 0;
};

struct Folder {
    fs::path root;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, so it needs the string's own writable
        // buffer.
        root = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        fs::create_directories(root / "bin");
        fs::create_symlink(fs::read_symlink("/proc/self/exe").parent_path() / "corvane-infer-standin",
                           root / "bin" / "corvane-infer");
        auto models = inference::ensure_models_dir();
        std::ofstream(*models / "Qwen_Qwen3.5-4B-Q4_K_M.gguf") << "x";
    }
    // Removes the link to the engine, not the binary it points at.
    ~Folder() { fs::remove_all(root); }
};

void BM_TokenRoutingToEvents(benchmark::State& state)
{
    Folder folder;
    ::setenv("CORVANE_STANDIN_FAULT", "stamp,token_interval_us=500", 1);
    for (auto _ : state) {
        // The bare loop: the same engine, its lines read from the pipe.
        std::vector<double> bare;
        {
            auto engine = sidecar::spawn_sidecar_process(folder.root / "bin" / "corvane-infer", "corvane-infer");
            if (!engine) {
                state.SkipWithError(engine.error().c_str());
                return;
            }
            auto hello = sidecar::read_sidecar_hello(engine->stdout_lines, "corvane-infer", 1, std::chrono::seconds(10));
            if (!hello) {
                state.SkipWithError("the stand-in engine did not greet");
                return;
            }
            const std::string request = R"({"type":"generate","prompt":"p","model_path":"m","max_tokens":)" +
                                        std::to_string(kTokens) + "}\n";
            (void)!::write(engine->stdin_fd.get(), request.data(), request.size());
            // Ends at the "response" line, or as soon as the reader gives anything but a line;
            // other lines that are not tokens are passed over.
            while (true) {
                auto line = engine->stdout_lines.next();
                if (line.status != sidecar::LineReader::Status::Line) break;
                // Taken before the line is searched, so the parsing below is not part of the
                // delay.
                const std::int64_t at = now_ns();
                const auto text_at = line.line.find("\"text\":\"s");
                if (line.line.find("\"token\"") == std::string::npos) {
                    if (line.line.find("\"response\"") != std::string::npos) break;
                    continue;
                }
                // The searched text is 9 characters long, quotes included, so adding 9 lands on
                // the stamp's first digit.
                bare.push_back(static_cast<double>(at - std::atoll(line.line.c_str() + text_at + 9)) / 1e6);
            }
            // The bare engine is ended and reaped here, so it does not compete with the routed run
            // for the processor.
            engine->child->kill();
            engine->child->wait();
        }

        auto engine = std::make_shared<sidecar::SidecarProcessState>();
        engine->settings.engine_folder = folder.root / "bin";
        engine->settings.pid_folder = folder.root;
        DelaySink sink;
        inference::ServingRequests serving;
        inference::GenerationArgs args;
        args.prompt = "p";
        args.model = "qwen3.5:4b";
        args.max_tokens = kTokens;
        args.request_id = "bench";
        (void)inference::start_engine(*engine, sink, inference::ModelRuntime::LlamaCpp);
        auto reply = inference::run_generation(*engine, sink, serving, args, true);
        inference::engine_exit_cleanup(*engine);
        if (!reply) state.SkipWithError(reply.error().c_str());

        // The sink's fields are read under the same lock that emit takes to write them.
        std::lock_guard guard(sink.lock);
        const double routed_p99 = percentile(sink.delays_ms, 0.99);
        const double bare_p99 = percentile(bare, 0.99);
        state.counters["tokens_routed"] = static_cast<double>(sink.delays_ms.size());
        state.counters["tokens_bare"] = static_cast<double>(bare.size());
        state.counters["out_of_order"] = sink.out_of_order;
        state.counters["routed_p50_ms"] = percentile(sink.delays_ms, 0.5);
        state.counters["routed_p99_ms"] = routed_p99;
        state.counters["bare_p50_ms"] = percentile(bare, 0.5);
        state.counters["bare_p99_ms"] = bare_p99;
        // A difference between two percentiles, not the percentile of per-token differences: the
        // two runs stream different tokens, which cannot be paired.
        state.counters["added_p99_ms"] = routed_p99 - bare_p99;
    }
    ::unsetenv("CORVANE_STANDIN_FAULT");
}
// One pass already streams the tokens twice, about 20 s in all, so the library is kept from
// choosing its own repeat count.
BENCHMARK(BM_TokenRoutingToEvents)->Iterations(1)->Unit(benchmark::kSecond);

void BM_BeginServingRequest(benchmark::State& state)
{
    Folder folder;
    inference::ServingRequests serving;
    for (auto _ : state) {
        auto begun = inference::begin_serving_request(serving, "summary_narrative", "qwen3.5:4b");
        if (!begun) state.SkipWithError("begin failed");
        // Empties the list every round, so each begin meets the same state; this call is inside
        // the timed loop and is part of the reported time.
        inference::clear_serving_requests(serving);
    }
}
BENCHMARK(BM_BeginServingRequest)->Unit(benchmark::kMicrosecond);

} // namespace
