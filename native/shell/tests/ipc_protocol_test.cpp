/*
 * Checks the rules by which the shell accepts a page's call, reads its arguments and answers it,
 * by calling the protocol functions directly without opening a window. The tests roughly follow a
 * call: who sent it, which command its path names, what kind and size of body it carries, then how
 * the outcome becomes a status and text, and how a long text is cut into parts. Checks that refuse
 * a call return an optional text, so an empty optional means accepted. The tests share no data,
 * but the one for the data folder changes an environment variable of the whole process while it
 * runs.
 */
#include "shell/ipc_protocol.h"

#include "commands/json_writer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::shell {
namespace {

using commands::Json;
using commands::RawBody;

// One row of the caller table; `what` is printed when the row fails, since the facts alone would
// not tell which rule broke.
struct CallerCase {
    const char* what;
    CallerFacts facts;
    bool accepted;
};

TEST(IpcProtocol, OnlyOurOwnOriginInOurOwnWindowMayCall)
{
    // The first fact tells whether the call came from our own window, the last is the Origin
    // header, if there was one. All three facts must hold together, and the origin is compared
    // whole: a trailing slash or a longer host name is enough to be refused.
    const CallerCase cases[] = {
        {"own page, own window", {true, "POST", "app://localhost"}, true},
        {"own page, foreign web view", {false, "POST", "app://localhost"}, false},
        {"sandboxed or data: frame", {true, "POST", "null"}, false},
        {"other web origin", {true, "POST", "https://example.org"}, false},
        {"look-alike origin", {true, "POST", "app://localhost.example.org"}, false},
        {"origin with a path", {true, "POST", "app://localhost/"}, false},
        {"no Origin header", {true, "POST", std::nullopt}, false},
        {"navigation GET", {true, "GET", "app://localhost"}, false},
    };
    for (const auto& c : cases) {
        auto refusal = refuse_caller(c.facts, "get_system_info");
        EXPECT_EQ(!refusal.has_value(), c.accepted) << c.what;
        // The command's name belongs in the refusal, so the page can tell which of its calls was
        // turned away.
        if (refusal) EXPECT_TRUE(refusal->starts_with("Command get_system_info was refused")) << c.what;
    }
}

TEST(IpcProtocol, CommandNameIsThePercentDecodedPath)
{
    // The leading slash is dropped and the rest decoded, with nothing trimmed: %20 leaves a
    // trailing space in the name, and %2F becomes a slash inside it rather than a path separator.
    // An empty name, a cut-off escape (%2) or one that is not hexadecimal (%zz) gives no name at
    // all.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/get_system_info", "get_system_info"},
        {"/get_system_info%20", "get_system_info "},
        {"/na%2Fme", "na/me"},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/bad%2", std::nullopt},
        {"/bad%zz", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(command_name_from_path(path), expected) << path;
}

// A view of the text's bytes without a copy: the text must outlive the span, so callers pass
// literals or named strings.
std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(IpcProtocol, ArgumentsAreJsonUnlessTheBodyIsDeclaredRaw)
{
    auto json = arguments_from_body("application/json", bytes_of(R"({"id":"a","isDemo":null})"), "get_setting");
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(std::get<Json>(*json), Json::parse(R"({"id":"a","isDemo":null})"));

    // A command without arguments may send no body at all; that reads as an empty object, although
    // an empty text is not valid JSON.
    auto empty = arguments_from_body("application/json", {}, "get_system_info");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(std::get<Json>(*empty), Json::object());

    // The length is given because the second byte is zero, at which a plain C string would end.
    // Neither that zero nor the byte 0xff, which is invalid in UTF-8, may be changed or dropped on
    // the way.
    const std::string raw_text("\x01\x00\xff{", 4);
    auto raw = arguments_from_body("Application/Octet-Stream", bytes_of(raw_text), "save_export_file");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(std::get<RawBody>(*raw).bytes, (std::vector<std::uint8_t>{1, 0, 255, '{'}));

    // A parse failure comes back as an error value naming the command, not as an exception.
    auto broken = arguments_from_body("application/json", bytes_of("{nope"), "get_setting");
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().starts_with("invalid args for command `get_setting`")) << broken.error();
}

TEST(IpcProtocol, ABodyNestedPastTheLimitIsRefusedBeforeItIsParsed)
{
    // The hostile body of the report: about 100 KB, 50,000 levels deep.
    const std::string deep = R"({"key":"d","value":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}";
    // The object adds one level to the 50,000 arrays, far over the limit of 256. The brackets are
    // balanced, so the refusal is owed to the depth and not to broken syntax.
    auto refused = arguments_from_body("application/json", bytes_of(deep), "set_setting");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with(
        "invalid args for command `set_setting`: the arguments nest arrays and objects more than 256 levels deep"))
        << refused.error();
    // Raw bytes are not JSON and are never walked.
    auto raw = arguments_from_body("application/octet-stream", bytes_of(deep), "save_export_file");
    ASSERT_TRUE(raw.has_value());
    // All 100,020 bytes must arrive: 19 before the brackets, 100,000 brackets and the closing
    // brace.
    EXPECT_EQ(std::get<RawBody>(*raw).bytes.size(), deep.size());
}

