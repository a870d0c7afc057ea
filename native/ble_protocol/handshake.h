#pragma once
// The session handshake's bytes, shared by the desktop and the phone
// simulator: the transcript both ends build from the two nonces and the new
// epoch, the hello_ack MAC, the hello_confirm MAC and the two session keys.
#include <array>
#include <cstdint>
#include <optional>

#include "ble_protocol/companion_crypto.h"

namespace corvane::ble_protocol {

inline constexpr std::size_t kHandshakeNonceSize = 16;
inline constexpr std::size_t kHandshakeTranscriptSize = 54;
using HandshakeNonce = std::array<std::uint8_t, kHandshakeNonceSize>;
using HandshakeTranscript = std::array<std::uint8_t, kHandshakeTranscriptSize>;

// Prefix, then the desktop nonce, the phone nonce and the epoch, each after
// its length as a big-endian 16-bit integer.
HandshakeTranscript handshake_transcript(const HandshakeNonce& desktop_nonce, const HandshakeNonce& phone_nonce,
                                         std::uint64_t epoch);
// The desktop's hello_ack MAC: over the transcript and nine bytes, a presence
// byte and last_seq_applied big-endian (eight zero bytes when absent).
Tag16 hello_ack_mac(const SecretKey& k_pair, const HandshakeTranscript& transcript,
                    std::optional<std::uint64_t> last_seq_applied);
// The phone's hello_confirm MAC over the transcript.
Tag16 hello_confirm_mac(const SecretKey& k_pair, const HandshakeTranscript& transcript);

struct SessionKeys {
    SecretKey desktop_to_phone;
    SecretKey phone_to_desktop;
};
SessionKeys derive_session_keys(const SecretKey& k_pair, const HandshakeTranscript& transcript);

// Sequence numbers and epochs travel big-endian.
void put_u64_be(std::uint8_t* out, std::uint64_t value);

} // namespace corvane::ble_protocol
