/*
 * Delivers the outcome of a command call and turns it into reply text. Every answer goes through
 * send, which uses up the sender; a sender still held at destruction or when assigned over means
 * no answer was given, and an internal error goes out instead.
 */
#include "commands/command_call.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::commands {

ReplyChannel& ReplyChannel::operator=(ReplyChannel&& other) noexcept
{
    if (this != &other) {
        if (sender_) sender_({false, Json("internal error: the call was dropped without a reply"), std::nullopt});
        // Emptying the source keeps its destructor from reporting a dropped call.
        sender_ = std::exchange(other.sender_, nullptr);
        form_ = other.form_;
        parts_ = std::move(other.parts_);
    }
    return *this;
}

ReplyChannel::~ReplyChannel()
{
    if (sender_) sender_({false, Json("internal error: the call was dropped without a reply"), std::nullopt});
}

void ReplyChannel::send(CallOutcome outcome)
{
    if (!sender_) {
        std::fprintf(stderr, "a command call was answered twice\n");
        std::abort();
    }
    // Cleared before the call, so the channel already counts as answered while the sender runs.
    auto sender = std::exchange(sender_, nullptr);
    sender(std::move(outcome));
}

void ReplyChannel::resolve(Json value) { send({true, std::move(value), std::nullopt}); }
void ReplyChannel::reject(Json value) { send({false, std::move(value), std::nullopt}); }

void ReplyChannel::resolve_text(JsonText text)
{
    // Only the Text form passes the text on as it is; otherwise the receiver gets a JSON tree.
    if (form_ == ReplyForm::Text) send({true, nullptr, std::move(text)});
    else send({true, text.to_json(), std::nullopt});
}

std::string reply_body_text(const CallOutcome& outcome)
{
    if (outcome.text) return outcome.text->text();
    return dump_reply_json(outcome.value);
}

std::string reply_body_text(CallOutcome&& outcome)
{
    if (outcome.text) return std::move(*outcome.text).take();
    return dump_reply_json(outcome.value);
}

} // namespace corvane::commands
