#pragma once
// The command table: one declarative binding per command.
//
//   table.bind("get_setting", Mode::Thread,
//              arg<std::string>("key"), opt_arg<bool>("isDemo"), state<DbState>("state"),
//              get_setting);
//
// The binding reads the parameters in order (see parameters.h), calls the
// body with them, and turns what the body returns into the call's one reply:
//   std::expected<R, E>  value -> resolves with the JSON form of R (null for
//                        void, std::monostate or an empty optional);
//                        error -> rejects with the JSON form of E (a text
//                        becomes a JSON string, a record its object)
//   anything else R      resolves with the JSON form of R
// A JsonText value (a reply the body wrote as text) resolves as that text.
// A task body may also return asio::awaitable<...> of the above and await
// inside (it then runs as a coroutine on the async runtime).
//
// A table knows the names it may bind and their modes (the production table
// knows the 200 commands); binding an unknown name, with the other mode, or
// twice is a programming error found when the table is built.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "commands/command_call.h"
#include "commands/command_list.h"
#include "commands/parameters.h"
#include "commands/reply_json.h"

namespace corvane::commands {

struct CommandEntry {
    std::string name;
    Mode mode = Mode::Thread;
    // Exactly one of these is set: `run` for a plain body, `run_async` for a
    // body that awaits (task commands only). Each answers `call` once.
    std::function<void(AppHandle, CommandCall&)> run;
    std::function<asio::awaitable<void>(AppHandle, CommandCall&)> run_async;
};

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class Executor>
struct is_awaitable<asio::awaitable<T, Executor>> : std::true_type {
    using value_type = T;
};

// An exception escaping a body is a fault of ours, not an answer: it is
// logged as a fault and the call is left to its reply channel, which answers
// a dropped call with an internal-error rejection.
void report_body_fault(std::string_view command, std::exception_ptr fault);

// A value written as text goes out as it is; everything else as its tree.
template <class Value>
void resolve_with(ReplyChannel& reply, Value&& value)
{
    if constexpr (std::is_same_v<std::remove_cvref_t<Value>, JsonText>) reply.resolve_text(std::forward<Value>(value));
    else reply.resolve(to_reply_json(std::forward<Value>(value)));
}

template <class Result>
void send_result(ReplyChannel& reply, Result&& result)
{
    using R = std::remove_cvref_t<Result>;
    if constexpr (is_expected<R>::value) {
        if (result.has_value()) {
            if constexpr (std::is_void_v<typename R::value_type>) reply.resolve(nullptr);
            else resolve_with(reply, std::move(*result));
        } else {
            reply.reject(to_reply_json(std::move(result.error())));
        }
    } else {
        resolve_with(reply, std::forward<Result>(result));
    }
}

template <class... P>
using HeldTuple = std::tuple<std::optional<typename ParamTraits<P>::Held>...>;

// Reads the parameters in order and stops at the first failure.
template <class... P, std::size_t... I>
bool read_params(const std::tuple<P...>& params, const CallView& view, HeldTuple<P...>& held, std::string& error,
                 std::index_sequence<I...>)
{
    // (Unused for a command without parameters.)
    [[maybe_unused]] auto read_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        using Param = std::tuple_element_t<K, std::tuple<P...>>;
        auto value = ParamTraits<Param>::read(std::get<K>(params), view);
        if (!value) {
            error = std::move(value.error());
            return false;
        }
        std::get<K>(held).emplace(std::move(*value));
        return true;
    };
    return (read_one(std::integral_constant<std::size_t, I>{}) && ...);
}

template <class Body, class... P>
decltype(auto) call_body(Body& body, HeldTuple<P...>& held)
{
    return std::apply([&](auto&... h) -> decltype(auto) { return std::invoke(body, ParamTraits<P>::pass(*h)...); },
                      held);
}

template <class Body, class... P>
using BodyResult = decltype(call_body<Body, P...>(std::declval<Body&>(), std::declval<HeldTuple<P...>&>()));

