/*
 * Parses JSON text in one pass into a flat vector of nodes in document order. The nodes of an
 * array's or object's contents follow its own node, and a member's name is a string node just
 * before its value. run() drives values(), which loops over value() and keeps the open containers
 * on an explicit stack instead of recursing; close() fills in a container's totals once its
 * contents are known. pos_ is the shared cursor and, after a failure, the place reported. Strings
 * without escapes are offsets into the source text, the others into decoded_.
 */
#include "analysis/json_tape.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "commands/json_writer.h"
#include "commands/utf8_units.h"

namespace corvane::analysis {

namespace {

using Node = JsonTape::Node;
using Type = JsonTape::Type;

// Bytes that a string's text may hold as they are: printable ASCII other
// than the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringByte = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

using corvane::commands::append_utf8;

int hex_value(char c) { return corvane::commands::hex_digit_value(c); }

} // namespace

// Good for one run(): the cursor and the stack are not reset, and the tape or the error is moved
// out. position() still works afterwards, as it needs just pos_ and the text.
class TapeParser {
public:
    explicit TapeParser(std::string_view text) : text_(text) { tape_.text_ = text; }

    std::expected<JsonTape, std::string> run()
    {
        // Node indices and string sizes are kept in 32 bits. A node uses up at least one byte of
        // text, and decoding an escape shortens it, so below this limit neither can overflow.
        if (text_.size() >= std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(std::string("invalid JSON: the text is longer than 4 GiB"));
        if (!values()) return std::unexpected(std::move(error_));
        return std::move(tape_);
    }

    // Where reading stopped.
    std::size_t position() const { return std::min(pos_, text_.size()); }

private:
    struct Open {
        std::uint32_t index;
        std::uint32_t deepest_inside; // nesting of its deepest element
    };

    bool fail(std::string_view what)
    {
        error_ = "invalid JSON: ";
        error_ += what;
        return false;
    }

    void skip_space()
    {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            ++pos_;
        }
    }

    // The type decides what `flag` and `data` mean: for a string, whether its text is in decoded_,
    // and its offset; for an integer, its sign and magnitude; for a double, `data` is its bits;
    // for an array or object, its element count.
    std::uint32_t push(Type type, bool flag = false, std::uint32_t size = 0, std::uint64_t data = 0)
    {
        tape_.nodes_.push_back(Node{type, flag, 0, size, data});
        return static_cast<std::uint32_t>(tape_.nodes_.size() - 1);
    }

    // The whole text's value: a loop over values, with the open arrays and
    // objects in `open_`.
    bool values()
    {
        tape_.nodes_.reserve(text_.size() / 8 + 16);
        for (;;) {
            const Step step = value();
            if (step == Step::Failed) return false;
            if (step == Step::Opened) continue;
            // A value is complete: go on in the array or object around it,
            // closing those that end here.
            for (;;) {
                if (open_.empty()) {
                    skip_space();
                    if (pos_ != text_.size()) return fail("more text follows the value");
                    return true;
                }
                // member_name() below pushes a node, which may move the whole vector, so `top`
                // must not be used after that call.
                Node& top = tape_.nodes_[open_.back().index];
                // Names do not pass through here, so an object counts its members: {"a":1,"b":[2]}
                // makes six nodes, with 2 in the object's data and 1 in the array's.
                ++top.data;
                skip_space();
                if (pos_ >= text_.size()) return fail("the text ends inside an array or object");
                const char c = text_[pos_++];
                const bool in_object = top.type == Type::Object;
                if (c == ',') {
                    // A comma commits to another element: `[1,]` fails in value() at the bracket,
                    // and `{"a":1,}` fails here for want of a name.
                    if (in_object && !member_name()) return false;
                    break;
                }
                if (c != (in_object ? '}' : ']')) {
                    --pos_; // the place is that of the character found
                    return fail("an array or object lacks a comma or its end");
                }
                close();
            }
        }
    }

    enum class Step { Failed, Complete, Opened };
    static Step step_of(bool ok) { return ok ? Step::Complete : Step::Failed; }

