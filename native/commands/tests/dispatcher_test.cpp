// The dispatcher over a table of test commands: name matching, the reading
// of parameters, the reply forms, and the two execution modes.
#include <atomic>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/async_runtime.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "app/tests/fresh_home.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"

namespace corvane::commands {
namespace {

using testing::CallRecorder;

struct FakeDb {
    // The label is what bodies send back, so a reply shows which instance the registry handed
    // over.
    std::string label = "fake-db";
};

// A refusal with fields of its own, the way CommandError and the restore
// refusals are.
struct Refusal {
    std::string code;
    std::string message;
};
// The JSON library finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal. It is what turns the error of fail_record into an object with two members.
void to_json(Json& out, const Refusal& r) { out = Json{{"code", r.code}, {"message", r.message}}; }

struct Point {
    int x = 0;
    int y = 0;
};
// The empty tag argument names the wanted type, since a return type alone cannot choose an
// overload. A failure comes back as the bare reason; the replies expected below put the parameter
// and command names in front of it.
std::expected<Point, std::string> read_json(const Json& value, std::type_identity<Point>)
{
    if (!value.is_object()) return std::unexpected(json_text::invalid_type(value, "struct Point"));
    Point p;
    // Each key is paired with the address of the member it fills, and the loop leaves at the first
    // fault. With {"x":1} it stores x, does not find y and returns "missing field `y`", so a
    // half-filled Point never gets out.
    for (auto [key, member] : {std::pair{"x", &p.x}, std::pair{"y", &p.y}}) {
        auto it = value.find(key);
        if (it == value.end()) return std::unexpected(std::string("missing field `") + key + "`");
        auto read = read_json_value<int>(*it);
        if (!read) return std::unexpected(read.error());
        *member = *read;
    }
    return p;
}

// The fixture binds these names, and each binding has to repeat the mode given here. "unbound" is
// listed on purpose without a body, to show that being listed is not enough for a call to be
// taken.
constexpr CommandSpec kTestCommands[] = {
    {"take_bool", Mode::Thread},       {"take_optional_bool", Mode::Thread}, {"take_text", Mode::Thread},
    {"take_u32", Mode::Thread},        {"take_f64", Mode::Thread},           {"take_list", Mode::Thread},
    {"take_any", Mode::Thread},        {"take_point", Mode::Thread},         {"take_two", Mode::Thread},
    {"list_things", Mode::Thread},     {"list_groups", Mode::Thread},        {"with_state", Mode::Thread},
    {"with_raw", Mode::Thread},        {"with_webview", Mode::Thread},       {"fail_text", Mode::Thread},
    {"fail_record", Mode::Thread},     {"nothing", Mode::Thread},            {"maybe", Mode::Thread},
    {"throws", Mode::Thread},          {"generate", Mode::Task},             {"generate_stream", Mode::Task},
    {"gated_task", Mode::Task},        {"state_task", Mode::Task},           {"awaiting_task", Mode::Task},
    {"unbound", Mode::Thread},
};

// Lets a test decide when a blocked task body may go on. Numbers are only ever added to the open
// set, so a release that comes before its wait is not lost. A wait for a number that nobody
// releases holds its worker thread for good.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    std::set<int> open;

    void release(int n)
    {
        std::lock_guard lock(mutex);
        open.insert(n);
        // Bodies waiting for different numbers share this one condition variable. Waking a single
        // one could pick a body whose number is still closed and leave the right one asleep.
        cv.notify_all();
    }
    void wait(int n)
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open.contains(n); });
    }
};

