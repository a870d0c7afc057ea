#pragma once
// Unicode text helpers that the prompts and the checks share: code points of
// UTF-8 text, Unicode white space, and full lower-casing.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::text {

// The code point starting at byte `at` of UTF-8 text, and its length in
// bytes (an ill-formed byte reads as U+FFFD of one byte).
struct CodePoint {
    char32_t value;
    std::size_t length;
};
CodePoint decode_at(std::string_view text, std::size_t at);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// The pieces between runs of white space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

// Full Unicode lower-casing (ICU's root rules: a capital sigma at a word's end
// becomes the final sigma, a dotted capital I becomes i with a combining dot).
std::string to_lower(std::string_view text);

} // namespace corvane::text
