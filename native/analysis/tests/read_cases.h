#pragma once
// Reading one JSON text as a record both ways a record is read: from the
// parsed tree a command receives, and straight from the text. Both must
// give the case's outcome. A text with a repeated name is read from the
// text only: the JSON library keeps one of the two in the tree.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/reader.h"

namespace corvane::analysis::testing {

struct Outcome {
    bool read = false;
    std::string error;
};

template <class T>
Outcome outcome_of(const std::expected<T, std::string>& result)
{
    return result ? Outcome{true, {}} : Outcome{false, result.error()};
}

// How one case is read: as a record R or as a list of R.
struct ReadWays {
    Outcome (*from_text)(std::string_view);
    Outcome (*from_tree)(const Json&);
};

template <AnalysisRecord R>
inline constexpr ReadWays as_record{
    [](std::string_view text) { return outcome_of(read_record_text<R>(text)); },
    [](const Json& tree) { return outcome_of(read_record<R>(tree)); },
};

template <AnalysisRecord R>
inline constexpr ReadWays as_list{
    [](std::string_view text) { return outcome_of(read_list_text<R>(text)); },
    [](const Json& tree) { return outcome_of(read_list<R>(tree)); },
};

struct ReadCase {
    const char* name;
    ReadWays way;
    std::string text;
    std::string error; // empty: the text reads
};

// The text parsed the way the dispatcher parses an argument, or discarded;
// `repeated` tells whether some object named a member twice.
inline Json parse_as_argument(std::string_view text, bool& repeated)
{
    std::vector<std::set<std::string>> open;
    repeated = false;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) open.emplace_back();
        else if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
        else if (event == Json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    };
    return Json::parse(text, watch, /*allow_exceptions=*/false);
}

inline void expect_case(const ReadCase& c)
{
    const Outcome from_text = c.way.from_text(c.text);
    EXPECT_EQ(from_text.read, c.error.empty()) << "from the text: " << from_text.error;
    EXPECT_EQ(from_text.error, c.error) << "from the text";

    bool repeated = false;
    const Json tree = parse_as_argument(c.text, repeated);
    ASSERT_FALSE(tree.is_discarded()) << "the case's text is not JSON";
    if (repeated) return;
    const Outcome from_tree = c.way.from_tree(tree);
    EXPECT_EQ(from_tree.read, c.error.empty()) << "from the tree: " << from_tree.error;
    EXPECT_EQ(from_tree.error, c.error) << "from the tree";
}

inline std::string case_name(const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

// A JSON array nested `levels` deep around `inner`.
inline std::string nested_arrays(std::size_t levels, std::string_view inner = "1")
{
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

} // namespace corvane::analysis::testing