class DispatcherTest : public ::testing::Test {
protected:
    // The list goes in first, since bind checks names and modes against it. Several bodies capture
    // this fixture, so a test must have the reply of every task it started before it ends.
    DispatcherTest() : table_(kTestCommands)
    {
        table_.bind("take_bool", Mode::Thread, arg<bool>("flag"), [this](bool flag) {
            ++body_runs_;
            return std::expected<bool, std::string>(flag);
        });
        // Presence is sent apart from the value, because value_or(false) alone would make a
        // missing flag and an explicit false look the same.
        table_.bind("take_optional_bool", Mode::Thread, opt_arg<bool>("flag"), [](std::optional<bool> flag) {
            return std::expected<Json, std::string>(Json{{"present", flag.has_value()}, {"value", flag.value_or(false)}});
        });
        table_.bind("take_text", Mode::Thread, arg<std::string>("text"), [](std::string text) { return text; });
        table_.bind("take_u32", Mode::Thread, arg<std::uint32_t>("n"), [](std::uint32_t n) { return n; });
        table_.bind("take_f64", Mode::Thread, arg<double>("x"), [](double x) { return x; });
        // Replies with the number of elements, so reading the list is all that this command tests.
        table_.bind("take_list", Mode::Thread, arg<std::vector<std::string>>("items"),
                    [](std::vector<std::string> items) { return items.size(); });
        table_.bind("take_any", Mode::Thread, arg<Json>("value"), [](Json value) { return value; });
        // The factor keeps the two members apart in one number: x=1 and y=2 give 102, while
        // swapped members would give 201.
        table_.bind("take_point", Mode::Thread, arg<Point>("point"), [](Point p) { return p.x * 100 + p.y; });
        // The two parameters have different types and the counter moves only when the body runs,
        // so a test can tell which parameter was refused and that the body stayed out of it.
        table_.bind("take_two", Mode::Thread, arg<std::string>("first"), arg<bool>("second"),
                    [this](std::string first, bool second) {
                        ++body_runs_;
                        return first + (second ? "+" : "-");
                    });
        // isDemo as most database commands take it, and as the group and
        // room commands take it.
        table_.bind("list_things", Mode::Thread, opt_arg<bool>("includeArchived"), opt_arg<bool>("isDemo"),
                    state<FakeDb>("state"), [](std::optional<bool>, std::optional<bool> is_demo, FakeDb&) {
                        return std::expected<std::string, std::string>(is_demo.value_or(false) ? "demo" : "live");
                    });
        // The state parameter is called "db" here and "state" in list_things. The name is part of
        // the refusal text, which a test below compares for both.
        table_.bind("list_groups", Mode::Thread, arg<bool>("isDemo"), state<FakeDb>("db"),
                    [](bool is_demo, FakeDb&) { return std::string(is_demo ? "demo" : "live"); });
        table_.bind("with_state", Mode::Thread, arg<std::string>("id"), state<FakeDb>("state"),
                    [this](std::string id, FakeDb& db) {
                        ++body_runs_;
                        return db.label + ":" + id;
                    });
        // Shows the body the request as it came: the byte count for a bytes payload, the tree for
        // a JSON one, and null for whichever of the two it is not. An absent header gives null as
        // well.
        table_.bind("with_raw", Mode::Thread, raw_request, [](const Request& request) {
            Json out;
            out["bytes"] = request.bytes() ? Json(request.bytes()->bytes.size()) : Json(nullptr);
            out["json"] = request.json() ? *request.json() : Json(nullptr);
            out["path"] = request.header("x-export-path") ? Json(std::string(*request.header("x-export-path")))
                                                           : Json(nullptr);
            return out;
        });
        table_.bind("with_webview", Mode::Thread, calling_webview, app_handle,
                    [](CallingWebview webview, AppHandle app) {
                        return std::string(webview.label) + "/" + app.context.config.product_name;
                    });
        table_.bind("fail_text", Mode::Thread,
                    [] { return std::expected<int, std::string>(std::unexpected("The disk is full. Free some space.")); });
        table_.bind("fail_record", Mode::Thread,
                    [] { return std::expected<int, Refusal>(std::unexpected(Refusal{"NotFound", "no such thing"})); });
        // Success without a value; the caller still gets a reply, with null in it.
        table_.bind("nothing", Mode::Thread, [] { return std::expected<void, std::string>(); });
        table_.bind("maybe", Mode::Thread, opt_arg<int>("n"), [](std::optional<int> n) {
            return std::expected<std::optional<int>, std::string>(n);
        });
        // The return type is spelled out because a body that only throws would otherwise be
        // deduced as void, and the command is meant to be one that normally gives an int or an
        // error text.
        table_.bind("throws", Mode::Thread, []() -> std::expected<int, std::string> {
            throw std::runtime_error("broken invariant");
        });
        // A body may own what it needs (a move-only capture).
        table_.bind("generate", Mode::Task, [name = std::make_unique<std::string>("generate")] { return *name; });
        table_.bind("generate_stream", Mode::Task, [] { return std::string("generate_stream"); });
        // Blocks the worker thread it runs on, not just the task, until the test opens gate n.
        // Tests use this to hold a reply back for as long as they need.
        table_.bind("gated_task", Mode::Task, arg<int>("n"), [this](int n) {
            gate_.wait(n);
            return std::expected<int, std::string>(n);
        });
        table_.bind("state_task", Mode::Task, state<FakeDb>("state"),
                    [](FakeDb& db) { return std::expected<std::string, std::string>(db.label); });
        table_.bind("awaiting_task", Mode::Task, arg<int>("n"),
                    [](int n) -> asio::awaitable<std::expected<int, std::string>> {
                        // The lambda takes its own copy of n, so it does not depend on the
                        // coroutine's frame. The body is suspended here and resumes with the
                        // doubled number, 21 becoming 42 in the test below.
                        int doubled = co_await runtime::run_blocking([n] { return 2 * n; });
                        co_return doubled;
                    });
    }

