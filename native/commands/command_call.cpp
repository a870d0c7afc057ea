#include "commands/command_call.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::commands {

ReplyChannel& ReplyChannel::operator=(ReplyChannel&& other) noexcept
{
    if (this != &other) {
        if (sender_) sender_({false, Json("internal error: the call was dropped without a reply")});
        sender_ = std::exchange(other.sender_, nullptr);
    }
    return *this;
}

ReplyChannel::~ReplyChannel()
{
    if (sender_) sender_({false, Json("internal error: the call was dropped without a reply")});
}

void ReplyChannel::send(CallOutcome outcome)
{
    if (!sender_) {
        std::fprintf(stderr, "a command call was answered twice\n");
        std::abort();
    }
    auto sender = std::exchange(sender_, nullptr);
    sender(std::move(outcome));
}

void ReplyChannel::resolve(Json value) { send({true, std::move(value)}); }
void ReplyChannel::reject(Json value) { send({false, std::move(value)}); }

} // namespace corvane::commands
