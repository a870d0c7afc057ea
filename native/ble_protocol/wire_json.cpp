/*
 * Reads JSON by recursive descent over a string view, using one cursor made of a byte offset, a
 * line and a column. `read_value` picks the path from the first character and calls itself one
 * level deeper for members and items; strings, numbers and literals have their own readers. A
 * failure is worded where the cursor stands and passed up unchanged, which leaves the reader in
 * the middle of the value. `peek` and `advance` do not check for the end, so callers must test
 * `at_end` or `skip_space` first. A successful read stops right behind the value, and what follows
 * is left to the caller.
 */
#include "ble_protocol/wire_json.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "commands/utf8_units.h"

namespace corvane::ble_protocol {

namespace {

// Nesting deeper than this is refused rather than followed.
constexpr int kMaxDepth = 128;

// Exactly the four characters JSON allows as white space, whatever the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

using corvane::commands::append_utf8;
// `read_hex4` relies on a negative result for a character that is not a hex digit.
constexpr auto hex_value = corvane::commands::hex_digit_value;

} // namespace

// Moves one byte and counts it as one column, so characters of several bytes go through
// `read_utf8_sequence` instead. A line feed starts the next line at column 0. Must not be called
// at the end of the text.
void WireJsonReader::advance()
{
    if (text_[at_] == '\n') {
        ++line_;
        column_ = 0;
    } else {
        ++column_;
    }
    ++at_;
}

// The result doubles as permission to call `peek`: true means there is a character to look at.
bool WireJsonReader::skip_space()
{
    while (!at_end() && is_space(peek())) advance();
    return !at_end();
}

std::string WireJsonReader::at(std::string_view description, WirePosition where)
{
    return fmt::format("{} at line {} column {}", description, where.line, where.column);
}

std::string WireJsonReader::fault(std::string_view description) const { return at(description, position()); }

// `depth` is the number of containers around the value. The cursor may stand on white space before
// it.
std::expected<nlohmann::json, std::string> WireJsonReader::read_value(int depth)
{
    if (!skip_space()) return std::unexpected(fault("EOF while parsing a value"));
    // Scalars count too. With a limit of 128, the 128th nested array is at depth 127 and may be
    // empty, but an item inside it would be at depth 128 and is refused. This bounds the recursion
    // on the call stack.
    if (depth >= kMaxDepth) return std::unexpected(fault("recursion limit exceeded"));
    switch (peek()) {
    case '{': {
        advance();
        nlohmann::json object = nlohmann::json::object();
        if (!skip_space()) return std::unexpected(fault("EOF while parsing an object"));
        // The empty object is settled before the loop, so a `}` after a comma reaches the key
        // check and is refused: `{"a":1,}` fails with "key must be a string".
        if (peek() == '}') {
            advance();
            return object;
        }
        for (;;) {
            if (!skip_space()) return std::unexpected(fault("EOF while parsing an object"));
            if (peek() != '"') return std::unexpected(fault("key must be a string"));
            auto key = read_string();
            if (!key) return std::unexpected(std::move(key.error()));
            if (!skip_space()) return std::unexpected(fault("EOF while parsing an object"));
            if (peek() != ':') return std::unexpected(fault("expected `:`"));
            advance();
            auto value = read_value(depth + 1);
            if (!value) return std::unexpected(std::move(value.error()));
            // A repeated key replaces the earlier value without an error, so duplicates cannot be
            // detected from the returned tree.
            object[*key] = std::move(*value);
            if (!skip_space()) return std::unexpected(fault("EOF while parsing an object"));
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == '}') {
                advance();
                return object;
            }
            return std::unexpected(fault("expected `,` or `}`"));
        }
    }
    case '[': {
        advance();
        nlohmann::json array = nlohmann::json::array();
        if (!skip_space()) return std::unexpected(fault("EOF while parsing a list"));
        // As with objects, only a `]` directly after the opening bracket closes here; `[1,]` goes
        // on to `read_value` and fails with "expected value".
        if (peek() == ']') {
            advance();
            return array;
        }
        for (;;) {
            auto value = read_value(depth + 1);
            if (!value) return std::unexpected(std::move(value.error()));
            array.push_back(std::move(*value));
            if (!skip_space()) return std::unexpected(fault("EOF while parsing a list"));
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == ']') {
                advance();
                return array;
            }
            return std::unexpected(fault("expected `,` or `]`"));
        }
    }
    case '"': {
        auto text = read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        return nlohmann::json(std::move(*text));
    }
    case 't': return read_literal("true", true);
    case 'f': return read_literal("false", false);
    case 'n': return read_literal("null", nullptr);
    default:
        if (peek() == '-' || is_digit(peek())) return read_number();
        return std::unexpected(fault("expected value"));
    }
}

// Advances only past matching characters, so an error points at the first wrong one. What follows
// the word is not examined: for `truex` this returns true and the caller meets the `x`.
std::expected<nlohmann::json, std::string> WireJsonReader::read_literal(std::string_view word, nlohmann::json value)
{
    for (char c : word) {
        if (at_end()) return std::unexpected(fault("EOF while parsing a value"));
        if (peek() != c) return std::unexpected(fault("expected ident"));
        advance();
    }
    return value;
}

