// The JSON text writer against the tree's own dump: every value the writer
// writes, and every stored text it passes through unchanged, must give the
// bytes the tree would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "commands/command_call.h"
#include "commands/json_writer.h"

namespace corvane::commands {
namespace {

// Writes a tree with the writer's own calls wherever it has one.
void write_tree(JsonWriter& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: out.null(); break;
    case Json::value_t::boolean: out.boolean(value.get<bool>()); break;
    case Json::value_t::number_integer: out.integer(value.get<std::int64_t>()); break;
    case Json::value_t::string: out.string(value.get_ref<const std::string&>()); break;
    case Json::value_t::array:
        out.begin_array();
        for (const auto& item : value) write_tree(out, item);
        out.end_array();
        break;
    case Json::value_t::object:
        out.begin_object();
        for (const auto& [name, member] : value.items()) {
            out.key(name);
            write_tree(out, member);
        }
        out.end_object();
        break;
    default: out.value(value); break;
    }
}

std::string written(const Json& value)
{
    JsonWriter out;
    write_tree(out, value);
    return std::move(out).finish().take();
}

std::string all_control_characters()
{
    std::string s;
    for (int c = 0; c < 0x20; ++c) s.push_back(static_cast<char>(c));
    return s + "\x7f\"\\/";
}

std::vector<Json> sample_values()
{
    return {
        nullptr,
        true,
        false,
        0,
        -1,
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(),
        0.1,
        -0.0,
        1.0,
        1e300,
        5e-324,
        123456789012345678901.0,
        "",
        "plain",
        all_control_characters(),
        "ünïcödé — 学生 😀",
        std::string("\xff\xfe broken \xc3", 12),       // not UTF-8
        std::string("over\xc0\xaflong \xed\xa0\x80", 12), // overlong form and a surrogate
        Json::array(),
        Json::object(),
        Json::parse(R"({"z":[1,{"b":null,"a":"x"}],"a":{"":0,"\n":1},"é":2.5})"),
        Json::array({Json::array({Json::array()}), Json::object({{"k", Json::object()}})}),
    };
}

TEST(JsonWriter, WritesWhatTheTreeDumps)
{
    for (const Json& value : sample_values()) {
        EXPECT_EQ(written(value), dump_reply_json(value)) << dump_reply_json(value);
        const Json list = Json::array({value, value, Json::object({{"key", "k"}, {"value", value}})});
        EXPECT_EQ(written(list), dump_reply_json(list));
    }
}

TEST(JsonWriter, WrittenTextReadsBackAsTheSameTree)
{
    JsonWriter out;
    out.begin_array();
    for (const Json& value : sample_values()) write_tree(out, value);
    out.end_array();
    JsonText text = std::move(out).finish();
    // The tree of the text is the tree of the dump (broken UTF-8 replaced).
    Json expected = Json::array();
    for (const Json& value : sample_values()) expected.push_back(Json::parse(dump_reply_json(value)));
    EXPECT_EQ(text.to_json(), expected);
}

// Texts in the dump's form go out as stored; every other text (or one the
// check does not recognise) must be refused, never passed on unchanged.
TEST(JsonWriter, DumpFormCheckPassesOnlyTheDumpsOwnSpelling)
{
    struct Case {
        std::string text;
        bool dump_form;
    };
    const Case cases[] = {
        {"null", true},
        {"true", true},
        {"-12", true},
        {"18446744073709551615", true},
        {"-9223372036854775808", true},
        {"1.5", true},
        {"1.0", true},
        {"\"a\\\"b\\\\c\\n\\u001f\\u0000\\u007f\"", false}, // \u007f: dump writes DEL as it is
        {"\"a\\\"b\\\\c\\n\\u001f\\u0000\x7f\"", true},
        {"{\"a\":[1,{\"b\":null}],\"b\":\"x\"}", true},
        {"\"ünï 😀\"", true},
        {" 1", false},
        {"1 ", false},
        {"[1, 2]", false},
        {"{\"b\":1,\"a\":2}", false},
        {"{\"a\":1,\"a\":2}", false},
        {"{\"a\\n\":1}", false},
        {"\"\\/\"", false},
        {"\"\\u0041\"", false},
        {"\"\\u001F\"", false},
        {"\"\\u0008\"", false},
        {"\"\\ud83d\\ude00\"", false},
        {"-0", false},
        {"-0.0", true},
        {"1.50", false},
        {"1E5", false},
        {"1e5", false},
        {"100000.0", true},
        {"123456789012345678901", false},
        {"-9223372036854775809", false},
        {"00", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"+1", false},
        {"\xEF\xBB\xBF{}", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"[", false},
        {"", false},
        {"\"unterminated", false},
        {"\"raw\ttab\"", false},
        {std::string("\"nul\0\"", 6), false},
        {"\"\xc0\xaf\"", false},
        {"\"\xed\xa0\x80\"", false},
        {"nul", false},
        {"true false", false},
        {"NaN", false},
        {"1e400", false},
    };
    for (const auto& c : cases) {
        const bool passed = is_dump_form(c.text);
        EXPECT_EQ(passed, c.dump_form) << c.text;
        if (passed) {
            auto parsed = Json::parse(c.text, nullptr, false);
            ASSERT_FALSE(parsed.is_discarded()) << c.text;
            EXPECT_EQ(parsed.dump(), c.text);
        }
    }
}

// Containers nest on the check's own stack: the names of each open object
// are compared with that object's previous name only, and texts nested
// deeper than the check keeps track of are left to the parser.
TEST(JsonWriter, DumpFormCheckFollowsNestedContainers)
{
    EXPECT_TRUE(is_dump_form(R"({"b":{"z":1,"zz":[{"a":2}]},"c":{"a":{"y":0}}})"));
    EXPECT_FALSE(is_dump_form(R"({"b":{"z":1},"a":2})"));
    EXPECT_FALSE(is_dump_form(R"({"b":{"z":1,"y":2},"c":3})"));
    EXPECT_FALSE(is_dump_form(R"([{"a":1}}])"));
    EXPECT_FALSE(is_dump_form(R"({"a":[1}})"));
    EXPECT_FALSE(is_dump_form(R"({"a":1,})"));
    auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
    EXPECT_TRUE(is_dump_form(nested(256)));
    EXPECT_FALSE(is_dump_form(nested(257)));
    EXPECT_EQ(Json::parse(nested(257)).dump(), nested(257)); // still JSON: the parser takes it
}

// Random trees and damaged copies of their dumps: every dump passes, and
// whatever passes is exactly its own dump.
TEST(JsonWriter, DumpFormCheckHoldsOnRandomAndDamagedTexts)
{
    std::mt19937_64 random(20261216);
    const std::string alphabet[] = {"a", "b", "\"", "\\", "\n", "\x01", "\x7f", "é", "😀", "/", " ", "0", "-"};
    std::function<Json(int)> make = [&](int depth) -> Json {
        switch (random() % (depth > 3 ? 5 : 7)) {
        case 0: return nullptr;
        case 1: return random() % 2 == 0;
        case 2: return static_cast<std::int64_t>(random()) >> (random() % 64);
        case 3: return std::ldexp(static_cast<double>(random() % 100000) - 50000, static_cast<int>(random() % 80) - 40);
        case 4: {
            std::string s;
            for (auto n = random() % 6; n > 0; --n) s += alphabet[random() % std::size(alphabet)];
            return s;
        }
        case 5: {
            Json a = Json::array();
            for (auto n = random() % 4; n > 0; --n) a.push_back(make(depth + 1));
            return a;
        }
        default: {
            Json o = Json::object();
            for (auto n = random() % 4; n > 0; --n) o[std::string(1, static_cast<char>('a' + random() % 6))] = make(depth + 1);
            return o;
        }
        }
    };
    const std::string damage[] = {" ", ",", "\"", "\\", "0", "-", "e", ".", "}", "]", "{", "[", "\\u00", "\xc3"};
    int passed_damaged = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string text = dump_reply_json(make(0));
        ASSERT_TRUE(is_dump_form(text)) << text;
        std::string damaged = text;
        const auto at = random() % (damaged.size() + 1);
        switch (random() % 3) {
        case 0: damaged.insert(at, damage[random() % std::size(damage)]); break;
        case 1: if (at < damaged.size()) damaged.erase(at, 1); break;
        default: if (at + 1 < damaged.size()) std::swap(damaged[at], damaged[at + 1]); break;
        }
        if (!is_dump_form(damaged)) continue;
        ++passed_damaged;
        auto parsed = Json::parse(damaged, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << damaged;
        ASSERT_EQ(parsed.dump(), damaged);
    }
    // Some damage leaves a valid dump (a digit inserted into a number).
    EXPECT_GT(passed_damaged, 0);
}

// A reply written as text reaches the shell as that text and every other
// caller as its tree.
TEST(JsonWriter, ReplyChannelGivesTextOnlyToChannelsThatTakeIt)
{
    auto text = [] {
        JsonWriter out;
        out.begin_array();
        out.string("x");
        out.integer(3);
        out.end_array();
        return std::move(out).finish();
    };
    std::vector<CallOutcome> got;
    ReplyChannel tree([&](CallOutcome o) { got.push_back(std::move(o)); });
    tree.resolve_text(text());
    ReplyChannel page([&](CallOutcome o) { got.push_back(std::move(o)); }, ReplyForm::Text);
    page.resolve_text(text());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].text.has_value());
    EXPECT_EQ(got[0].value, Json::parse(R"(["x",3])"));
    ASSERT_TRUE(got[1].text.has_value());
    EXPECT_EQ(got[1].value, nullptr);
    EXPECT_EQ(reply_body_text(got[0]), R"(["x",3])");
    EXPECT_EQ(reply_body_text(got[1]), R"(["x",3])");
    // Moving the text out leaves the outcome done with; the page gets the same bytes.
    EXPECT_EQ(reply_body_text(std::move(got[1])), R"(["x",3])");
}