TEST(IpcProtocol, OnlyJsonAndByteBodiesAreTaken)
{
    // Letter case, surrounding blanks and parameters after the semicolon do not matter, but the
    // type itself must match to its end, which is why application/jsonx is refused. An empty type
    // is refused too, not taken as JSON by default.
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"Application/JSON; charset=UTF-8", true},
        {" application/json ", true},
        {"application/octet-stream", true},
        {"", false},                                  // an untyped blob or file
        {"text/plain;charset=UTF-8", false},          // a bare string body
        {"multipart/form-data; boundary=x", false},   // a form
        {"application/x-www-form-urlencoded", false}, // URL parameters
        {"application/jsonx", false},
        {"image/png", false},                         // a typed file
    };
    for (const auto& [type, taken] : cases) {
        auto refusal = refuse_body_kind(type, "get_setting");
        EXPECT_EQ(!refusal.has_value(), taken) << type;
        if (refusal) {
            EXPECT_TRUE(refusal->starts_with("Command get_setting was refused: its request must carry JSON arguments "
                                             "(application/json) or bytes (application/octet-stream)"))
                << *refusal;
        }
    }
}

TEST(IpcProtocol, BodiesAreCappedByKind)
{
    EXPECT_EQ(kMaxJsonBodyBytes, 64u * 1024 * 1024);
    EXPECT_EQ(kMaxExportBodyBytes, 512u * 1024 * 1024);
    // The content type alone does not decide the cap: write_raw_data_export sends JSON like
    // get_setting, yet gets the export limit.
    EXPECT_EQ(body_limit("get_setting", "application/json"), kMaxJsonBodyBytes);
    EXPECT_EQ(body_limit("update_session", "application/json; charset=utf-8"), kMaxJsonBodyBytes);
    EXPECT_EQ(body_limit("write_raw_data_export", "application/json"), kMaxExportBodyBytes);
    EXPECT_EQ(body_limit("save_export_file", "application/octet-stream"), kMaxExportBodyBytes);
    // The largest legitimate fixed-size argument, dictation audio, fits with room.
    EXPECT_GT(kMaxJsonBodyBytes, 13'018'796u * 2);
    // The limit is passed in bytes and shown in MiB: 67,108,864 / 1,048,576 = 64.
    EXPECT_EQ(body_too_large_text("set_setting", kMaxJsonBodyBytes),
              "Command set_setting was refused: its request body is larger than 64 MiB, the most it may carry. "
              "Send less in one call, for example by exporting fewer records or pages at a time.");

    // Only plain digits count as a length. Zero is a real length and must stay distinct from no
    // usable length, and the twenty nines exceed the largest 64-bit value, so they give nothing
    // rather than a wrapped, small number.
    EXPECT_EQ(declared_body_length("1234"), 1234u);
    EXPECT_EQ(declared_body_length("0"), 0u);
    for (const char* bad : {"", "-1", "12a", " 12", "99999999999999999999"})
        EXPECT_EQ(declared_body_length(bad), std::nullopt) << bad;
}

