/*
 * Builds the byte strings that the handshake MACs and session keys are computed over.
 * handshake_transcript lays out both nonces and the epoch in one fixed-size array, and the two
 * MACs and the key derivation all take that array, so one differing byte changes all their inputs.
 */
#include "ble_protocol/handshake.h"

#include <algorithm>

#include "ble_protocol/companion_constants.h"

namespace corvane::ble_protocol {

namespace cc = companion_constants;

// Fills exactly eight bytes from the last to the first, so the caller must have room for them:
// 0x0102 gives six zero bytes, then 01 02.
void put_u64_be(std::uint8_t* out, std::uint64_t value)
{
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
}

HandshakeTranscript handshake_transcript(const HandshakeNonce& desktop_nonce, const HandshakeNonce& phone_nonce,
                                         std::uint64_t epoch)
{
    // The lengths and fields take 6 + 16 + 16 + 8 = 46 bytes, so the prefix must be 8 bytes to
    // reach 54. The copies below have no bounds checks and rely on this.
    static_assert(cc::kHandshakeTranscriptPrefix.size() + 3 * 2 + 16 + 16 + 8 == kHandshakeTranscriptSize);
    HandshakeTranscript out{};
    auto* at = out.data();
    at = std::copy(cc::kHandshakeTranscriptPrefix.begin(), cc::kHandshakeTranscriptPrefix.end(), at);
    *at++ = 0x00;
    *at++ = 0x10;
    at = std::copy(desktop_nonce.begin(), desktop_nonce.end(), at);
    *at++ = 0x00;
    *at++ = 0x10;
    at = std::copy(phone_nonce.begin(), phone_nonce.end(), at);
    *at++ = 0x00;
    *at++ = 0x08;
    put_u64_be(at, epoch);
    return out;
}

Tag16 hello_ack_mac(const SecretKey& k_pair, const HandshakeTranscript& transcript,
                    std::optional<std::uint64_t> last_seq_applied)
{
    std::array<std::uint8_t, kHandshakeTranscriptSize + 9> data{};
    std::copy(transcript.begin(), transcript.end(), data.begin());
    // The presence byte keeps "nothing applied" apart from "0 applied", whose eight number bytes
    // are the same.
    data[kHandshakeTranscriptSize] = last_seq_applied ? 1 : 0;
    put_u64_be(data.data() + kHandshakeTranscriptSize + 1, last_seq_applied.value_or(0));
    return pairing_mac16(k_pair, bytes_of(cc::kHelloAckMacLabel), data);
}

Tag16 hello_confirm_mac(const SecretKey& k_pair, const HandshakeTranscript& transcript)
{
    return pairing_mac16(k_pair, bytes_of(cc::kHelloConfirmMacLabel), transcript);
}

SessionKeys derive_session_keys(const SecretKey& k_pair, const HandshakeTranscript& transcript)
{
    auto expander = companion_hkdf_extract(k_pair);
    // The initialisers follow the field order of SessionKeys; swapping them would swap the
    // directions.
    return {hkdf_expand_label(expander, bytes_of(cc::kDesktopToPhoneKeyLabel), transcript),
            hkdf_expand_label(expander, bytes_of(cc::kPhoneToDesktopKeyLabel), transcript)};
}

} // namespace corvane::ble_protocol
