// The argument body of a command call: how deep it may nest, and that a body
// past the limit is refused before a value is built from it.
#include <gtest/gtest.h>

#include <string>

#include "commands/argument_body.h"

namespace corvane::commands {
namespace {

std::string nested_array(std::size_t depth, std::string_view inner = "")
{
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(ArgumentBody, NestingCountsOnlyBracketsOutsideStrings)
{
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"42", 0},
        {"{}", 1},
        {R"({"a":[1,{"b":[]}]})", 4},
        {R"({"a":"[[[[{{{{"})", 1},            // brackets inside a string do not count
        {R"({"a":"\"[[[[","b":[]})", 2},      // nor after an escaped quote inside a string
        {R"({"a":"\\","b":[[]]})", 3},         // an escaped backslash ends the escape
        {R"([]]]][[[)", 3},                     // unbalanced text never goes below zero
    };
    for (const auto& [text, depth] : cases) EXPECT_EQ(json_nesting_depth(text, 1000), depth) << text;
    // Past the limit the count stops at once.
    EXPECT_EQ(json_nesting_depth(nested_array(50'000), 10), 11u);
}

TEST(ArgumentBody, RefusesABodyNestedPastTheLimitForEveryCommand)
{
    const std::string at_limit = R"({"key":"d","value":)" + nested_array(kMaxArgumentNesting - 1) + "}";
    auto accepted = parse_json_arguments(at_limit, "set_setting");
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    EXPECT_EQ((*accepted)["key"], "d");

    const std::string one_deeper = R"({"key":"d","value":)" + nested_array(kMaxArgumentNesting) + "}";
    // The hostile body of the report: 50,000 levels, about 100 KB.
    const std::string hostile = R"({"key":"d","value":)" + nested_array(50'000) + "}";
    for (const auto* body : {&one_deeper, &hostile}) {
        for (std::string_view command : {"set_setting", "update_session", "get_setting"}) {
            auto refused = parse_json_arguments(*body, command);
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error(), "invalid args for command `" + std::string(command) +
                                           "`: the arguments nest arrays and objects more than 256 levels deep, "
                                           "more than any Corvane record does. Send the data with less nesting.");
        }
    }
    // Strings full of brackets are data, not nesting.
    auto text = parse_json_arguments(R"({"value":")" + std::string(100'000, '[') + R"("})", "set_setting");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ((*text)["value"].get_ref<const std::string&>().size(), 100'000u);
}

TEST(ArgumentBody, EmptyIsTheEmptyObjectAndNonJsonIsRefused)
{
    EXPECT_EQ(parse_json_arguments("", "get_system_info"), nlohmann::json::object());
    auto broken = parse_json_arguments("{nope", "get_setting");
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().starts_with("invalid args for command `get_setting`: the request body is not JSON"));
}

} // namespace
} // namespace corvane::commands
