/*
 * Measures and classifies UTF-8 text, checks and writes hex, and converts bytes to and from
 * base64. The two character tests share one scan that hands decoded code points to a predicate and
 * stops at the first match. Decoder and encoder both work from one alphabet constant, the decoder
 * through a table derived from it at compile time, so the two directions agree. Nothing here keeps
 * state between calls.
 */
#include "ble_protocol/wire_text.h"

#include <openssl/crypto.h>

#include <array>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvane::ble_protocol {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_symbol_values()
{
    // Indexed by byte value: 'A' gives 0, 'a' gives 26, '/' gives 63. The -1 left everywhere else,
    // '=' included, is why the element type must be signed.
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr auto kSymbolValues = make_symbol_values();

template <class Test>
bool any_scalar(std::string_view utf8, Test test)
{
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // U8_NEXT advances i itself and yields a negative value for an ill-formed sequence, which
        // never reaches the test.
        U8_NEXT(s, i, length, c);
        if (c >= 0 && test(c)) return true;
    }
    return false;
}

} // namespace

std::size_t scalar_count(std::string_view utf8)
{
    std::size_t count = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

bool is_blank(std::string_view utf8)
{
    // Asked as "no character that is not white space", which makes empty text blank.
    return !any_scalar(utf8, [](UChar32 c) { return !u_isUWhiteSpace(c); });
}

bool has_letter_or_digit(std::string_view utf8)
{
    return any_scalar(utf8, [](UChar32 c) {
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
        // The alphabetic property leaves out digits and signs such as "½", so the number
        // categories are asked for separately.
        const auto type = u_charType(c);
        return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    });
}

bool is_lower_hex64(std::string_view text)
{
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string lower_hex(const std::uint8_t* bytes, std::size_t size)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_canonical(std::string_view text)
{
    if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid base64 length {}: not a multiple of 4", text.size()));
    std::size_t padding = 0;
    // At most two '=' are taken off; any other stays among the symbols and fails there. "A===" is
    // refused at offset 1.
    if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t symbols = text.size() - padding;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto value = kSymbolValues[c];
        if (value < 0) {
            if (c == '=') return std::unexpected(fmt::format("invalid padding at offset {}", i));
            return std::unexpected(fmt::format("invalid base64 symbol {} at offset {}", static_cast<unsigned>(c), i));
        }
        // Holds the bits not yet written out. For "TWE=", 19 and 22 make 1238: byte 77 goes out
        // and 6 stays in four bits; then 4 makes 388: byte 97 goes out and 0 stays.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            accumulator &= (1u << bits) - 1;
        }
    }
    // "TWF=" would give the same two bytes as "TWE=" but leaves 1 here. Refusing it keeps one
    // accepted spelling per value.
    if (accumulator != 0)
        return std::unexpected(fmt::format("invalid last symbol {} at offset {}: its spare bits are not zero",
                                           static_cast<unsigned>(static_cast<unsigned char>(text[symbols - 1])), symbols - 1));
    return out;
}

// Unlike a plain memset, OPENSSL_cleanse is not optimised away when the buffer is freed right
// after. The vector keeps its size.
void wipe_bytes(std::vector<std::uint8_t>& bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

std::string encode_base64(const std::uint8_t* bytes, std::size_t size)
{
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One byte left fills two symbols, the second with four zero low bits, as the decoder demands:
    // 77 becomes "TQ==".
    if (size - i == 1) {
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

} // namespace corvane::ble_protocol