    // One call and its expected reply. The arguments may be a JSON tree or raw bytes, and value
    // holds the result when ok is true and the error otherwise.
    struct CallRow {
        const char* what;
        const char* command;
        CallArguments arguments;
        bool ok;
        Json value;
    };

    // Runs each row as one call and compares its one reply.
    void expect_replies(std::span<const CallRow> rows)
    {
        for (const auto& row : rows) {
            // Adds the row's description to a failure message, since all rows fail at the same two
            // lines.
            SCOPED_TRACE(row.what);
            CallOutcome outcome = run(row.command, row.arguments);
            EXPECT_EQ(outcome.ok, row.ok);
            EXPECT_EQ(outcome.value, row.value);
        }
    }

    // The result only says whether the name was taken. What the command made of its arguments,
    // errors included, comes through the reply channel of the call.
    bool dispatch(CommandCall call) { return dispatch_command_in(table_, handle(), std::move(call)); }
    AppHandle handle() { return AppHandle{states_, events_, context_}; }

    // Dispatches a thread call and returns its one reply.
    CallOutcome run(std::string name, CallArguments args = Json::object())
    {
        // Use this for thread commands only. Their reply is there when dispatch returns, which the
        // count check relies on; a task could answer after this local recorder is gone, through a
        // pointer to it.
        CallRecorder recorder;
        EXPECT_TRUE(dispatch(recorder.call(std::move(name), std::move(args))));
        EXPECT_EQ(recorder.count(), 1u);
        return recorder.only();
    }

    // Declared first, so it is set up before the application context is constructed and torn down
    // after it.
    testing::FreshHome home_;
    CommandTable table_;
    app::StateRegistry states_;
    app::NullEventSink events_;
    app::AppContext context_;
    // Counts runs of take_bool, take_two and with_state only. Google Test builds a new fixture for
    // each test, so every test starts from 0.
    std::atomic<int> body_runs_{0};
    Gate gate_;
};

// ---- the reading rules, one row per situation ----

RawBody bytes(std::initializer_list<std::uint8_t> b) { return RawBody{std::vector<std::uint8_t>(b)}; }

