#pragma once
// The words of a build setting that may hold several, separated by blanks
// or tabs ("https://a https://b").
#include <string>
#include <string_view>
#include <vector>

namespace corvane::config {

inline std::vector<std::string> blank_separated(std::string_view setting)
{
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < setting.size()) {
        auto start = setting.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos) break;
        auto end = setting.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = setting.size();
        words.emplace_back(setting.substr(start, end - start));
        pos = end;
    }
    return words;
}

} // namespace corvane::config
