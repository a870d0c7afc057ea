// A count of bytes or records as people read it: 487614201 as "487,614,201".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane {

inline std::string digit_grouped(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

} // namespace corvane
