#pragma once
// The mutations the bounded fuzz runs apply to a seed text: a few inserted,
// erased or replaced characters from the JSON alphabet (and some bytes that
// are not valid UTF-8), or a cut.
#include <random>
#include <string>

namespace corvane::ble_protocol::fuzz_text {

inline std::string mutate_text(std::mt19937_64& rng, std::string text, int most_edits = 4)
{
    static const std::string alphabet = "{}[]\":,0123456789-.eE \\u\"nulltruefalse\xC3\xA9\xFF\x01";
    const int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(most_edits));
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        const char c = alphabet[rng() % alphabet.size()];
        switch (rng() % 4) {
        case 0: text.insert(text.begin() + static_cast<long>(at), c); break;
        case 1: if (at < text.size()) text.erase(at, 1 + rng() % 3); break;
        case 2: if (at < text.size()) text[at] = c; break;
        default: text = text.substr(0, at); break;
        }
    }
    return text;
}

} // namespace corvane::ble_protocol::fuzz_text
