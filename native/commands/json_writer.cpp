#include "commands/json_writer.h"

#include <charconv>
#include <cstring>

namespace corvane::commands {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence starting at `p` (its lead
// byte is 0x80 or above), or 0. Overlong forms, surrogates and code points
// past U+10FFFF are refused, as the tree's own decoder refuses them.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end)
{
    const auto left = static_cast<std::size_t>(end - p);
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < left && p[i] >= lo && p[i] <= hi;
    };
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// Checks a stored text against the form dump() gives it. Anything it does not
// recognise counts as "not in that form"; it never decides that a text is not
// JSON, the parser does.
class DumpFormScanner {
public:
    explicit DumpFormScanner(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size())
    {
    }

    bool whole() { return value(0) && p_ == end_; }

private:
    // Deeper values are rare; the parser handles them.
    static constexpr int kMaxDepth = 256;

    bool value(int depth)
    {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': return string(false);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }

    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    bool object(int depth)
    {
        if (depth > kMaxDepth) return false;
        ++p_;
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        std::string_view previous;
        bool first = true;
        for (;;) {
            if (p_ == end_ || *p_ != '"') return false;
            const unsigned char* name_start = p_ + 1;
            if (!string(true)) return false;
            std::string_view name(reinterpret_cast<const char*>(name_start),
                                  static_cast<std::size_t>(p_ - 1 - name_start));
            // The tree keeps its members sorted and unique; names without
            // escapes compare as their bytes.
            if (!first && !(previous < name)) return false;
            previous = name;
            first = false;
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            if (!value(depth)) return false;
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
        }
    }

    bool array(int depth)
    {
        if (depth > kMaxDepth) return false;
        ++p_;
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            if (!value(depth)) return false;
            if (p_ == end_) return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
        }
    }

    bool string(bool is_name)
    {
        ++p_;
        while (p_ != end_) {
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (is_name || end_ - p_ < 2) return false;
                switch (p_[1]) {
                case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't': p_ += 2; continue;
                case 'u': break;
                default: return false; // "\/" and the like: dump writes them otherwise
                }
                // dump escapes as \u00xx only the control characters without
                // a short escape.
                if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1') ||
                    !is_lower_hex(p_[5]))
                    return false;
                const int code = (p_[4] - '0') * 16 + (is_digit(p_[5]) ? p_[5] - '0' : p_[5] - 'a' + 10);
                if (code == 0x08 || code == 0x09 || code == 0x0A || code == 0x0C || code == 0x0D) return false;
                p_ += 6;
                continue;
            }
            if (c < 0x80) {
                ++p_;
                continue;
            }
            const std::size_t n = utf8_sequence(p_, end_);
            if (n == 0) return false;
            p_ += n;
        }
        return false;
    }

    bool number()
    {
        const unsigned char* start = p_;
        if (*p_ == '-') ++p_;
        if (p_ == end_ || !is_digit(*p_)) return false;
        if (*p_ == '0') ++p_;
        else
            while (p_ != end_ && is_digit(*p_)) ++p_;
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        std::string_view token(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
        if (integral) {
            // "-0" reads as the integer 0; up to 18 digits always fit a
            // signed 64-bit integer, written back digit for digit.
            const std::size_t digits = token.size() - (token[0] == '-' ? 1 : 0);
            if (token == "-0") return false;
            if (digits <= 18) return true;
        }
        // Fractions, exponents and long integers: spelled as dump spells them?
        auto parsed = Json::parse(token.begin(), token.end(), nullptr, false);
        return !parsed.is_discarded() && parsed.dump() == token;
    }

    const unsigned char* p_;
    const unsigned char* end_;
};

} // namespace

Json JsonText::to_json() const { return Json::parse(text_, nullptr, false); }

bool is_dump_form(std::string_view text) { return DumpFormScanner(text).whole(); }

bool is_valid_utf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8_sequence(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

std::string dump_reply_json(const Json& value)
{
    // A string with broken UTF-8 must not take the reply down with it.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void JsonWriter::before_value()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_element_.empty()) return;
    if (has_element_.back()) out_.push_back(',');
    else has_element_.back() = true;
}

void JsonWriter::begin_array()
{
    before_value();
    out_.push_back('[');
    has_element_.push_back(false);
}

void JsonWriter::end_array()
{
    has_element_.pop_back();
    out_.push_back(']');
}

void JsonWriter::begin_object()
{
    before_value();
    out_.push_back('{');
    has_element_.push_back(false);
}

void JsonWriter::end_object()
{
    has_element_.pop_back();
    out_.push_back('}');
}

void JsonWriter::key(std::string_view name)
{
    string(name);
    out_.push_back(':');
    after_key_ = true;
}

void JsonWriter::null()
{
    before_value();
    out_.append("null");
}

void JsonWriter::boolean(bool value)
{
    before_value();
    out_.append(value ? "true" : "false");
}

void JsonWriter::integer(std::int64_t value)
{
    before_value();
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, end);
}

void JsonWriter::string(std::string_view value)
{
    before_value();
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const auto* end = p + value.size();
    const std::size_t start = out_.size();
    out_.push_back('"');
    const auto* run = p; // bytes copied as they are, flushed in one append
    while (p != end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence(p, end);
            if (n == 0) {
                // Broken UTF-8: the tree's dump decides what replaces it.
                out_.resize(start);
                out_.append(dump_reply_json(Json(std::string(value))));
                return;
            }
            p += n;
            continue;
        }
        out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        switch (c) {
        case '"': out_.append("\\\""); break;
        case '\\': out_.append("\\\\"); break;
        case 0x08: out_.append("\\b"); break;
        case 0x09: out_.append("\\t"); break;
        case 0x0A: out_.append("\\n"); break;
        case 0x0C: out_.append("\\f"); break;
        case 0x0D: out_.append("\\r"); break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out_.append(escape, sizeof escape);
        }
        }
        run = ++p;
    }
    out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out_.push_back('"');
}

void JsonWriter::value(const Json& value)
{
    before_value();
    out_.append(dump_reply_json(value));
}

bool JsonWriter::dump_form_text(std::string_view text)
{
    if (!is_dump_form(text)) return false;
    before_value();
    out_.append(text);
    return true;
}

void JsonWriter::clear()
{
    out_.clear();
    has_element_.clear();
    after_key_ = false;
}

void JsonWriter::value_from(const JsonWriter& scratch, std::size_t from, std::size_t to)
{
    before_value();
    out_.append(scratch.out_, from, to - from);
}

JsonText JsonWriter::finish() &&
{
    has_element_.clear();
    return JsonText(std::move(out_));
}

} // namespace corvane::commands
