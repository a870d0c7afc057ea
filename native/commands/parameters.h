#pragma once
// What a command's body can ask for, in the order of its parameters:
//
//   arg<T>("key")        the argument under "key", required; the body gets a T
//   opt_arg<T>("key")    the argument under "key", absent or null allowed;
//                        the body gets a std::optional<T> (same as arg<std::optional<T>>)
//   state<S>("state")    the application-wide state object of type S; the
//                        body gets an S&; "state" is the name used in the
//                        "state not managed" refusal
//   app_handle           the application handle (states, events, context)
//   calling_webview      the calling window's label
//   raw_request          the request as sent: body (JSON or bytes) and headers
//   reply_in_parts       where a long list may send parts of itself while it
//                        is written (see ReplyParts); the body gets a
//                        ReplyParts*, null when the caller takes replies whole
//
// Reading follows the rules every command shares; the texts come from
// argument_errors.h. The first parameter that cannot be read refuses the call.
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/state_registry.h"
#include "commands/argument_errors.h"
#include "commands/command_call.h"
#include "commands/json_reader.h"
#include "commands/reply_json.h"

namespace corvane::commands {

// The calling window, by its label ("main", "recovery", ...).
struct CallingWebview {
    std::string_view label;
};

// The request exactly as the page sent it.
class Request {
public:
    Request(const CallArguments& body, const std::vector<RequestHeader>& headers) : body_(&body), headers_(&headers) {}

    const CallArguments& body() const { return *body_; }
    // The body bytes when the page sent bytes, else null.
    const RawBody* bytes() const { return std::get_if<RawBody>(body_); }
    // The body when the page sent JSON, else null.
    const Json* json() const { return std::get_if<Json>(body_); }
    std::span<const RequestHeader> headers() const { return *headers_; }
    // The first header of this (lower-case) name.
    std::optional<std::string_view> header(std::string_view name) const
    {
        for (const auto& h : *headers_)
            if (h.name == name) return std::string_view(h.value);
        return std::nullopt;
    }

private:
    const CallArguments* body_;
    const std::vector<RequestHeader>* headers_;
};

namespace param {
template <class T>
struct Argument {
    std::string_view key;
};
template <class S>
struct State {
    std::string_view key;
};
struct App {};
struct Webview {};
struct RawRequest {};
struct InParts {};
} // namespace param

template <class T>
constexpr param::Argument<T> arg(std::string_view key)
{
    return {key};
}
template <class T>
constexpr param::Argument<std::optional<T>> opt_arg(std::string_view key)
{
    return {key};
}
template <class S>
constexpr param::State<S> state(std::string_view key)
{
    return {key};
}
inline constexpr param::App app_handle{};
inline constexpr param::Webview calling_webview{};
inline constexpr param::RawRequest raw_request{};
inline constexpr param::InParts reply_in_parts{};

// What a parameter reader sees of the call.
struct CallView {
    std::string_view command;
    const CommandCall& call;
    const AppHandle& app;
};

// Per parameter kind: the value held between reading and the body (`Held`),
// how it is read, and how it is handed to the body.
template <class P>
struct ParamTraits;

template <class T>
struct ParamTraits<param::Argument<T>> {
    using Held = T;

    static std::expected<Held, std::string> read(const param::Argument<T>& p, const CallView& view)
    {
        const Json* args = std::get_if<Json>(&view.call.arguments);
        if (args == nullptr)
            return std::unexpected(invalid_args(p.key, view.command, bytes_payload_for_key(view.command, p.key)));
        // Arguments that are not an object carry no keys.
        const Json* value = nullptr;
        if (args->is_object()) {
            if (auto it = args->find(p.key); it != args->end()) value = &*it;
        }
        if (value == nullptr) {
            if constexpr (detail::is_optional<T>::value) return T{};
            else return std::unexpected(invalid_args(p.key, view.command, missing_required_key(view.command, p.key)));
        }
        auto read = JsonReader<T>::read(*value);
        if (!read) return std::unexpected(invalid_args(p.key, view.command, read.error()));
        return std::move(*read);
    }
    static T&& pass(Held& held) { return std::move(held); }
};

template <class S>
struct ParamTraits<param::State<S>> {
    using Held = std::shared_ptr<S>;

    static std::expected<Held, std::string> read(const param::State<S>& p, const CallView& view)
    {
        auto found = view.app.states.template try_get<S>();
        if (!found) return std::unexpected(state_not_managed(p.key, view.command));
        return found;
    }
    static S& pass(Held& held) { return *held; }
};

template <>
struct ParamTraits<param::App> {
    using Held = AppHandle;
    static std::expected<Held, std::string> read(const param::App&, const CallView& view) { return view.app; }
    static AppHandle pass(Held& held) { return held; }
};

template <>
struct ParamTraits<param::Webview> {
    using Held = CallingWebview;
    static std::expected<Held, std::string> read(const param::Webview&, const CallView& view)
    {
        return CallingWebview{view.call.webview_label};
    }
    static CallingWebview pass(Held& held) { return held; }
};

template <>
struct ParamTraits<param::RawRequest> {
    using Held = Request;
    static std::expected<Held, std::string> read(const param::RawRequest&, const CallView& view)
    {
        return Request(view.call.arguments, view.call.headers);
    }
    static const Request& pass(Held& held) { return held; }
};

template <>
struct ParamTraits<param::InParts> {
    using Held = ReplyParts*;
    static std::expected<Held, std::string> read(const param::InParts&, const CallView& view)
    {
        return view.call.reply.parts();
    }
    static ReplyParts* pass(Held& held) { return held; }
};

} // namespace corvane::commands
