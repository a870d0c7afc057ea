#pragma once
// A plain decimal number of at most 19 digits (so that it always fits in 64
// bits), with no sign, space or other character: shared by the declared body
// lengths of calls and the numbers in staging-file names.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

constexpr std::optional<std::uint64_t> parse_decimal_u64(std::string_view digits)
{
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

} // namespace corvane
