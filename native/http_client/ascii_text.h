#pragma once
// ASCII text rules shared by the header reader and the proxy settings: header
// names, host names and list entries are ASCII, whatever the locale.
#include <algorithm>
#include <string_view>

namespace corvane::http_client {

// The text without leading and trailing ASCII white space (CR and LF among it).
inline std::string_view trim(std::string_view text)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal when only the case of ASCII letters differs.
inline bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

} // namespace corvane::http_client