TEST_F(DispatcherTest, ReadsArgumentsByTheSharedRules)
{
    // Missing and null differ only for a required parameter, where each has its own message; an
    // optional one takes both as absent. 4294967296 is 2^32, one past the largest u32, and is
    // refused as a value rather than as a type. Arguments that are JSON but not an object act like
    // an object without keys, so an optional flag is simply absent. A bytes payload is refused
    // even for an optional parameter, and even when it is empty.
    const CallRow rows[] = {
        {"present, right type", "take_bool", Json{{"flag", true}}, true, true},
        {"missing, optional", "take_optional_bool", Json::object(), true, Json{{"present", false}, {"value", false}}},
        {"null, optional", "take_optional_bool", Json{{"flag", nullptr}}, true, Json{{"present", false}, {"value", false}}},
        {"present, optional", "take_optional_bool", Json{{"flag", true}}, true, Json{{"present", true}, {"value", true}}},
        {"missing, required", "take_bool", Json::object(), false,
         "invalid args `flag` for command `take_bool`: command take_bool missing required key flag"},
        {"null, required", "take_bool", Json{{"flag", nullptr}}, false,
         "invalid args `flag` for command `take_bool`: invalid type: null, expected a boolean"},
        {"wrong type", "take_bool", Json{{"flag", "x"}}, false,
         "invalid args `flag` for command `take_bool`: invalid type: string \"x\", expected a boolean"},
        {"wrong type, optional", "take_optional_bool", Json{{"flag", 1}}, false,
         "invalid args `flag` for command `take_optional_bool`: invalid type: integer `1`, expected a boolean"},
        {"number for text", "take_text", Json{{"text", 5}}, false,
         "invalid args `text` for command `take_text`: invalid type: integer `5`, expected a string"},
        {"object for text", "take_text", Json{{"text", Json::object()}}, false,
         "invalid args `text` for command `take_text`: invalid type: map, expected a string"},
        {"negative for unsigned", "take_u32", Json{{"n", -1}}, false,
         "invalid args `n` for command `take_u32`: invalid value: integer `-1`, expected u32"},
        {"too large for u32", "take_u32", Json{{"n", 4294967296ull}}, false,
         "invalid args `n` for command `take_u32`: invalid value: integer `4294967296`, expected u32"},
        {"fraction for integer", "take_u32", Json{{"n", 1.5}}, false,
         "invalid args `n` for command `take_u32`: invalid type: floating point `1.5`, expected u32"},
        {"integer for float", "take_f64", Json{{"x", 2}}, true, 2.0},
        {"list element of wrong type", "take_list", Json{{"items", {"a", true}}}, false,
         "invalid args `items` for command `take_list`: invalid type: boolean `true`, expected a string"},
        {"text for list", "take_list", Json{{"items", "a"}}, false,
         "invalid args `items` for command `take_list`: invalid type: string \"a\", expected a sequence"},
        {"any value, null included", "take_any", Json{{"value", nullptr}}, true, nullptr},
        {"record", "take_point", Json{{"point", {{"x", 1}, {"y", 2}}}}, true, 102},
        {"record missing a field", "take_point", Json{{"point", {{"x", 1}}}}, false,
         "invalid args `point` for command `take_point`: missing field `y`"},
        {"bytes where JSON is needed", "take_bool", bytes({1, 2, 3}), false,
         "invalid args `flag` for command `take_bool`: command take_bool expected a value for key flag but the IPC "
         "call used a bytes payload"},
        {"bytes for an optional argument", "take_optional_bool", bytes({}), false,
         "invalid args `flag` for command `take_optional_bool`: command take_optional_bool expected a value for key "
         "flag but the IPC call used a bytes payload"},
        {"array arguments count as no keys", "take_bool", Json::array({true}), false,
         "invalid args `flag` for command `take_bool`: command take_bool missing required key flag"},
        {"text arguments count as no keys", "take_optional_bool", Json("flag"), true,
         Json{{"present", false}, {"value", false}}},
        {"null arguments count as no keys", "take_optional_bool", Json(nullptr), true,
         Json{{"present", false}, {"value", false}}},
        {"unknown keys are ignored", "take_bool", Json{{"other", 1}, {"flag", false}, {"more", "x"}}, true, false},
        {"escapes in a found text", "take_bool", Json{{"flag", "a\"b\n"}}, false,
         "invalid args `flag` for command `take_bool`: invalid type: string \"a\\\"b\\n\", expected a boolean"},
    };
    expect_replies(rows);
}