TEST(IpcProtocol, SchemesServeOnlyTheLocalPseudoHost)
{
    // After the host only the end, a slash or a question mark may follow. A port, a user name or a
    // longer host makes it another authority, even though the text still contains "localhost".
    const std::pair<const char*, bool> cases[] = {
        {"asset://localhost/%2Fhome%2Fa.wav", true},
        {"asset://localhost", true},
        {"asset://localhost?x", true},
        {"asset://example.org/%2Fhome%2Fa.wav", false},
        {"asset://localhost.example.org/a", false},
        {"asset://localhost:8080/a", false},
        {"asset://user@localhost/a", false},
        {"asset:///a", false},
        {"asset:localhost/a", false},
    };
    for (const auto& [url, served] : cases) EXPECT_EQ(is_local_pseudo_host(url), served) << url;
    EXPECT_EQ(kLocalFilePolicy, "default-src 'none'; media-src 'self'; sandbox");
}

TEST(IpcProtocol, AnApplicationWindowStaysOnItsOwnOrigin)
{
    // The sources a frame may come from, passed in by the caller; without an entry here, the forms
    // site below would not load.
    const std::vector<std::string> frames{"'self'", "blob:", "https://forms.example.org"};
    // Two separate answers for each address, as some documents may fill a frame but must not
    // replace the window's page. In this table whatever may be on top may also be loaded.
    struct NavigationCase {
        const char* url;
        bool top;   // may be the window's top document
        bool frame; // may be loaded at all
    };
    // The scheme is compared without regard to case. A blob: address is judged by the origin
    // inside it, so ours loads in a frame and example.org's does not. An allowed site must end
    // where its host ends: forms.example.org.evil.net only begins like the allowed one.
    const NavigationCase cases[] = {
        {"app://localhost/index.html", true, true},
        {"app://localhost/recovery.html#x", true, true},
        {"APP://localhost/index.html", true, true},
        {"app://localhost.example.org/index.html", false, false},
        {"app://evil/index.html", false, false},
        {"http://127.0.0.1:8080/", false, false},
        {"https://example.org/", false, false},
        {"data:text/html,<p>x</p>", false, false},
        {"file:///etc/passwd", false, false},
        {"asset://localhost/%2Fa.html", false, false},
        {"ipc://localhost/get_system_info", false, false},
        {"javascript:alert(1)", false, false},
        {"about:blank", false, false},
        {"about:srcdoc", false, true},
        {"blob:app://localhost/0b7e-11", false, true},
        {"blob:https://example.org/0b7e-11", false, false},
        {"https://forms.example.org/survey?id=1", false, true},
        {"https://forms.example.org", false, true},
        {"https://forms.example.org.evil.net/", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_app_origin_url(c.url), c.top) << c.url;
        EXPECT_EQ(may_load_in_window(c.url, frames), c.frame) << c.url;
    }
}

TEST(IpcProtocol, OutcomesBecomeStatusAndJsonBody)
{
    EXPECT_EQ(reply_for({true, Json{{"appVersion", "1.0.4"}}}).status, 200);
    EXPECT_EQ(reply_for({true, Json{{"appVersion", "1.0.4"}}}).body, R"({"appVersion":"1.0.4"})");
    // A command with nothing to return still sends the JSON text null, so the page can parse every
    // successful body the same way.
    EXPECT_EQ(reply_for({true, nullptr}).body, "null");
    auto rejected = reply_for({false, Json{{"code", "NotFound"}, {"message", "gone"}}});
    EXPECT_EQ(rejected.status, 400);
    EXPECT_EQ(Json::parse(rejected.body)["code"], "NotFound");
    // Broken UTF-8 in a text still gives a reply instead of taking the call down.
    auto broken = reply_for({false, Json(std::string("bad \xff byte"))});
    EXPECT_EQ(broken.status, 400);
    // Only the kind of value is checked, not what takes the place of the bad byte.
    EXPECT_TRUE(Json::parse(broken.body).is_string());
    EXPECT_EQ(unknown_command_text("nope"), "Command nope not found");
    // A reply the command wrote as text goes out as that text.
    commands::JsonWriter list;
    // The reply is one array of one text, with quotes to escape and a letter outside ASCII that
    // must go out as it is.
    list.begin_array();
    list.string("a \"quoted\" é");
    list.end_array();
    // The written text is the outcome's third member and wins over the null value beside it;
    // otherwise the body would be "null". Finishing moves the text out of the writer, so the
    // writer is not used again.
    auto written = reply_for({true, nullptr, std::move(list).finish()});
    EXPECT_EQ(written.status, 200);
    EXPECT_EQ(written.body, R"(["a \"quoted\" é"])");
}

