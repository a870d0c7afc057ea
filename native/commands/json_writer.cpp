#include "commands/json_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// How many bytes from `p` a JSON string holds as they are and a UTF-8 check
// can pass over: printable ASCII other than the quote and the backslash.
// Replies are mostly such text, so it is taken sixteen bytes at a time.
[[gnu::always_inline]] inline std::size_t plain_ascii_run(const unsigned char* p, const unsigned char* end)
{
    const unsigned char* start = p;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Compared as signed bytes, the control characters and every byte
        // from 0x80 up are below the space.
        const __m128i special = _mm_or_si128(_mm_cmplt_epi8(block, space),
                                             _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(mask));
        p += 16;
    }
#endif
    // Eight bytes at a time for what is left: a byte is special when its top
    // bit is set, when neither of its next two bits is (below the space), or
    // when it is a quote or a backslash (a zero after the XOR). Borrows can
    // flag bytes above a special one, never below, so the lowest flag is exact.
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t special = (word & highs) | zero_byte(word & 0x6060606060606060u) |
                                      zero_byte(word ^ (ones * '"')) | zero_byte(word ^ (ones * '\\'));
        if (special != 0) return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctzll(special) / 8);
        p += 8;
    }
    while (p != end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
    return static_cast<std::size_t>(p - start);
}

// How many bytes from `p` are ASCII.
std::size_t ascii_run(const unsigned char* p, const unsigned char* end)
{
    const unsigned char* start = p;
#if defined(__SSE2__)
    while (end - p >= 16) {
        const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if (mask != 0) return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(mask));
        p += 16;
    }
#endif
    while (p != end && *p < 0x80) ++p;
    return static_cast<std::size_t>(p - start);
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// A finite double as dump spells it (shortest round trip, ".0" on whole
// numbers), through the tree's own number formatter. Returns the length.
std::size_t write_double(char (&buffer)[64], double value)
{
    char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    return static_cast<std::size_t>(end - buffer);
}

// Checks a stored text against the form dump() gives it. Anything it does not
// recognise counts as "not in that form"; it never decides that a text is not
// JSON, the parser does.
class DumpFormScanner {
public:
    explicit DumpFormScanner(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size())
    {
    }

    // One pass over the text with the open containers on a stack of its own:
    // a value, then what may follow it in the container that holds it.
    bool whole()
    {
        std::size_t depth = 0;
        for (;;) {
            // A value.
            if (p_ == end_) return false;
            switch (*p_) {
            case '{':
            case '[': {
                if (depth == kMaxDepth) return false;
                const bool object = *p_++ == '{';
                if (p_ != end_ && *p_ == (object ? '}' : ']')) { // empty
                    ++p_;
                    break;
                }
                is_object_[depth] = object;
                previous_name_[depth] = nullptr;
                ++depth;
                if (object && !member_name(depth)) return false;
                continue;
            }
            case '"':
                if (!string(false)) return false;
                break;
            case 't':
                if (!literal("true")) return false;
                break;
            case 'f':
                if (!literal("false")) return false;
                break;
            case 'n':
                if (!literal("null")) return false;
                break;
            default:
                if (!number()) return false;
                break;
            }
            // What follows a complete value: the end of the text, or the
            // next element or the close of each container it completes.
            for (;;) {
                if (depth == 0) return p_ == end_;
                if (p_ == end_) return false;
                const unsigned char c = *p_++;
                if (c == ',') {
                    if (is_object_[depth - 1] && !member_name(depth)) return false;
                    break;
                }
                if (c != (is_object_[depth - 1] ? '}' : ']')) return false;
                --depth;
            }
        }
    }

private:
    // Deeper values are rare; the parser handles them.
    static constexpr std::size_t kMaxDepth = 256;

    // A member's name and its colon, inside the object open at `depth`. The
    // tree keeps its members sorted and unique; names without escapes compare
    // as their bytes.
    [[gnu::always_inline]] bool member_name(std::size_t depth)
    {
        if (p_ == end_ || *p_ != '"') return false;
        const unsigned char* name = p_ + 1;
        if (!string(true)) return false;
        const auto length = static_cast<std::size_t>(p_ - 1 - name);
        const unsigned char*& previous = previous_name_[depth - 1];
        if (previous && !ascending(previous, previous_length_[depth - 1], name, length)) return false;
        previous = name;
        previous_length_[depth - 1] = length;
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        return true;
    }

