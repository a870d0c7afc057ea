#pragma once
// One command call from a page, as the shell hands it to the dispatcher.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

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

// What a reply carries: a resolved value or a rejection value.
struct CallOutcome {
    bool ok = true;
    Json value;
};

// Resolves the call once. Answering twice, or never, is a programming error;
// the destructor answers an unanswered call with an internal-fault rejection
// so that a page never waits forever.
class ReplyChannel {
public:
    using Sender = std::function<void(CallOutcome)>;

    ReplyChannel() = default;
    explicit ReplyChannel(Sender sender) : sender_(std::move(sender)) {}
    ReplyChannel(ReplyChannel&& other) noexcept : sender_(std::exchange(other.sender_, nullptr)) {}
    ReplyChannel& operator=(ReplyChannel&& other) noexcept;
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;
    ~ReplyChannel();

    void resolve(Json value);
    void reject(Json value);
    void send(CallOutcome outcome);
    bool answered() const { return !sender_; }
    // Gives up the call without answering (the shell answers an unknown name).
    void release() { sender_ = nullptr; }

private:
    Sender sender_;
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