    // One value, or the opening of an array or object whose first element
    // (after the first member's name) comes next; the loop above reads the
    // elements. An empty array or object is complete at once.
    Step value()
    {
        skip_space();
        if (pos_ >= text_.size()) return step_of(fail("the text ends where a value should be"));
        const char c = text_[pos_];
        switch (c) {
        case '{':
        case '[': {
            const bool object = c == '{';
            open_.push_back({push(object ? Type::Object : Type::Array), 0});
            ++pos_;
            skip_space();
            if (pos_ < text_.size() && text_[pos_] == (object ? '}' : ']')) {
                ++pos_;
                close();
                return Step::Complete;
            }
            if (object && !member_name()) return Step::Failed;
            return Step::Opened;
        }
        case '"': return step_of(string());
        case 't': return step_of(literal("true", Type::True));
        case 'f': return step_of(literal("false", Type::False));
        case 'n': return step_of(literal("null", Type::Null));
        default:
            if (c == '-' || is_digit(c)) return step_of(number());
            return step_of(fail("a value starts with a character no JSON value starts with"));
        }
    }

    // Completes the innermost container. `size` becomes the index just past its last node, so a
    // reader can step over the whole subtree. In `[[],[[]]]` the two elements get nesting 1 and 2
    // and the outer array 3. The stored nesting is capped at 65535, but the parent is given the
    // uncapped value.
    void close()
    {
        const Open closing = open_.back();
        open_.pop_back();
        Node& node = tape_.nodes_[closing.index];
        node.size = static_cast<std::uint32_t>(tape_.nodes_.size());
        const std::uint32_t nesting = closing.deepest_inside + 1;
        node.nesting = static_cast<std::uint16_t>(std::min<std::uint32_t>(nesting, 0xFFFF));
        if (!open_.empty() && open_.back().deepest_inside < nesting) open_.back().deepest_inside = nesting;
    }

    bool member_name()
    {
        skip_space();
        if (pos_ >= text_.size() || text_[pos_] != '"') return fail("an object member lacks its name");
        if (!string()) return false;
        skip_space();
        if (pos_ >= text_.size() || text_[pos_] != ':') return fail("an object member lacks its colon");
        ++pos_;
        return true;
    }

    // Compares just the word's own length; in `nullx` the leftover x is refused by values(), which
    // looks for a comma, a closing bracket or the end of the text.
    bool literal(std::string_view word, Type type)
    {
        if (text_.substr(pos_, word.size()) != word) return fail("a value starts with a character no JSON value starts with");
        pos_ += word.size();
        push(type);
        return true;
    }

    // Starts on the opening quote. The fast loop stops at a quote, a backslash, a control
    // character or a byte above 0x7F. The last of these merely notes that a UTF-8 check is due,
    // which is made once over the whole body at the closing quote.
    bool string()
    {
        const std::size_t start = ++pos_;
        bool non_ascii = false;
        for (;;) {
            while (pos_ < text_.size() && kPlainStringByte[static_cast<unsigned char>(text_[pos_])]) ++pos_;
            if (pos_ >= text_.size()) return fail("the text ends inside a string");
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                const std::string_view body = text_.substr(start, pos_ - start);
                if (non_ascii && !commands::is_valid_utf8(body)) return fail("a string is not valid UTF-8");
                push(Type::String, false, static_cast<std::uint32_t>(body.size()), start);
                ++pos_;
                return true;
            }
            // The flag goes along because the bytes already passed have not had their UTF-8 check
            // yet.
            if (c == '\\') return escaped_string(start, non_ascii);
            if (c < 0x20) return fail("a string holds a control character");
            non_ascii = true;
            ++pos_;
        }
    }

    // The rest of a string that holds an escape: its text is written, with
    // the escapes resolved, into the tape's own buffer.
    bool escaped_string(std::size_t start, bool non_ascii)
    {
        std::string& out = tape_.decoded_;
        // An offset is kept, since growing the buffer can move it. The part before the first
        // escape is copied too, so the decoded text is one continuous run.
        const std::size_t out_start = out.size();
        out.append(text_.substr(start, pos_ - start));
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                const std::string_view body = std::string_view(out).substr(out_start);
                if (non_ascii && !commands::is_valid_utf8(body)) return fail("a string is not valid UTF-8");
                push(Type::String, true, static_cast<std::uint32_t>(body.size()), out_start);
                ++pos_;
                return true;
            }
            if (c < 0x20) return fail("a string holds a control character");
            if (c != '\\') {
                non_ascii |= c >= 0x80;
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            if (++pos_ >= text_.size()) break;
            const char e = text_[pos_++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto unit = hex4();
                if (unit < 0) return fail("a string holds a \\u escape without four hexadecimal digits");
                std::uint32_t cp = static_cast<std::uint32_t>(unit);
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a string holds a lone surrogate escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (text_.substr(pos_, 2) != "\\u") return fail("a string holds a lone surrogate escape");
                    pos_ += 2;
                    const int low = hex4();
                    if (low < 0) return fail("a string holds a \\u escape without four hexadecimal digits");
                    if (low < 0xDC00 || low > 0xDFFF) return fail("a string holds a lone surrogate escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return fail("a string holds an escape JSON does not have");
            }
        }
        return fail("the text ends inside a string");
    }