    // Names are short: compared in place rather than through memcmp.
    static bool ascending(const unsigned char* a, std::size_t a_length, const unsigned char* b, std::size_t b_length)
    {
        const std::size_t n = std::min(a_length, b_length);
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) return a[i] < b[i];
        }
        return a_length < b_length;
    }

    template <std::size_t N>
    bool literal(const char (&word)[N])
    {
        constexpr std::size_t length = N - 1;
        if (static_cast<std::size_t>(end_ - p_) < length) return false;
        for (std::size_t i = 0; i < length; ++i)
            if (p_[i] != static_cast<unsigned char>(word[i])) return false;
        p_ += length;
        return true;
    }

    [[gnu::always_inline]] bool string(bool is_name)
    {
        ++p_;
        for (;;) {
            p_ += plain_ascii_run(p_, end_);
            if (p_ == end_) return false;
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
            const std::size_t n = utf8_sequence(p_, end_);
            if (n == 0) return false;
            p_ += n;
        }
    }

    [[gnu::always_inline]] bool number()
    {
        const unsigned char* start = p_;
        if (*p_ == '-') ++p_;
        if (p_ == end_ || !is_digit(*p_)) return false;
        if (*p_ == '0') ++p_;
        else
            while (p_ != end_ && is_digit(*p_)) ++p_;
        // The common case: a short whole number, not "-0", nothing after it
        // that continues the number.
        if ((p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E')) && p_ - start <= 18 &&
            !(p_ - start == 2 && start[0] == '-' && start[1] == '0'))
            return true;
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
        if (!integral) {
            // A fraction or exponent reads as the nearest double, which dump
            // spells in its shortest round-trip form; out of range is never
            // in that form.
            double value = 0;
            auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
            if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return false;
            char spelled[64];
            return std::string_view(spelled, write_double(spelled, value)) == token;
        }
        // Long integers: spelled as dump spells them?
        auto parsed = Json::parse(token.begin(), token.end(), nullptr, false);
        return !parsed.is_discarded() && parsed.dump() == token;
    }

    const unsigned char* p_;
    const unsigned char* end_;
    // Per open container: whether it is an object, and the name of the
    // object's last member (none yet: null).
    bool is_object_[kMaxDepth];
    const unsigned char* previous_name_[kMaxDepth];
    std::size_t previous_length_[kMaxDepth];
};

} // namespace

Json JsonText::to_json() const { return Json::parse(text_, nullptr, false); }

bool is_dump_form(std::string_view text) { return DumpFormScanner(text).whole(); }

bool is_valid_utf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    for (;;) {
        p += ascii_run(p, end);
        if (p == end) return true;
        const std::size_t n = utf8_sequence(p, end);
        if (n == 0) return false;
        p += n;
    }
}