// Checks the JSON grammar by hand before converting, because the C conversion functions also take
// forms JSON forbids, such as a leading plus or hexadecimal.
std::expected<nlohmann::json, std::string> WireJsonReader::read_number()
{
    const std::size_t start = at_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        advance();
    }
    if (at_end() || !is_digit(peek())) return std::unexpected(fault("invalid number"));
    // A leading zero must stand alone: `0` and `0.5` pass, `01` is refused.
    if (peek() == '0') {
        advance();
        if (!at_end() && is_digit(peek())) return std::unexpected(fault("invalid number"));
    } else {
        while (!at_end() && is_digit(peek())) advance();
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
        integral = false;
        advance();
        if (at_end() || !is_digit(peek())) return std::unexpected(fault("invalid number"));
        while (!at_end() && is_digit(peek())) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        integral = false;
        advance();
        if (!at_end() && (peek() == '+' || peek() == '-')) advance();
        if (at_end() || !is_digit(peek())) return std::unexpected(fault("invalid number"));
        while (!at_end() && is_digit(peek())) advance();
    }
    // An owned copy, because the `strto` functions need a terminating null, which a view into the
    // text does not have.
    const std::string literal(text_.substr(start, at_ - start));
    if (integral) {
        // Cleared first because the conversions set `errno` on overflow but do not reset it on
        // success; an old value would turn a good integer into a double.
        errno = 0;
        char* end = nullptr;
        // Non-negative integers are kept unsigned, so 18446744073709551615 stays exact. One more
        // overflows, sets `errno` and falls through to the floating-point conversion below.
        if (!negative) {
            const unsigned long long v = std::strtoull(literal.c_str(), &end, 10);
            if (errno == 0) return nlohmann::json(static_cast<std::uint64_t>(v));
        } else {
            const long long v = std::strtoll(literal.c_str(), &end, 10);
            if (errno == 0) return nlohmann::json(static_cast<std::int64_t>(v));
        }
    }
    // Fractions, exponents and integers beyond 64 bits read as floating point.
    const double v = std::strtod(literal.c_str(), nullptr);
    // A literal such as `1e400` becomes infinity, which JSON cannot express, so it is refused.
    if (!std::isfinite(v)) return std::unexpected(fault("number out of range"));
    return nlohmann::json(v);
}

// Checks and copies one multi-byte character. On failure the cursor has not moved, so the caller's
// error points at the start of the bad sequence. Lead bytes 0xC0, 0xC1 and those above 0xF4 are
// refused, as no valid UTF-8 begins with them.
bool WireJsonReader::read_utf8_sequence(std::string& out)
{
    const auto lead = static_cast<unsigned char>(peek());
    int length = 0;
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return false;
    }
    // The loop reads ahead of the cursor, so a sequence cut off by the end of the text must be
    // caught first.
    if (at_ + static_cast<std::size_t>(length) > text_.size()) return false;
    for (int i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text_[at_ + static_cast<std::size_t>(i)]);
        if ((c & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: for C3 A9 the lead gives 3, and 3 shifted by six
        // plus 0x29 makes 0xE9.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses code points written longer than needed, such as E0 80 80 for 0, and surrogates, such
    // as ED A0 80 for 0xD800.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.append(text_.substr(at_, static_cast<std::size_t>(length)));
    at_ += static_cast<std::size_t>(length);
    // The whole sequence is one column, although the offset moves by two to four bytes.
    ++column_;
    return true;
}

// The cursor must be on the opening quote. Returns the decoded text, with escapes resolved, and
// leaves the cursor behind the closing quote.
std::expected<std::string, std::string> WireJsonReader::read_string()
{
    advance(); // the opening quote
    std::string out;
    for (;;) {
        if (at_end()) return std::unexpected(fault("EOF while parsing a string"));
        const auto c = static_cast<unsigned char>(peek());
        if (c == '"') {
            advance();
            return out;
        }
        if (c < 0x20) return std::unexpected(fault("control character (\\u0000-\\u001F) found while parsing a string"));
        if (c >= 0x80) {
            if (!read_utf8_sequence(out)) return std::unexpected(fault("invalid unicode code point"));
            continue;
        }
        if (c != '\\') {
            out += static_cast<char>(c);
            advance();
            continue;
        }
        advance();
        if (at_end()) return std::unexpected(fault("EOF while parsing a string"));
        const char escape = peek();
        // The escape letter is consumed before it is judged, so an "invalid escape" position lies
        // just behind it.
        advance();
        switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            // Four hex digits give at most 0xFFFF, so -1 is free to signal a wrong character or
            // the end of the text.
            auto read_hex4 = [&]() -> int {
                int value = 0;
                for (int i = 0; i < 4; ++i) {
                    if (at_end()) return -1;
                    const int digit = hex_value(peek());
                    if (digit < 0) return -1;
                    value = value * 16 + digit;
                    advance();
                }
                return value;
            };
            const int first = read_hex4();
            if (first < 0) return std::unexpected(fault("invalid escape"));
            std::uint32_t cp = static_cast<std::uint32_t>(first);
            if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(fault("lone trailing surrogate in hex escape"));
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (at_ + 1 >= text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u')
                    return std::unexpected(fault("unexpected end of hex escape"));
                advance();
                advance();
                const int second = read_hex4();
                if (second < 0) return std::unexpected(fault("invalid escape"));
                if (second < 0xDC00 || second > 0xDFFF) return std::unexpected(fault("lone leading surrogate in hex escape"));
                // Joins the halves, ten bits from each: D83D and DE00 give 0x10000 + 0xF400 +
                // 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
            }
            append_utf8(out, cp);
            break;
        }
        default: return std::unexpected(fault("invalid escape"));
        }
    }
}

} // namespace corvane::ble_protocol
