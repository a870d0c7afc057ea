#pragma once
// The X25519 public keys of small order (RFC 7748 and the published lists
// of points that force an all-zero shared secret), as lower-case hex.
#include <array>
#include <string_view>

namespace corvane::ble_protocol::testing {

inline constexpr std::array<std::string_view, 7> kLowOrderPoints = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

} // namespace corvane::ble_protocol::testing