std::string dump_reply_json(const Json& value)
{
    // A string with broken UTF-8 must not take the reply down with it.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void JsonWriter::grow(std::size_t bytes)
{
    // A large buffer is a fresh mapping: its room costs nothing until it is
    // written, but every page written for the first time is a page fault,
    // and a page copied is a page written. Doubling wrote about two and a
    // half times a long list's length into new pages and copied one and a
    // half times it, which the first call of a list paid for on top of the
    // list itself. So once the text is past the point where buffers are
    // mappings, each new buffer is sixteen times the last: a list is then
    // written into new pages little more than once and its copies are a
    // tenth of it. Past 64 MiB the text doubles again, to keep the unused
    // room within reason.
    constexpr std::size_t kMapped = 256 * 1024;
    constexpr std::size_t kHuge = 64 * 1024 * 1024;
    const std::size_t factor = out_.size() >= kMapped && out_.size() < kHuge ? 16 : 2;
    std::size_t capacity = std::max<std::size_t>(out_.size() * factor, 256);
    while (capacity - size_ < bytes) capacity *= 2;
    out_.resize(size_); // only the written text is carried over
    out_.resize_and_overwrite(capacity, [](char*, std::size_t n) { return n; });
    // A list of many megabytes faults in one page of 4 KiB at a time, which
    // cost about a fifth of writing it: ask for huge pages where the buffer
    // spans whole ones. Only a hint; without them nothing changes.
    constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
    if (capacity >= 2 * kHugePage) {
        auto begin = reinterpret_cast<std::uintptr_t>(out_.data());
        std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
        std::uintptr_t last = (begin + capacity) & ~(kHugePage - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

void JsonWriter::begin_array()
{
    before_value();
    put('[');
    has_element_.push_back(0);
}

void JsonWriter::end_array()
{
    has_element_.pop_back();
    put(']');
}

void JsonWriter::begin_object()
{
    before_value();
    put('{');
    has_element_.push_back(0);
}

void JsonWriter::end_object()
{
    has_element_.pop_back();
    put('}');
}

void JsonWriter::key(std::string_view name)
{
    string(name);
    put(':');
    after_key_ = true;
}

std::string JsonWriter::written_key(std::string_view name)
{
    JsonWriter scratch;
    scratch.key(name);
    return std::move(scratch).finish().take();
}

void JsonWriter::integer(std::int64_t value)
{
    before_value();
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    put(buffer, static_cast<std::size_t>(end - buffer));
}

void JsonWriter::number(double value)
{
    if (!std::isfinite(value)) {
        null(); // the tree dumps NaN and the infinities as null
        return;
    }
    before_value();
    char buffer[64];
    put(buffer, write_double(buffer, value));
}

bool JsonWriter::append_quoted(std::string_view value)
{
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const auto* end = p + value.size();
    const std::size_t start = size_;
    put('"');
    const auto* run = p; // bytes copied as they are, flushed in one copy
    for (;;) {
        p += plain_ascii_run(p, end);
        if (p == end) break;
        const unsigned char c = *p;
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence(p, end);
            if (n == 0) {
                size_ = start;
                return false;
            }
            p += n;
            continue;
        }
        put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        switch (c) {
        case '"': put("\\\"", 2); break;
        case '\\': put("\\\\", 2); break;
        case 0x08: put("\\b", 2); break;
        case 0x09: put("\\t", 2); break;
        case 0x0A: put("\\n", 2); break;
        case 0x0C: put("\\f", 2); break;
        case 0x0D: put("\\r", 2); break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            put(escape, sizeof escape);
        }
        }
        run = ++p;
    }
    put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    put('"');
    return true;
}

void JsonWriter::string(std::string_view value)
{
    before_value();
    if (append_quoted(value)) return;
    // Broken UTF-8: the tree's dump decides what replaces it.
    const std::string replaced = dump_reply_json(Json(std::string(value)));
    put(replaced.data(), replaced.size());
}

bool JsonWriter::string_if_valid(std::string_view value)
{
    const Checkpoint before = checkpoint();
    before_value();
    if (append_quoted(value)) return true;
    rewind(before); // nothing written: the separator goes too
    return false;
}

void JsonWriter::value(const Json& value)
{
    before_value();
    const std::string text = dump_reply_json(value);
    put(text.data(), text.size());
}

bool JsonWriter::dump_form_text(std::string_view text)
{
    if (!is_dump_form(text)) return false;
    before_value();
    put(text.data(), text.size());
    return true;
}

void JsonWriter::send_part_if_full(ReplyParts* parts)
{
    if (!parts || size_ < parts->part_bytes() || after_key_ || has_element_.size() != 1 || !has_element_[0] ||
        out_[0] != '[')
        return;
    put(']');
    std::string part = std::move(out_);
    part.resize(size_); // the room past the text is not the part's
    parts->send(std::move(part));
    out_ = std::string();
    size_ = 0;
    element_commas_.clear();
    has_element_[0] = 0;
    // The next part is about as long as this one: room for it at once, so
    // that it is written without growing.
    out_.resize_and_overwrite(parts->part_bytes() + parts->part_bytes() / 8, [](char*, std::size_t n) { return n; });
    put('[');
}

JsonText JsonWriter::finish() &&
{
    has_element_.clear();
    out_.resize(size_);
    return JsonText(std::move(out_), std::move(element_commas_));
}

} // namespace corvane::commands
