// The cost of one command call through the dispatcher, in process: matching
// the name, reading the arguments, running a trivial body and replying.
#include <benchmark/benchmark.h>

#include "app/app_context.h"
#include "app/event_sink.h"
#include "app/state_registry.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"

namespace {

using namespace corvane;
using commands::Json;

struct Counter {
    int value = 0;
};

constexpr commands::CommandSpec kBenchCommands[] = {{"add_to_counter", commands::Mode::Thread},
                                                    {"ping", commands::Mode::Thread}};

const commands::CommandTable& bench_table()
{
    static const commands::CommandTable* table = [] {
        auto* t = new commands::CommandTable(kBenchCommands);
        t->bind("ping", commands::Mode::Thread, [] { return std::expected<void, std::string>(); });
        t->bind("add_to_counter", commands::Mode::Thread, commands::arg<int>("amount"),
                commands::opt_arg<bool>("isDemo"), commands::state<Counter>("state"),
                [](int amount, std::optional<bool>, Counter& counter) {
                    counter.value += amount;
                    return std::expected<int, std::string>(counter.value);
                });
        return t;
    }();
    return *table;
}

commands::CommandCall make_call(const char* name, Json args, int& replies)
{
    commands::CommandCall call;
    call.name = name;
    call.arguments = std::move(args);
    call.reply = commands::ReplyChannel([&replies](commands::CallOutcome) { ++replies; });
    return call;
}

// A command with no parameters: the floor of every call.
void BM_DispatchTrivialCommand(benchmark::State& state)
{
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    int replies = 0;
    for (auto _ : state) {
        bool handled = commands::dispatch_command_in(bench_table(), {states, events, context},
                                                     make_call("ping", Json::object(), replies));
        benchmark::DoNotOptimize(handled);
    }
    if (replies != state.iterations()) state.SkipWithError("a call went unanswered");
}
BENCHMARK(BM_DispatchTrivialCommand);

// The shape of a typical database command: an argument, the optional
// isDemo and a state object.
void BM_DispatchCommandWithArgumentsAndState(benchmark::State& state)
{
    app::StateRegistry states;
    states.emplace<Counter>();
    app::NullEventSink events;
    app::AppContext context;
    int replies = 0;
    const Json args = {{"amount", 1}, {"isDemo", false}};
    for (auto _ : state) {
        bool handled = commands::dispatch_command_in(bench_table(), {states, events, context},
                                                     make_call("add_to_counter", args, replies));
        benchmark::DoNotOptimize(handled);
    }
    if (replies != state.iterations()) state.SkipWithError("a call went unanswered");
}
BENCHMARK(BM_DispatchCommandWithArgumentsAndState);

// A system command of the production table (it resolves the log path).
void BM_DispatchLogFilePath(benchmark::State& state)
{
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    int replies = 0;
    for (auto _ : state) {
        bool handled = commands::dispatch_command({states, events, context}, make_call("log_file_path", Json::object(), replies));
        benchmark::DoNotOptimize(handled);
    }
    if (replies != state.iterations()) state.SkipWithError("a call went unanswered");
}
BENCHMARK(BM_DispatchLogFilePath);

// A name that is not in the table: the lookup alone.
void BM_RefuseUnknownName(benchmark::State& state)
{
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    int replies = 0;
    for (auto _ : state) {
        bool handled = commands::dispatch_command({states, events, context},
                                                  make_call("generate_stream_", Json::object(), replies));
        benchmark::DoNotOptimize(handled);
    }
}
BENCHMARK(BM_RefuseUnknownName);

} // namespace
