#pragma once
// Text rules shared by every check of the phone protocol: lengths count
// Unicode scalar values, blank means empty or only Unicode white space, a
// letter or digit is any Unicode alphabetic or numeric character, hex
// identifiers are exactly 64 bytes of 0-9 a-f, and binary values are
// standard base64 with canonical padding.
#include <cstddef>
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ble_protocol {

// Characters of a valid UTF-8 text (every byte that does not continue a
// sequence starts one).
std::size_t scalar_count(std::string_view utf8);
bool is_blank(std::string_view utf8);
bool has_letter_or_digit(std::string_view utf8);
// Exactly 64 bytes, each 0-9 or a-f.
bool is_lower_hex64(std::string_view text);
std::string lower_hex(const std::uint8_t* bytes, std::size_t size);

// Standard alphabet ("+", "/"), "=" padding required and exact, spare low
// bits of the last symbol zero. The error is a description of the fault.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_canonical(std::string_view text);
std::string encode_base64(const std::uint8_t* bytes, std::size_t size);
// Base64 that must decode to exactly N bytes; none otherwise. The decoded
// copy is wiped, as the bytes may be key material.
void wipe_bytes(std::vector<std::uint8_t>& bytes);
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_base64_exactly(std::string_view text)
{
    auto bytes = decode_base64_canonical(text);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    wipe_bytes(*bytes);
    return out;
}

} // namespace corvane::ble_protocol
