#pragma once
// Installation constants of the phone companion's cryptography: the fixed
// byte strings mixed into every derivation and MAC. Their values are this
// installation's choice; the phone (and the phone simulator the tests drive)
// includes this same header, so both ends always agree. Changing any value
// breaks every existing pairing and every phone in the field: a new value
// needs a new protocol version on both ends.
//
// Each string is ASCII, of the fixed length checked below, and distinct from
// the others.
#include <string_view>

namespace corvane::ble_protocol::companion_constants {

// Opens the 78-byte pairing transcript.
inline constexpr std::string_view kPairingTranscriptPrefix = "CVPAIR-T02";
// Salt of the HKDF extract step of every derivation.
inline constexpr std::string_view kHkdfSalt = "corvane-companion-salt";
// HKDF info label of the pairing key k_pair.
inline constexpr std::string_view kPairingKeyLabel = "CVKPAIR";
// HKDF info label of the four bytes of the six-digit comparison code.
inline constexpr std::string_view kComparisonCodeLabel = "CVCODE";
// MAC labels of the pairing ceremony.
inline constexpr std::string_view kPairConfirmMacLabel = "CV-PAIR-CONFIRM-V2";
inline constexpr std::string_view kPairCommitMacLabel = "CV-PAIR-COMMIT-V2";
inline constexpr std::string_view kPairCommitAckMacLabel = "CV-PAIR-COMMIT-ACK-V2";
// Opens the 54-byte session handshake transcript.
inline constexpr std::string_view kHandshakeTranscriptPrefix = "CVHELLO2";
// MAC labels of the session handshake.
inline constexpr std::string_view kHelloAckMacLabel = "CV-HELLO-ACK";
inline constexpr std::string_view kHelloConfirmMacLabel = "CV-HELLO-CONFIRM";
// Session keys, one per direction.
inline constexpr std::string_view kDesktopToPhoneKeyLabel = "CV-SESS-D2P";
inline constexpr std::string_view kPhoneToDesktopKeyLabel = "CV-SESS-P2D";
// The per-session voice-clip key.
inline constexpr std::string_view kClipKeyLabel = "CV-CLIP";
// The per-checkout bundle-envelope key.
inline constexpr std::string_view kCheckoutKeyLabel = "CV-CHECKOUT";

static_assert(kPairingTranscriptPrefix.size() == 10);
static_assert(kHkdfSalt.size() == 22);
static_assert(kPairingKeyLabel.size() == 7);
static_assert(kComparisonCodeLabel.size() == 6);
static_assert(kPairConfirmMacLabel.size() == 18);
static_assert(kPairCommitMacLabel.size() == 17);
static_assert(kPairCommitAckMacLabel.size() == 21);
static_assert(kHandshakeTranscriptPrefix.size() == 8);
static_assert(kHelloAckMacLabel.size() == 12);
static_assert(kHelloConfirmMacLabel.size() == 16);
static_assert(kDesktopToPhoneKeyLabel.size() == 11);
static_assert(kPhoneToDesktopKeyLabel.size() == 11);
static_assert(kClipKeyLabel.size() == 7);
static_assert(kCheckoutKeyLabel.size() == 11);

} // namespace corvane::ble_protocol::companion_constants