TEST_F(DispatcherTest, StopsAtTheFirstUnreadableParameterWithoutRunningTheBody)
{
    // Both fail; the first in declaration order is the one reported.
    CallOutcome outcome = run("take_two", Json{{"second", "yes"}});
    EXPECT_FALSE(outcome.ok);
    // "second" is wrong in this call too, but the reply speaks of "first" alone, so reading stops
    // at the first failure.
    EXPECT_EQ(outcome.value, "invalid args `first` for command `take_two`: command take_two missing required key first");
    outcome = run("take_two", Json{{"first", "a"}, {"second", "yes"}});
    EXPECT_EQ(outcome.value, "invalid args `second` for command `take_two`: invalid type: string \"yes\", expected a boolean");
    // Read after two refused calls: the counter would have moved if a body had run with only some
    // of its parameters read.
    EXPECT_EQ(body_runs_, 0);

    // Order of keys in the object plays no part.
    outcome = run("take_two", Json::parse(R"({"second": true, "first": "a"})"));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, "a+");
    // One run in total, from the single call whose two parameters could both be read.
    EXPECT_EQ(body_runs_, 1);
}

TEST_F(DispatcherTest, IsDemoIsOptionalForMostCommandsAndRequiredForGroups)
{
    // Both commands also take the database. With it in place, a refusal in these rows can only
    // come from isDemo.
    states_.emplace<FakeDb>();
    // A missing or null isDemo means live data for list_things, while list_groups refuses both.
    // Text is never converted: "true" in quotes is an error and not a true flag.
    const CallRow rows[] = {
        {"isDemo missing", "list_things", Json::object(), true, "live"},
        {"isDemo null", "list_things", Json{{"isDemo", nullptr}}, true, "live"},
        {"isDemo false", "list_things", Json{{"isDemo", false}}, true, "live"},
        {"isDemo true", "list_things", Json{{"isDemo", true}}, true, "demo"},
        {"isDemo as text", "list_things", Json{{"isDemo", "true"}}, false,
         "invalid args `isDemo` for command `list_things`: invalid type: string \"true\", expected a boolean"},
        {"group isDemo missing", "list_groups", Json::object(), false,
         "invalid args `isDemo` for command `list_groups`: command list_groups missing required key isDemo"},
        {"group isDemo null", "list_groups", Json{{"isDemo", nullptr}}, false,
         "invalid args `isDemo` for command `list_groups`: invalid type: null, expected a boolean"},
        {"group isDemo true", "list_groups", Json{{"isDemo", true}}, true, "demo"},
        {"group isDemo false", "list_groups", Json{{"isDemo", false}}, true, "live"},
    };
    expect_replies(rows);
}

TEST_F(DispatcherTest, RefusesACommandWhoseStateIsNotManaged)
{
    // list_things has no "id" parameter, so all three argument sets must end in the same refusal,
    // whatever type the extra key has. Its two optional flags are absent and pass, which leaves
    // the state as the only thing to fail.
    for (Json args : {Json::object(), Json{{"id", "s1"}}, Json{{"id", 7}}}) {
        SCOPED_TRACE(args.dump());
        CallOutcome outcome = run("list_things", args);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.value, "state not managed for field `state` on command `list_things`. You must call "
                                 "`.manage()` before using this command");
    }
    // The key of a state object is the parameter's own name.
    EXPECT_EQ(run("list_groups", Json{{"isDemo", true}}).value,
              "state not managed for field `db` on command `list_groups`. You must call `.manage()` before using "
              "this command");

    // The refused calls leave nothing behind: once the object is registered, the same fixture
    // serves a command that needs it.
    states_.emplace<FakeDb>();
    CallOutcome outcome = run("with_state", Json{{"id", "s1"}});
    EXPECT_TRUE(outcome.ok);
    // The label and the id are joined by the body, so this shows that both the state object and
    // the argument reached it.
    EXPECT_EQ(outcome.value, "fake-db:s1");
}