TEST(IpcProtocol, EventScriptCannotBreakOutOfItsCall)
{
    // Both the event's name and its payload try to close the string and the call early; each must
    // stay inside its own quotes.
    auto script = event_delivery_script("x\");alert(1);//", 3, Json{{"text", "</script>\u2028\"); evil()"}});
    EXPECT_EQ(script.find('\n'), std::string::npos);
    EXPECT_EQ(script.find("\xe2\x80\xa8"), std::string::npos); // U+2028 is escaped
    // The conditions joined by && stop the script before the call when the page has another origin
    // or has not set up its receiver. The quote in the name comes out as \", so the alert stays
    // part of the text, and the number 3 follows unquoted.
    EXPECT_TRUE(script.starts_with("location.origin===\"app://localhost\"&&window.__CORVANE_SHELL_DELIVER__&&"
                                   "window.__CORVANE_SHELL_DELIVER__(\"x\\\");alert(1);//\",3,"));
    EXPECT_TRUE(script.ends_with(");"));
}

TEST(IpcProtocol, ShellOperationsAreGrantedToNamedWindowsOnly)
{
    struct GrantCase {
        std::string_view operation;
        std::string_view window;
        bool allowed;
    };
    // Grants are pairs of operation and window, both compared whole: zoom is for main only, the
    // folder lookup for main and recovery. A trailing space makes another, unknown operation, and
    // an empty window name is granted nothing.
    const GrantCase cases[] = {
        {"plugin:webview|set_webview_zoom", "main", true},
        {"plugin:webview|set_webview_zoom", "recovery", false},
        {"plugin:webview|set_webview_zoom", "", false},
        {"plugin:webview|set_webview_zoom ", "main", false},
        {"plugin:fs|read_file", "main", false},
        {"plugin:window|close", "recovery", false},
        {"plugin:path|resolve_directory", "main", true},
        {"plugin:path|resolve_directory", "recovery", true},
        {"plugin:path|resolve_directory", "other", false},
    };
    for (const auto& c : cases) {
        auto refusal = refuse_shell_operation(c.operation, c.window);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.operation << " from " << c.window;
        // The refusal is the same whether the operation is unknown or merely not granted to this
        // window.
        if (refusal) EXPECT_EQ(*refusal, fmt::format("Command {} not allowed by ACL", c.operation));
    }
    // Ordinary commands must not be taken for shell operations, as they do not go by this grant
    // table.
    EXPECT_TRUE(is_shell_operation("plugin:webview|set_webview_zoom"));
    EXPECT_FALSE(is_shell_operation("get_system_info"));
}

TEST(IpcProtocol, ZoomLevelMustBeAPositiveNumber)
{
    using commands::Json;
    EXPECT_EQ(zoom_level_argument(Json{{"value", 1.25}}).value(), 1.25);
    // A whole number is as good as a fraction; JSON keeps the two apart, so both are tried.
    EXPECT_EQ(zoom_level_argument(Json{{"value", 2}}).value(), 2.0);
    // Each way to be wrong: missing, null, a number sent as text, zero, negative, too large, and
    // arguments that are no object.
    for (const Json& bad : {Json::object(), Json{{"value", nullptr}}, Json{{"value", "1.5"}}, Json{{"value", 0}},
                            Json{{"value", -1}}, Json{{"value", 11}}, Json::array()}) {
        auto level = zoom_level_argument(bad);
        ASSERT_FALSE(level.has_value()) << bad.dump();
        // Finding the text from position 0 backwards can only match at the start, so this tests
        // the prefix and leaves the ending free.
        EXPECT_EQ(level.error().rfind("invalid args `value` for command `plugin:webview|set_webview_zoom`", 0), 0u);
    }
    EXPECT_FALSE(zoom_level_argument(commands::RawBody{{1, 2}}).has_value());
}