// Long texts are scanned in blocks of sixteen and eight bytes: a byte to
// escape, a multi-byte character or a broken one at every position around
// those boundaries must come out as the tree writes it.
TEST(JsonWriter, EveryPositionOfALongStringIsWrittenAsTheTreeDumpsIt)
{
    const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "\x20", "é", "😀",
                                    "\xc3", "\xed\xa0\x80", "\xff"};
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const std::string& special : specials) {
                std::string text(length, 'a');
                text.replace(at, 1, special);
                JsonWriter out;
                out.begin_array();
                out.string(text);
                const bool valid = out.string_if_valid(text);
                out.end_array();
                Json expected = Json::array({Json(text)});
                if (valid) expected.push_back(Json(text));
                ASSERT_EQ(std::move(out).finish().take(), dump_reply_json(expected)) << length << " " << at;
                EXPECT_EQ(valid, is_valid_utf8(text)) << length << " " << at;
                ASSERT_EQ(is_dump_form(dump_reply_json(Json(text))), true);
            }
        }
    }
}

// A string refused for broken UTF-8 leaves nothing behind, not even the
// separator or the member name's state, and writing goes on as before.
TEST(JsonWriter, RefusedStringLeavesTheWriterAsItWas)
{
    JsonWriter out;
    out.begin_object();
    out.key("a");
    out.integer(1);
    out.key("b");
    EXPECT_FALSE(out.string_if_valid("bad \xc3"));
    out.string("fine");
    out.end_object();
    out.begin_array();
    EXPECT_FALSE(out.string_if_valid("\xff"));
    out.null();
    EXPECT_FALSE(out.string_if_valid("\xff"));
    out.boolean(true);
    out.end_array();
    // Outside any container, values stand side by side.
    EXPECT_EQ("[" + std::move(out).finish().take() + "]", R"([{"a":1,"b":"fine"}[null,true]])");
}