TEST_F(DispatcherTest, HandsTheRawRequestAndTheCallingWindowToTheBody)
{
    // The run helper cannot pass headers or a window label, so these calls are built with a
    // recorder directly.
    CallRecorder recorder;
    ASSERT_TRUE(dispatch(recorder.call("with_raw", bytes({1, 2, 3, 4}), {{"x-export-path", "/tmp/out.pdf"}})));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(recorder.only().value, (Json{{"bytes", 4}, {"json", nullptr}, {"path", "/tmp/out.pdf"}}));

    CallOutcome outcome = run("with_raw", Json{{"a", 1}});
    EXPECT_EQ(outcome.value, (Json{{"bytes", nullptr}, {"json", {{"a", 1}}}, {"path", nullptr}}));

    CallRecorder recovery;
    // "recovery" replaces the recorder's default label "main", so the first half of the reply must
    // come from this call. The second half comes from the context's configuration.
    ASSERT_TRUE(dispatch(recovery.call("with_webview", Json::object(), {}, "recovery")));
    EXPECT_EQ(recovery.only().value, "recovery/Corvane");
}

TEST_F(DispatcherTest, TurnsResultsAndErrorsIntoTheirJsonForms)
{
    // An error keeps its shape: plain text stays a string and a record becomes an object. A
    // command without a result and an empty optional both succeed with null, so the caller cannot
    // tell them apart by the value.
    const CallRow rows[] = {
        {"text error", "fail_text", Json::object(), false, "The disk is full. Free some space."},
        {"refusal record", "fail_record", Json::object(), false, Json{{"code", "NotFound"}, {"message", "no such thing"}}},
        {"nothing", "nothing", Json::object(), true, nullptr},
        {"absent optional", "maybe", Json::object(), true, nullptr},
        {"present optional", "maybe", Json{{"n", 3}}, true, 3},
    };
    expect_replies(rows);
}

TEST_F(DispatcherTest, AnswersOnceWhenABodyThrows)
{
    CallOutcome outcome = run("throws");
    EXPECT_FALSE(outcome.ok);
    // The exception's own text, "broken invariant", does not reach the caller. The run helper has
    // already checked that this is the only reply.
    EXPECT_EQ(outcome.value, "internal error: the call was dropped without a reply");
}