TEST(IpcProtocol, OnlyTheApplicationDataFolderCanBeNamed)
{
    using commands::Json;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before the variable is set, because setenv may invalidate what getenv's pointer
    // refers to. Afterwards `saved` serves only to tell whether the variable was set.
    std::string restore = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/home/ada/.local/share", 1);
    EXPECT_EQ(resolve_directory(Json{{"directory", "AppLocalData"}}, "com.corvane.app").value(),
              "/home/ada/.local/share/com.corvane.app");
    // Other folder names are refused rather than resolved, so a page cannot ask for the home
    // folder this way.
    for (const Json& bad : {Json::object(), Json{{"directory", "Home"}}, Json{{"directory", 12}}, Json::array()}) {
        auto folder = resolve_directory(bad, "com.corvane.app");
        ASSERT_FALSE(folder.has_value()) << bad.dump();
        EXPECT_EQ(folder.error().rfind("invalid args `directory` for command `plugin:path|resolve_directory`", 0), 0u);
    }
    EXPECT_FALSE(resolve_directory(commands::RawBody{{1}}, "com.corvane.app").has_value());
    // Unset and empty are different states, so a variable that was not there is removed again
    // instead of being set to an empty text.
    if (saved) ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace corvane::shell

namespace corvane::shell {
namespace {

TEST(IpcProtocol, ACallsNumberIsReadFromTheQuery)
{
    // The key must be exactly `call`, wherever it stands in the query, so recall=5 does not count.
    // The 13 digits of the second case are taken, the 16 digits further down are refused although
    // they would fit in 64 bits.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"call=17", 17},
        {"x=1&call=9007199254740", 9007199254740},
        {"call=", std::nullopt},
        {"call=12a", std::nullopt},
        {"call=-3", std::nullopt},
        {"call=1234567890123456", std::nullopt}, // more digits than the page ever sends
        {"recall=5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(reply_call_id(query), expected) << query;
}

// A reply's text, the part size asked for, and the parts expected.
struct PartsCase {
    const char* what;
    std::string text;
    // For pieces of text this is a ceiling; for lists it is the size from which a part is closed
    // at the next comma between elements, so a part can be longer.
    std::size_t part_bytes;
    std::vector<std::string> parts;
};

TEST(IpcProtocol, ALongReplyIsCutBetweenCharactersIntoPartsThatMakeTheWhole)
{
    // With 5 bytes a part, six two-byte letters and abc make 15 bytes: the cut at 5 backs up to 4,
    // the next falls at 8, then two letters and the a fill 5 exactly, leaving bc. An empty text
    // still gives one empty part, not none.
    const PartsCase cases[] = {
        {"shorter than a part", R"(["a"])", 16, {R"(["a"])"}},
        {"empty", "", 16, {""}},
        {"plain text, cut evenly", "abcdefgh", 4, {"abcd", "efgh"}},
        // Two-byte characters: a cut after 5 bytes would split the third.
        {"two-byte characters", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9abc", 5,
         {"\u00e9\u00e9", "\u00e9\u00e9", "\u00e9\u00e9a", "bc"}},
        {"a four-byte character at the cut", "ab\U0001F600cd", 4, {"ab", "\U0001F600", "cd"}},
    };
    for (const auto& c : cases) {
        auto parts = long_reply_parts(c.text, c.part_bytes);
        EXPECT_EQ(parts, c.parts) << c.what;
        std::string joined;
        for (const auto& part : parts) {
            EXPECT_LE(part.size(), c.part_bytes) << c.what;
            joined += part;
        }
        EXPECT_EQ(joined, c.text) << c.what;
    }
}

TEST(IpcProtocol, AListReplyIsCutBetweenItsElementsIntoArraysOfTheirOwn)
{
    // In the first case the elements take one byte at the first comma, under 2, and three at the
    // second, so the part closes there. The list's own brackets are not carried over; each part
    // gets a pair of its own. A text that is no complete list gives no parts, and an escaped quote
    // does not end a string.
    const PartsCase cases[] = {
        {"numbers", "[1,2,3,4]", 2, {"[1,2]", "[3,4]"}},
        {"one part", "[1,2,3,4]", 100, {"[1,2,3,4]"}},
        {"empty list", "[]", 2, {"[]"}},
        // Commas, brackets and quotes inside strings and nested values are no cuts.
        {"awkward strings", R"(["a,b","c\"],d","e\\",{"k":[1,2]},"f"])", 1,
         {R"(["a,b"])", R"(["c\"],d"])", R"(["e\\"])", R"([{"k":[1,2]}])", R"(["f"])"}},
        {"an element longer than a part", R"([{"long":"xxxxxxxxxxxx"},1])", 4, {R"([{"long":"xxxxxxxxxxxx"}])", "[1]"}},
        {"an object", R"({"a":1})", 2, {}},
        {"a text", R"("[1,2]")", 2, {}},
        {"closed early", "[1]]", 2, {}},
        {"never closed", "[[1]", 2, {}},
        {"a string never closed", R"(["a\"])", 2, {}},
    };
    for (const auto& c : cases) {
        auto parts = long_reply_array_parts(c.text, c.part_bytes);
        EXPECT_EQ(parts, c.parts) << c.what;
        // No parts means the text cannot be cut as a list. Some of these texts are broken JSON,
        // which must not reach the parsing below.
        if (parts.empty()) continue;
        // The parts' elements, in order, are the whole list's.
        Json joined = Json::array();
        for (const auto& part : parts) {
            for (auto& element : Json::parse(part)) joined.push_back(element);
        }
        EXPECT_EQ(joined, Json::parse(c.text)) << c.what;
    }
}

// A list the reply writer wrote is cut at the commas it noted into exactly
// the parts that reading the whole text finds; commas that cannot be the
// text's are refused, and the caller then reads the text.
TEST(IpcProtocol, AListIsCutAtItsNotedCommasAsReadingItWouldCut)
{
    // The ids hold a comma, a quote and a bracket plus up to 16 more commas, and the grids have
    // commas of their own, so only the 299 commas between the rows may be noted.
    commands::JsonWriter out;
    out.begin_array();
    for (int i = 0; i < 300; ++i) {
        out.begin_object();
        out.key("id");
        out.string(fmt::format("s-{},\"]{}", i, std::string(static_cast<std::size_t>(i % 17), ',')));
        out.key("grid");
        out.begin_array();
        for (int j = 0; j < i % 5; ++j) out.boolean(j % 2 == 0);
        out.end_array();
        out.end_object();
    }
    out.end_array();
    commands::JsonText list = std::move(out).finish();
    // From a part for each row (1 byte) to a single part for the whole list (1,048,576 bytes, more
    // than the text has).
    for (std::size_t part_bytes : {1u, 40u, 1000u, 7000u, 1u << 20}) {
        auto noted = long_reply_array_parts(list.text(), list.element_commas(), part_bytes);
        EXPECT_EQ(noted, long_reply_array_parts(list.text(), part_bytes)) << part_bytes;
        EXPECT_FALSE(noted.empty());
    }

    const std::string text = "[1,2,3]";
    // The real commas stand at 2 and 4. These lists point at a digit, run backwards, repeat a
    // position, name the closing or the opening bracket, or run past the end of the seven
    // characters.
    const std::vector<std::vector<std::size_t>> not_its_commas = {{3}, {4, 2}, {2, 2}, {6}, {0}, {2, 40}};
    for (const auto& commas : not_its_commas)
        EXPECT_TRUE(long_reply_array_parts(text, commas, 1).empty()) << fmt::format("{}", fmt::join(commas, ","));
    // Position 5 holds the digit 1, and the text is an object, so there is nothing to cut.
    EXPECT_TRUE(long_reply_array_parts(R"({"a":1})", std::vector<std::size_t>{5}, 1).empty());
    // The right positions do cut the same text, which shows that the refusals above come from the
    // positions.
    EXPECT_EQ(long_reply_array_parts(text, std::vector<std::size_t>{2, 4}, 1), (std::vector<std::string>{"[1]", "[2]", "[3]"}));
}

TEST(IpcProtocol, TheReplyReceiverHandsPartsOnlyToOurOwnPages)
{
    std::string_view receiver = long_reply_receiver();
    // The origin check has to come first, so that a page of another origin is never handed a part
    // of a reply.
    EXPECT_TRUE(receiver.starts_with("if(location.origin===\"app://localhost\"&&")) << receiver;
    EXPECT_NE(receiver.find("__CORVANE_SHELL_REPLY__(call,part,last,arrays)"), std::string_view::npos) << receiver;
}

} // namespace
} // namespace corvane::shell
