/*
 * Decodes UTF-8 by hand for trimming and splitting at white space, and leaves lower-casing of
 * non-ASCII text to ICU. The trimming and splitting functions step through the text with decode_at
 * and advance by the length it reports, which is at least one, so they end on ill-formed input
 * too. They return views into the caller's text, which must outlive them; to_lower returns a new
 * string.
 */
#include "base/unicode_text.h"

#include <cstdlib>
#include <memory>

#include <unicode/ucasemap.h>

namespace corvane::text {

// The caller must pass a position inside the text, as the first byte is read unchecked. For E2 82
// AC the lead byte gives 0x02, the next makes it 0x82 and the last 0x20AC, with length 3.
CodePoint decode_at(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = 0;
    char32_t c = 0;
    // The smallest value that needs this many bytes; it lets the final check refuse overlong forms
    // such as C0 80, which decodes to 0.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) n = 2, c = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 3, c = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 4, c = b0 & 0x07, min = 0x10000;
    else return {0xFFFD, 1};
    // A sequence cut off by the end of the text uses up only its first byte, so the remaining
    // bytes are decoded on their own.
    if (at + n > s.size()) return {0xFFFD, 1};
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1};
    return {c, n};
}

bool is_white_space(char32_t c)
{
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s)
{
    std::size_t at = 0;
    while (at < s.size()) {
        CodePoint cp = decode_at(s, at);
        // An ill-formed byte reads as U+FFFD, which isn't white space, so trimming stops there and
        // keeps it.
        if (!is_white_space(cp.value)) break;
        at += cp.length;
    }
    return s.substr(at);
}

std::string_view trim_end(std::string_view s)
{
    // Walk forward, remembering where the last non-space character ends.
    std::size_t end = 0;
    for (std::size_t at = 0; at < s.size();) {
        CodePoint cp = decode_at(s, at);
        at += cp.length;
        // For "a b  " this ends at 3, keeping the inner space; text of white space alone leaves it
        // at 0 and gives an empty view.
        if (!is_white_space(cp.value)) end = at;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_white_space(std::string_view s)
{
    std::vector<std::string_view> pieces;
    // npos means no piece is open, so leading and repeated white space adds nothing. In " ab  c" a
    // piece opens at 1 and closes at 3, and "c" opens at 6 only after both spaces are passed.
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < s.size();) {
        CodePoint cp = decode_at(s, at);
        if (is_white_space(cp.value)) {
            if (start != std::string_view::npos) pieces.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
        at += cp.length;
    }
    // The last piece has no white space after it to close it.
    if (start != std::string_view::npos) pieces.push_back(s.substr(start));
    return pieces;
}

namespace {

struct CaseMapDeleter {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

const UCaseMap* root_case_map()
{
    // Opened once on first use, even with concurrent callers, and kept until the process exits.
    static const std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* made = ucasemap_open("", 0, &status);
        if (U_FAILURE(status)) std::abort();
        return std::unique_ptr<UCaseMap, CaseMapDeleter>(made);
    }();
    return map.get();
}

} // namespace

std::string to_lower(std::string_view s)
{
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string out(s);
    // Plain ASCII never reaches ICU, so it needs no case map.
    if (ascii) {
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // Lower-casing can lengthen a text (a dotted capital I takes three bytes).
    out.resize(s.size() * 3 / 2 + 16);
    // The second round is for a result larger than the first guess: ICU then reports the length it
    // needs, and the buffer is resized to exactly that.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                         static_cast<int32_t>(s.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        // When ICU fails, the caller gets the text back unchanged instead of an error. A missing
        // terminator in an exactly filled buffer is only a warning and passes this check.
        if (U_FAILURE(status)) return std::string(s);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(s);
}

} // namespace corvane::text