// Going back to a checkpoint takes back everything written after it,
// including containers left open.
TEST(JsonWriter, RewindTakesBackWhatFollowedTheCheckpoint)
{
    JsonWriter out;
    out.begin_array();
    out.integer(1);
    const auto point = out.checkpoint();
    out.begin_object();
    out.key("half");
    out.begin_array();
    out.string("written");
    out.rewind(point);
    out.integer(2);
    out.end_array();
    EXPECT_EQ(std::move(out).finish().take(), "[1,2]");
}

// The commas between a list's elements are noted where they are written:
// exactly the commas of the outer array, none inside its elements, none for
// any other value, and none that a rewind took back.
TEST(JsonWriter, NotesTheCommasBetweenAnArraysElements)
{
    // The offsets of the outer array's commas, as the dumps of its elements place them.
    auto commas_of = [](const std::vector<Json>& elements) {
        std::vector<std::size_t> commas;
        std::size_t at = 1;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            at += elements[i].dump(-1, ' ', false, Json::error_handler_t::replace).size();
            if (i + 1 < elements.size()) commas.push_back(at++);
        }
        return commas;
    };
    const std::vector<Json> samples = sample_values();
    const std::vector<std::vector<Json>> lists = {
        {},
        {Json(1)},
        samples,
        {Json::parse(R"({"a":[1,2],"b":"x,y"})"), Json::array({1, Json::array({2, 3})}), Json("],[")},
    };
    for (const auto& elements : lists) {
        JsonWriter out;
        out.begin_array();
        for (const auto& element : elements) write_tree(out, element);
        out.end_array();
        JsonText text = std::move(out).finish();
        EXPECT_EQ(text.element_commas(), commas_of(elements)) << text.text();
        for (std::size_t comma : text.element_commas()) EXPECT_EQ(text.text()[comma], ',');
    }

    // Elements written as stored text or as a tree's dump count the same.
    JsonWriter stored;
    stored.begin_array();
    ASSERT_TRUE(stored.dump_form_text(R"({"a":[1,2]})"));
    stored.value(Json::array({1, 2}));
    stored.integer(3);
    stored.end_array();
    EXPECT_EQ(std::move(stored).finish().element_commas(), (std::vector<std::size_t>{12, 18}));

    // An object's commas, and a lone value's, are not a list's.
    JsonWriter object;
    object.begin_object();
    object.key("a");
    object.integer(1);
    object.key("b");
    object.integer(2);
    object.end_object();
    EXPECT_TRUE(std::move(object).finish().element_commas().empty());

    // A rewind takes back the commas written after its checkpoint.
    JsonWriter out;
    out.begin_array();
    out.integer(1);
    out.integer(2);
    const auto point = out.checkpoint();
    out.integer(3);
    out.integer(4);
    out.rewind(point);
    out.integer(5);
    out.end_array();
    JsonText text = std::move(out).finish();
    EXPECT_EQ(text.text(), "[1,2,5]");
    EXPECT_EQ(text.element_commas(), (std::vector<std::size_t>{2, 4}));
}