    // Gives the value of four hexadecimal digits, such as 233 for 00e9, or -1 with pos_ unmoved.
    // The subtraction needs pos_ to be no greater than the text's size, which holds at both calls.
    int hex4()
    {
        if (text_.size() - pos_ < 4) return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(text_[pos_ + i]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        pos_ += 4;
        return value;
    }

    // An integer written without fraction or exponent that fits 64 bits
    // (with its sign) is kept as one; any other number as a double.
    bool number()
    {
        const std::size_t start = pos_;
        const bool negative = text_[pos_] == '-';
        if (negative) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("a number lacks its digits");
        std::uint64_t magnitude = 0;
        bool too_large = false;
        // A leading zero stands alone: in `012` the number ends after the 0, and values() refuses
        // the 1.
        if (text_[pos_] == '0') {
            ++pos_;
        } else {
            while (pos_ < text_.size() && is_digit(text_[pos_])) {
                const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
                // Tested before multiplying, so the result cannot wrap: after 1844674407370955161
                // a 5 still fits and a 6 does not. The remaining digits are consumed all the same,
                // since the double is read from the text.
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) too_large = true;
                else magnitude = magnitude * 10 + digit;
                ++pos_;
            }
        }
        bool whole = true;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("a number lacks the digits of its fraction");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
            whole = false;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("a number lacks the digits of its exponent");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
            whole = false;
        }
        constexpr std::uint64_t kLowestMagnitude = std::uint64_t{1} << 63;
        // -9223372036854775808 stays an integer, and one lower becomes a double; without a sign
        // the limit is 18446744073709551615. `1e2` is a double despite its whole value, and `-0`
        // is an integer of magnitude 0 with the flag set.
        if (whole && !too_large && (!negative || magnitude <= kLowestMagnitude)) {
            push(Type::Integer, negative, 0, magnitude);
            return true;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        double value = 0;
        auto [end, ec] = std::from_chars(first, last, value);
        // from_chars reports the same error in both directions and leaves `value` unchanged, so
        // strtod has to tell them apart: 1e-400 comes back as zero, 1e400 as infinity, which the
        // finite check refuses. The copy supplies the terminating null strtod needs.
        if (ec == std::errc::result_out_of_range) {
            // Too small a magnitude reads as zero or a subnormal, as strtod
            // gives it; too large a one is refused.
            value = std::strtod(std::string(first, last).c_str(), nullptr);
        } else if (ec != std::errc() || end != last) {
            return fail("a number cannot be read");
        }
        if (!std::isfinite(value)) return fail("a number is too large for a double");
        push(Type::Float, false, 0, std::bit_cast<std::uint64_t>(value));
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    JsonTape tape_;
    std::vector<Open> open_;
    std::string error_;
};

std::expected<JsonTape, std::string> JsonTape::parse(std::string_view text) { return TapeParser(text).run(); }

// On failure `failed_at` receives the byte offset where reading stopped, which is 0 for a text
// refused for its length; on success it is left untouched.
std::expected<JsonTape, std::string> JsonTape::parse(std::string_view text, std::size_t& failed_at)
{
    TapeParser parser(text);
    auto tape = parser.run();
    if (!tape) failed_at = parser.position();
    return tape;
}

// Meant for a Float node: an Integer's magnitude would be taken for the bits of a double and give
// an unrelated number.
double JsonTape::floating(std::uint32_t index) const { return std::bit_cast<double>(nodes_[index].data); }

} // namespace corvane::analysis