TEST_F(DispatcherTest, MatchesOnlyTheExactName)
{
    // The near misses cover spaces, letter case, and one character too many or too few. "generate"
    // is a prefix of "generate_stream", so the names between them, such as "generate_" and
    // "generate_str", show that neither a prefix nor an extension of a command matches.
    struct Row {
        const char* name;
        bool handled;
    } rows[] = {
        {"take_bool", true},       {"take_bool ", false}, {" take_bool", false},   {"Take_bool", false},
        {"TAKE_BOOL", false},      {"take_boolx", false}, {"take_boo", false},     {"", false},
        {"generate", true},        {"generate_stream", true}, {"generate_", false}, {"generate_str", false},
        {"generate_streams", false}, {"unbound", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CallRecorder recorder;
        {
            // The inner block ends the life of the call before the replies are counted, so an
            // answer sent on its release would show up in the count.
            auto call = recorder.call(row.name, Json{{"flag", true}});
            EXPECT_EQ(dispatch(std::move(call)), row.handled);
        }
        if (row.handled) {
            // Two of the handled names are tasks, whose reply may come after dispatch has
            // returned; for the thread command the wait ends at once.
            ASSERT_TRUE(recorder.wait_for(1));
            EXPECT_EQ(recorder.count(), 1u);
        } else {
            // Released unanswered: the shell answers "Command {} not found".
            EXPECT_EQ(recorder.count(), 0u);
        }
    }
    // An embedded NUL makes a different name.
    CallRecorder recorder;
    // The length 10 takes in the nine letters and the NUL. Without it the string would be built up
    // to the NUL only and be the valid name "take_bool".
    EXPECT_FALSE(dispatch(recorder.call(std::string("take_bool\0", 10), Json{{"flag", true}})));
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(DispatcherTest, ATaskCommandReturnsBeforeItsReplyExists)
{
    CallRecorder recorder;
    EXPECT_TRUE(dispatch(recorder.call("gated_task", Json{{"n", 1}})));
    // This is no race: the body cannot get past gate 1 until the next line opens it, so there is
    // no reply yet however fast the worker is.
    EXPECT_EQ(recorder.count(), 0u);
    gate_.release(1);
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.only().value, 1);
}

TEST_F(DispatcherTest, OverlappingTaskCallsEachGetTheirOwnReply)
{
    // The count may exceed the number of worker threads, in which case some calls stay queued
    // while others block. All gates are therefore opened before the first wait; waiting for one
    // reply at a time with the other gates shut could hang.
    constexpr int kCalls = 24;
    std::vector<std::unique_ptr<CallRecorder>> recorders;
    for (int n = 0; n < kCalls; ++n) {
        // Held by pointer because a recorder contains a mutex and cannot be moved, and because its
        // channel points back to it. The vector may grow without disturbing the recorders.
        recorders.push_back(std::make_unique<CallRecorder>());
        EXPECT_TRUE(dispatch(recorders.back()->call("gated_task", Json{{"n", n}})));
    }
    // Release them last to first, so the replies come in another order.
    for (int n = kCalls - 1; n >= 0; --n) gate_.release(n);
    for (int n = 0; n < kCalls; ++n) {
        ASSERT_TRUE(recorders[n]->wait_for(1));
        // Recorder n must hold the value n, so a reply delivered to the wrong call is caught even
        // though all 24 arrive.
        CallOutcome outcome = recorders[n]->only();
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.value, n);
    }
}

TEST_F(DispatcherTest, ATaskReadsItsParametersInsideTheTask)
{
    // Occupy every worker, so that the task cannot start before the state
    // object exists; it must then find it.
    const int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::unique_ptr<CallRecorder>> blockers;
    // Each blocker counts down once and then keeps its thread, so the latch reaches zero only when
    // that many different threads are held. This relies on the pool having one thread for each
    // hardware thread: with fewer the wait would never end, and with more a free one could start
    // the task too early. A reported concurrency of 0 is taken as 1.
    std::latch all_busy(workers);
    std::promise<void> go;
    // A shared future can be copied into every blocker, and a single set_value then lets them all
    // go.
    std::shared_future<void> released = go.get_future().share();
    for (int i = 0; i < workers; ++i) {
        asio::post(runtime::async_pool(), [&all_busy, released] {
            all_busy.count_down();
            released.wait();
        });
    }
    // The task must not be dispatched before this returns, or a worker that is still free could
    // pick it up.
    all_busy.wait();

    CallRecorder recorder;
    // No FakeDb exists at this point, yet the call is accepted. Had the parameters been read here,
    // the reply would be the refusal for unmanaged state.
    EXPECT_TRUE(dispatch(recorder.call("state_task")));
    // The label differs from the default "fake-db", so the reply proves that the task saw this
    // very object. Registration has to come before the workers are let go.
    states_.emplace<FakeDb>(FakeDb{"registered-later"});
    go.set_value();
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.only().value, "registered-later");
}

TEST_F(DispatcherTest, ATaskArgumentErrorIsTheTasksReply)
{
    CallRecorder recorder;
    // The name matches, so the call counts as taken although its argument is wrong. The body is
    // never entered, so no gate needs to be opened.
    EXPECT_TRUE(dispatch(recorder.call("gated_task", Json{{"n", "one"}})));
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.only().value, "invalid args `n` for command `gated_task`: invalid type: string \"one\", expected i32");
}