// A list handed over in parts while it is written: every part is an array
// of whole elements of at least a part's worth, and the parts and the rest
// hold the list's elements in order, whatever the part size.
TEST(JsonWriter, SendsAListInPartsBetweenItsElements)
{
    const std::vector<Json> samples = sample_values();
    std::vector<Json> elements;
    for (int i = 0; i < 40; ++i) elements.push_back(samples[static_cast<std::size_t>(i) % samples.size()]);
    elements.push_back(Json::parse(R"({"a":"],[","b":[1,{"c":","}]})"));
    // Invalid UTF-8 among the samples comes out replaced, as in the dump.
    const Json whole = Json::parse(dump_reply_json(Json(elements)));
    for (std::size_t part_bytes : {std::size_t{1}, std::size_t{16}, std::size_t{100}, std::size_t{1} << 20}) {
        std::vector<std::string> parts;
        ReplyParts sink([&](std::string part) { parts.push_back(std::move(part)); }, part_bytes);
        JsonWriter out;
        out.begin_array();
        for (const auto& element : elements) {
            write_tree(out, element);
            out.send_part_if_full(&sink);
        }
        out.end_array();
        JsonText rest = std::move(out).finish();
        Json joined = Json::array();
        for (const auto& part : parts) {
            EXPECT_GE(part.size(), part_bytes + 1) << part; // the closing bracket comes on top
            Json values = Json::parse(part);
            ASSERT_TRUE(values.is_array() && !values.empty()) << part;
            for (auto& value : values) joined.push_back(std::move(value));
        }
        for (auto& value : Json::parse(rest.text())) joined.push_back(std::move(value));
        EXPECT_EQ(joined, whole) << part_bytes;
        EXPECT_EQ(sink.sent_any(), !parts.empty());
        if (part_bytes == 1) EXPECT_EQ(parts.size(), elements.size()) << "one element a part";
        if (part_bytes == (std::size_t{1} << 20)) EXPECT_TRUE(parts.empty());
        // The rest's commas are the rest's own, not the whole list's.
        for (std::size_t comma : rest.element_commas()) EXPECT_EQ(rest.text().at(comma), ',') << part_bytes;
    }

    // Nothing goes without a sink, inside an element, or from what is not a list.
    std::vector<std::string> parts;
    ReplyParts sink([&](std::string part) { parts.push_back(std::move(part)); }, 1);
    JsonWriter list;
    list.begin_array();
    list.send_part_if_full(&sink); // no element yet
    list.integer(1);
    list.send_part_if_full(nullptr);
    list.begin_object();
    list.key("a");
    list.send_part_if_full(&sink); // a member without its value
    list.integer(2);
    list.send_part_if_full(&sink); // inside an open element
    list.end_object();
    list.end_array();
    EXPECT_TRUE(parts.empty());
    EXPECT_EQ(std::move(list).finish().text(), R"([1,{"a":2}])");
    JsonWriter object;
    object.begin_object();
    object.key("a");
    object.integer(1);
    object.send_part_if_full(&sink);
    object.end_object();
    EXPECT_TRUE(parts.empty());
    EXPECT_EQ(std::move(object).finish().text(), R"({"a":1})");
}

