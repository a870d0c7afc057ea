#pragma once
// The phone companion's cryptography, on OpenSSL: X25519 key agreement,
// HKDF-SHA-256 and HMAC-SHA-256 derivations, the 16-byte MACs of pairing and
// handshake, sealed frames, and ChaCha20-Poly1305 for objects kept at rest.
// Stateless: keys are derived at run time from k_pair (or, while pairing,
// from the X25519 shared secret). Every secret lives in a SecretKey, whose
// bytes are wiped when it is dropped; every tag comparison is constant time.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ble_protocol {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using PublicKey = std::array<std::uint8_t, 32>;
using Tag16 = std::array<std::uint8_t, 16>;

inline ByteView bytes_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// 32 secret bytes, overwritten with zeros when dropped or replaced.
class SecretKey {
public:
    static constexpr std::size_t size = 32;
    SecretKey() = default;
    // `bytes` must hold exactly 32 bytes.
    explicit SecretKey(ByteView bytes);
    SecretKey(const SecretKey& other);
    SecretKey& operator=(const SecretKey& other);
    ~SecretKey();
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    ByteView view() const { return bytes_; }
    void wipe();

private:
    std::array<std::uint8_t, size> bytes_{};
};

// Equality of two byte strings of one length without an early exit.
bool equal_in_constant_time(ByteView a, ByteView b);

// ---- X25519 ----
struct X25519KeyPair {
    SecretKey secret;
    PublicKey public_key{};
};
enum class X25519Error {
    ZeroSharedSecret, // the peer's key is of low order: the agreement gives all zeros
    Unavailable,      // the cryptographic library failed
};
std::string_view x25519_error_name(X25519Error error);
// A fresh key pair from the system's secure random source.
std::expected<X25519KeyPair, X25519Error> x25519_generate();
std::expected<PublicKey, X25519Error> x25519_public_key(const SecretKey& secret);
std::expected<SecretKey, X25519Error> x25519_shared_secret(const SecretKey& own_secret, const PublicKey& peer_public);

// ---- HKDF-SHA-256 and MACs ----
// The extract step with the companion salt; holds the PRK for expansions.
class HkdfExpander {
public:
    explicit HkdfExpander(const SecretKey& prk) : prk_(prk) {}
    // HKDF-Expand(PRK, info = label || context, L = out.size()), L <= 32.
    void expand(ByteView label, ByteView context, std::span<std::uint8_t> out) const;

private:
    SecretKey prk_;
};
HkdfExpander companion_hkdf_extract(const SecretKey& input_key_material);
SecretKey hkdf_expand_label(const HkdfExpander& expander, ByteView label, ByteView context);

enum class KeyDerivationError { ContextTooLong };
// info = label || big-endian 16-bit length of the context || context.
std::expected<SecretKey, KeyDerivationError> derive_companion_key(const SecretKey& input_key_material, ByteView label,
                                                                  ByteView context);

inline constexpr std::size_t kPairingTranscriptSize = 78;
using PairingTranscript = std::array<std::uint8_t, kPairingTranscriptSize>;
PairingTranscript pairing_transcript(const PublicKey& desktop_public, const PublicKey& phone_public);

struct PairingSecrets {
    SecretKey k_pair;
    std::string comparison_code; // six decimal digits
    std::string pairing_id;      // 64 lower-case hex characters
};
PairingSecrets derive_pairing_secrets(const SecretKey& shared_secret, ByteView transcript);

// First 16 bytes of HMAC-SHA-256(key, label || data).
Tag16 pairing_mac16(const SecretKey& key, ByteView label, ByteView data);
// First 16 bytes of HMAC-SHA-256(key, header || payload).
Tag16 frame_mac16(const SecretKey& key, ByteView header, ByteView payload);

// ---- Sealed frames ----
// version 2 | plane | epoch (8, big-endian) | seq (8, big-endian) | tag (16) | payload
inline constexpr std::uint8_t kFrameVersion = 2;
inline constexpr std::size_t kFrameHeaderSize = 18;
inline constexpr std::size_t kFrameOverhead = kFrameHeaderSize + 16;

Bytes seal_frame(const SecretKey& key, std::uint8_t plane, std::uint64_t epoch, std::uint64_t seq, ByteView payload);

struct OpenedFrame {
    std::uint8_t plane = 0;
    std::uint64_t epoch = 0;
    std::uint64_t seq = 0;
    Bytes payload;
};
enum class OpenFrameError { TooShort, BadVersion, BadMac };
std::string_view open_frame_error_name(OpenFrameError error);
std::expected<OpenedFrame, OpenFrameError> open_frame(const SecretKey& key, ByteView frame);

struct CheckedFrameError {
    enum class Kind { Frame, WrongPlane, WrongEpoch, WrongSeq } kind = Kind::Frame;
    OpenFrameError frame = OpenFrameError::TooShort; // meaningful for Kind::Frame
    bool operator==(const CheckedFrameError&) const = default;
};
// "Frame(BadMac)", "WrongPlane", "WrongEpoch", "WrongSeq".
std::string checked_frame_error_name(const CheckedFrameError& error);
// Opens a single sealed object: epoch 0, the expected plane and sequence number.
std::expected<Bytes, CheckedFrameError> open_frame_checked(const SecretKey& key, std::uint8_t expected_plane,
                                                           std::uint64_t expected_seq, ByteView frame);

// ---- ChaCha20-Poly1305 (RFC 8439) ----
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;
enum class AeadError { AuthenticationFailed, BadNonce, TooLarge, Unavailable };
// Ciphertext followed by the 16-byte tag.
std::expected<Bytes, AeadError> aead_seal(const SecretKey& key, ByteView nonce, ByteView associated_data, ByteView plaintext);
std::expected<Bytes, AeadError> aead_open(const SecretKey& key, ByteView nonce, ByteView associated_data, ByteView sealed);

} // namespace corvane::ble_protocol