TEST_F(DispatcherTest, ATaskBodyMayAwait)
{
    CallRecorder recorder;
    EXPECT_TRUE(dispatch(recorder.call("awaiting_task", Json{{"n", 21}})));
    // The reply comes only after the awaited work is done, so it has to be waited for as with any
    // other task.
    ASSERT_TRUE(recorder.wait_for(1));
    CallOutcome outcome = recorder.only();
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.value, 42);
}

// ---- the production table ----

TEST(CommandList, HoldsEveryCommandOnceWithItsMode)
{
    auto specs = all_command_specs();
    const std::size_t listed = specs.size();
    // Fixed on purpose: adding or removing a command has to change this number and one of the two
    // mode counts, since 63 tasks and 143 thread commands make up the 206.
    EXPECT_EQ(listed, 206u);
    std::set<std::string_view> names;
    int tasks = 0;
    for (const auto& spec : specs) {
        // insert reports false in second when the name was already in the set, which is how a
        // duplicate is found and named.
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        if (spec.mode == Mode::Task) ++tasks;
    }
    EXPECT_EQ(tasks, 63);
    EXPECT_EQ(listed - tasks, 143u);
}

TEST(ProductionTable, BindsTheSystemCommandsAndRefusesUnboundNames)
{
    testing::FreshHome home;
    const CommandTable& table = production_command_table();
    for (auto name : {"read_recent_logs", "log_file_path", "log_file_meta", "get_system_info"}) {
        const CommandEntry* entry = table.find(name);
        // Ends the test on a missing entry, because the next line reads through the pointer.
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->mode, Mode::Thread);
    }
    // Checked in this direction only: every bound name must be listed, while a listed name may
    // still be without a body.
    for (auto name : table.bound_names()) {
        bool listed = false;
        for (const auto& spec : all_command_specs()) listed = listed || spec.name == name;
        EXPECT_TRUE(listed) << name;
    }

    // A listed command with no body yet is refused like an unknown name.
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    CallRecorder recorder;
    // Holds only while this command has no body. Once it is bound the block is skipped, so the
    // test does not start the real command.
    if (table.find("check_for_update_native") == nullptr) {
        EXPECT_FALSE(dispatch_command({states, events, context}, recorder.call("check_for_update_native")));
        EXPECT_EQ(recorder.count(), 0u);
    }
    EXPECT_TRUE(dispatch_command({states, events, context}, recorder.call("get_system_info")));
    // No wait is needed, as get_system_info runs in thread mode and has answered by the time
    // dispatch returns.
    EXPECT_EQ(recorder.count(), 1u);
}

TEST(CommandTableDeathTest, RefusesABindingThatDisagreesWithTheList)
{
    // This style runs the test program afresh for each death test instead of only forking it,
    // which matters once earlier tests have started worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr CommandSpec specs[] = {{"a_thread_command", Mode::Thread}, {"a_task", Mode::Task}};
    // The block runs in a child process that has to die with the given message on its error
    // output. The table is therefore built anew inside each block, and this process never sees the
    // failed binding.
    EXPECT_DEATH(
        {
            CommandTable table(specs);
            table.bind("not_listed", Mode::Thread, [] { return 1; });
        },
        "`not_listed`: not a command of this table");
    // The name is listed here, so only the mode is at odds with the list.
    EXPECT_DEATH(
        {
            CommandTable table(specs);
            table.bind("a_task", Mode::Thread, [] { return 1; });
        },
        "`a_task`: this command runs as a task");
    // Both bindings have the right name and mode, so the first is accepted and the second can fail
    // only for being a repeat.
    EXPECT_DEATH(
        {
            CommandTable table(specs);
            table.bind("a_thread_command", Mode::Thread, [] { return 1; });
            table.bind("a_thread_command", Mode::Thread, [] { return 2; });
        },
        "`a_thread_command`: bound twice");
}

} // namespace
} // namespace corvane::commands
