#include "commands/dispatcher.h"

#include <atomic>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/async_runtime.h"
#include "commands/command_table.h"

namespace corvane::commands {
namespace {

std::atomic<std::size_t> g_in_flight{0};

// Counts the call as in flight until its reply goes out (or it is dropped,
// which answers it too).
ReplyChannel counted(ReplyChannel inner)
{
    g_in_flight.fetch_add(1);
    auto held = std::make_shared<ReplyChannel>(std::move(inner));
    const ReplyForm form = held->form();
    return ReplyChannel(
        [held](CallOutcome outcome) {
            held->send(std::move(outcome));
            g_in_flight.fetch_sub(1);
        },
        form);
}

// The task owns the call from here on; whatever happens inside, the call's
// reply channel answers it exactly once.
asio::awaitable<void> run_task(const CommandEntry* entry, AppHandle app, CommandCall call)
{
    if (entry->run_async) co_await entry->run_async(app, call);
    else entry->run(app, call);
}

} // namespace

bool dispatch_command_in(const CommandTable& table, AppHandle app, CommandCall&& call)
{
    const CommandEntry* entry = table.find(call.name);
    if (entry == nullptr) {
        call.reply.release();
        return false;
    }
    // Take the call over, so that it is answered by the time it is dropped
    // here or in the task, never later by the caller's copy.
    CommandCall owned = std::move(call);
    if (entry->mode == Mode::Thread) {
        if (const auto& scope = table.thread_call_scope()) scope(owned, [&] { entry->run(app, owned); });
        else entry->run(app, owned);
    } else {
        owned.reply = counted(std::move(owned.reply));
        asio::co_spawn(runtime::async_executor(), run_task(entry, app, std::move(owned)), asio::detached);
    }
    return true;
}

std::size_t calls_in_flight() { return g_in_flight.load(); }

} // namespace corvane::commands
