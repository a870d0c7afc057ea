#pragma once
// Turning the JSON text a page sent as a command's arguments into a value.
// Every command call from a page passes through here, so the limits on what a
// body may be hold for every command alike.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::commands {

// The deepest nesting of arrays and objects an argument body may have. The
// deepest record the front end sends is a few dozen levels; copying, reading
// and writing a value recurse once per level, and a body nested tens of
// thousands of levels deep would run the thread out of stack.
inline constexpr std::size_t kMaxArgumentNesting = 256;

// How deeply `text` nests arrays and objects, counting only brackets outside
// strings; it stops counting, and answers limit + 1, as soon as the text goes
// deeper than `limit`. Not a validity check: the JSON parse comes after.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

// The arguments of `command` from its JSON body text; an empty body is the
// empty object. A body nested deeper than kMaxArgumentNesting is refused
// before any value is built from it.
std::expected<nlohmann::json, std::string> parse_json_arguments(std::string_view text, std::string_view command);

} // namespace corvane::commands
