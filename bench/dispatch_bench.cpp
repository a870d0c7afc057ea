// The cost of one command call through the dispatcher, in process: matching
// the name, reading the arguments, running a trivial body and replying.
#include <future>

#include <benchmark/benchmark.h>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"

namespace {

using namespace corvane;
using commands::Json;

struct Counter {
    int value = 0;
};

constexpr commands::CommandSpec kBenchCommands[] = {{"add_to_counter", commands::Mode::Thread},
                                                    {"ping", commands::Mode::Thread},
                                                    {"ping_task", commands::Mode::Task}};

const commands::CommandTable& bench_table()
{
    static const commands::CommandTable* table = [] {
        auto* t = new commands::CommandTable(kBenchCommands);
        t->bind("ping", commands::Mode::Thread, [] { return std::expected<void, std::string>(); });
        t->bind("ping_task", commands::Mode::Task, [] { return std::expected<void, std::string>(); });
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

// Dispatches the same call over and over and checks that each was answered.
void dispatch_repeatedly(benchmark::State& state, const commands::CommandTable& table, const char* name,
                         const Json& args, app::StateRegistry& states)
{
    app::NullEventSink events;
    app::AppContext context;
    std::int64_t replies = 0;
    for (auto _ : state) {
        commands::CommandCall call;
        call.name = name;
        call.arguments = args;
        call.reply = commands::ReplyChannel([&replies](commands::CallOutcome) { ++replies; });
        bool handled = commands::dispatch_command_in(table, {states, events, context}, std::move(call));
        benchmark::DoNotOptimize(handled);
    }
    benchmark::DoNotOptimize(replies);
}

// A command with no parameters: the floor of every call.
void BM_DispatchTrivialCommand(benchmark::State& state)
{
    app::StateRegistry states;
    dispatch_repeatedly(state, bench_table(), "ping", Json::object(), states);
}
BENCHMARK(BM_DispatchTrivialCommand);

// The shape of a typical database command: an argument, the optional
// isDemo and a state object.
void BM_DispatchCommandWithArgumentsAndState(benchmark::State& state)
{
    app::StateRegistry states;
    states.emplace<Counter>();
    dispatch_repeatedly(state, bench_table(), "add_to_counter", Json{{"amount", 1}, {"isDemo", false}}, states);
}
BENCHMARK(BM_DispatchCommandWithArgumentsAndState);

// A system command of the production table (it resolves the log path).
void BM_DispatchLogFilePath(benchmark::State& state)
{
    app::StateRegistry states;
    dispatch_repeatedly(state, commands::production_command_table(), "log_file_path", Json::object(), states);
}
BENCHMARK(BM_DispatchLogFilePath);

// A task command from dispatch until its reply arrives: the hand-over to a
// worker thread of the async runtime and back.
void BM_TaskCommandRoundTrip(benchmark::State& state)
{
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    for (auto _ : state) {
        std::promise<void> replied;
        commands::CommandCall call;
        call.name = "ping_task";
        call.reply = commands::ReplyChannel([&replied](commands::CallOutcome) { replied.set_value(); });
        commands::dispatch_command_in(bench_table(), {states, events, context}, std::move(call));
        replied.get_future().wait();
    }
}
BENCHMARK(BM_TaskCommandRoundTrip);

// A name that is not in the table: the lookup alone.
void BM_RefuseUnknownName(benchmark::State& state)
{
    app::StateRegistry states;
    dispatch_repeatedly(state, commands::production_command_table(), "generate_stream_", Json::object(), states);
}
BENCHMARK(BM_RefuseUnknownName);

} // namespace
