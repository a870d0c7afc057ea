#pragma once
// One command call from a page, as the shell hands it to the dispatcher.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/json_writer.h"

namespace corvane::app {
class StateRegistry;
class EventSink;
struct AppContext;
} // namespace corvane::app

namespace corvane::commands {

using Json = nlohmann::json;

struct RawBody {
    std::vector<std::uint8_t> bytes;
};

// Arguments are a JSON value (as a rule an object) or a raw byte body.
using CallArguments = std::variant<Json, RawBody>;

struct RequestHeader {
    std::string name; // lower case
    std::string value;
};

// What a reply carries: a resolved value or a rejection value, as a tree in
// `value`, or, for a channel that takes text, possibly as JSON text already
// written (`text`; `value` is then null).
struct CallOutcome {
    bool ok = true;
    Json value;
    std::optional<JsonText> text = std::nullopt;
};

// The outcome's value as the page receives it: compact JSON text. A long
// list's text is moved out of an outcome that is done with, not copied.
std::string reply_body_text(const CallOutcome& outcome);
std::string reply_body_text(CallOutcome&& outcome);

// How the one who receives the reply wants a value that a body wrote as text.
enum class ReplyForm {
    Tree, // always `value` (tests, in-process callers)
    Text, // `text` when the body wrote one (the shell, which sends text anyway)
};

// Resolves the call once. Answering twice, or never, is a programming error;
// the destructor answers an unanswered call with an internal-fault rejection
// so that a page never waits forever.
class ReplyChannel {
public:
    using Sender = std::function<void(CallOutcome)>;

    ReplyChannel() = default;
    explicit ReplyChannel(Sender sender, ReplyForm form = ReplyForm::Tree, std::shared_ptr<ReplyParts> parts = nullptr)
        : sender_(std::move(sender)), form_(form), parts_(std::move(parts))
    {
    }
    ReplyChannel(ReplyChannel&& other) noexcept
        : sender_(std::exchange(other.sender_, nullptr)), form_(other.form_), parts_(std::move(other.parts_))
    {
    }
    ReplyChannel& operator=(ReplyChannel&& other) noexcept;
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;
    ~ReplyChannel();

    void resolve(Json value);
    void reject(Json value);
    // Resolves with a value already written as JSON text; a channel that
    // wants trees gets it parsed.
    void resolve_text(JsonText text);
    void send(CallOutcome outcome);
    bool answered() const { return !sender_; }
    ReplyForm form() const { return form_; }
    // Where a long list may send parts before the reply, when the receiver
    // takes replies in parts; else null.
    ReplyParts* parts() const { return parts_.get(); }
    // Gives up the call without answering (the shell answers an unknown name).
    void release() { sender_ = nullptr; }

private:
    Sender sender_;
    ReplyForm form_ = ReplyForm::Tree;
    std::shared_ptr<ReplyParts> parts_;
};

// The application pieces that handlers may need besides their state objects.
struct AppHandle {
    app::StateRegistry& states;
    app::EventSink& events;
    const app::AppContext& context;
};

struct CommandCall {
    std::string name;
    CallArguments arguments = Json::object();
    std::vector<RequestHeader> headers;
    std::string webview_label; // "main", "recovery", ...
    ReplyChannel reply;
};

} // namespace corvane::commands
