#include "commands/argument_body.h"

#include <fmt/format.h>

namespace corvane::commands {

std::size_t json_nesting_depth(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i; // the escaped character cannot end the string
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            if (++depth > limit) return limit + 1;
            if (depth > deepest) deepest = depth;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return deepest;
}

std::expected<nlohmann::json, std::string> parse_json_arguments(std::string_view text, std::string_view command)
{
    if (text.empty()) return nlohmann::json::object();
    // Checked on the text, before the parse: the parser itself would cope,
    // but every later copy, read and reply of the value recurses per level.
    if (json_nesting_depth(text, kMaxArgumentNesting) > kMaxArgumentNesting) {
        return std::unexpected(fmt::format(
            "invalid args for command `{}`: the arguments nest arrays and objects more than {} levels deep, more "
            "than any Corvane record does. Send the data with less nesting.",
            command, kMaxArgumentNesting));
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        return std::unexpected(fmt::format(
            "invalid args for command `{}`: the request body is not JSON. Send the arguments as a JSON object.",
            command));
    }
    return parsed;
}

} // namespace corvane::commands