// Doubles go out as the tree spells them: shortest round trip, ".0" on
// whole numbers, exponents in its own form, null for what is not finite.
TEST(JsonWriter, DoublesAreSpelledAsTheTreeDumpsThem)
{
    std::vector<double> values = {0.0, -0.0, 1.0, 600.0, 12.5, 0.1, 1.0 / 3, -2.5e-7, 1e21, 1e22, 123456789.125,
                                  5e-324, 1.7976931348623157e308, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
    }
    for (double value : values) {
        JsonWriter out;
        out.number(value);
        const std::string text = std::move(out).finish().take();
        EXPECT_EQ(text, dump_reply_json(Json(value))) << value;
        // The form check agrees with the writer on every finite spelling.
        EXPECT_EQ(is_dump_form(text), std::isfinite(value) || text == "null") << text;
    }
}

} // namespace
} // namespace corvane::commands

namespace corvane::commands {
namespace {

// A list long enough to pass every change of the writer's growth (small
// buffers, then large ones), with a value taken back across a growth: the
// text is still exactly the tree's dump.
TEST(JsonWriter, LongListsComeOutWholeAcrossEveryGrowth)
{
    Json tree = Json::array();
    JsonWriter out;
    out.reserve(16 * 1024);
    out.begin_array();
    for (int i = 0; i < 200000; ++i) {
        const std::string text = "row " + std::to_string(i) + " \"quoted\" caf\xc3\xa9 " + std::string(i % 90, 'x');
        if (i % 5000 == 0) {
            // Written, then taken back: a row that needs the tree path.
            auto point = out.checkpoint();
            out.string(std::string(300000, 'z'));
            out.rewind(point);
        }
        out.begin_object();
        out.key("i");
        out.integer(i);
        out.key("text");
        out.string(text);
        out.end_object();
        tree.push_back(Json{{"i", i}, {"text", text}});
    }
    out.end_array();
    const std::string written = std::move(out).finish().take();
    ASSERT_GT(written.size(), 8u * 1024 * 1024);
    EXPECT_EQ(written, dump_reply_json(tree));
}

} // namespace
} // namespace corvane::commands
