#pragma once
// Updates are installed only when signed with the key built into this
// program (minisign format, Ed25519). The signature's trusted comment, which
// the signature itself covers, must name the offered version as a
// "version:{}" field: a genuine signature of an older release cannot be
// passed off as a newer one.
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corvane::updates {

// `public_key` and `signature` are the base64 texts of minisign's key file
// and signature file.
std::expected<void, std::string> verify_update_signature(std::span<const unsigned char> artifact,
                                                         std::string_view signature, std::string_view public_key,
                                                         std::string_view version);

} // namespace corvane::updates