template <class Body, class... P>
struct Binding {
    std::string name;
    std::tuple<P...> params;
    Body body;

    // Reads the parameters; on failure answers the call and returns false.
    bool read(const AppHandle& app, CommandCall& call, HeldTuple<P...>& held) const
    {
        std::string error;
        CallView view{name, call, app};
        if (read_params(params, view, held, error, std::index_sequence_for<P...>{})) return true;
        call.reply.reject(Json(std::move(error)));
        return false;
    }

    void run(AppHandle app, CommandCall& call)
    {
        try {
            HeldTuple<P...> held;
            if (!read(app, call, held)) return;
            using Result = BodyResult<Body, P...>;
            if constexpr (std::is_void_v<Result>) {
                call_body<Body, P...>(body, held);
                call.reply.resolve(nullptr);
            } else {
                send_result(call.reply, call_body<Body, P...>(body, held));
            }
        } catch (...) {
            report_body_fault(name, std::current_exception());
        }
    }

    asio::awaitable<void> run_async(AppHandle app, CommandCall& call)
    {
        try {
            HeldTuple<P...> held;
            if (!read(app, call, held)) co_return;
            auto result = co_await call_body<Body, P...>(body, held);
            send_result(call.reply, std::move(result));
        } catch (...) {
            report_body_fault(name, std::current_exception());
        }
    }
};

[[noreturn]] void binding_error(std::string_view name, std::string_view problem);

} // namespace detail

class CommandTable {
public:
    // A table that may bind the commands of `known` (names and modes).
    explicit CommandTable(std::span<const CommandSpec> known);
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    // bind(name, mode, parameters..., body)
    template <class... Items>
    void bind(std::string_view name, Mode mode, Items&&... items)
    {
        static_assert(sizeof...(Items) >= 1, "a binding needs a body");
        constexpr std::size_t n_params = sizeof...(Items) - 1;
        auto all = std::forward_as_tuple(std::forward<Items>(items)...);
        auto params = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::make_tuple(std::get<I>(all)...);
        }(std::make_index_sequence<n_params>{});
        bind_parts(name, mode, std::move(params), std::get<n_params>(std::move(all)));
    }

    // The entry of exactly this name, or null. Allocates nothing.
    const CommandEntry* find(std::string_view name) const;

    std::size_t size() const { return entries_.size(); }
    std::vector<std::string_view> bound_names() const;

    // Runs every calling-thread call of this table inside `scope`, which is
    // handed the call and its body (the application marks the calls of an
    // open records import this way). None by default.
    using ThreadCallScope = std::function<void(const CommandCall& call, const std::function<void()>& body)>;
    void run_thread_calls_within(ThreadCallScope scope) { thread_call_scope_ = std::move(scope); }
    const ThreadCallScope& thread_call_scope() const { return thread_call_scope_; }

private:
    template <class... P, class Body>
    void bind_parts(std::string_view name, Mode mode, std::tuple<P...> params, Body&& raw_body)
    {
        using B = std::decay_t<Body>;
        using Result = detail::BodyResult<B, P...>;
        auto binding = std::make_shared<detail::Binding<B, P...>>(
            detail::Binding<B, P...>{std::string(name), std::move(params), std::forward<Body>(raw_body)});
        CommandEntry entry;
        entry.name = std::string(name);
        entry.mode = mode;
        if constexpr (detail::is_awaitable<Result>::value) {
            if (mode != Mode::Task) detail::binding_error(name, "a body that awaits can only run as a task");
            entry.run_async = [binding](AppHandle app, CommandCall& call) { return binding->run_async(app, call); };
        } else {
            entry.run = [binding](AppHandle app, CommandCall& call) { binding->run(app, call); };
        }
        add(std::move(entry));
    }

    void add(CommandEntry entry);

    std::unordered_map<std::string, Mode> known_;
    std::vector<std::unique_ptr<CommandEntry>> entries_;
    std::unordered_map<std::string_view, const CommandEntry*> by_name_;
    ThreadCallScope thread_call_scope_;
};

} // namespace corvane::commands
