/*
 * Derives the keys of a companion pairing and uses them to authenticate frames and encrypt
 * objects. An X25519 agreement gives a shared secret, an HKDF extract turns it into a PRK, and
 * separate expansions of that PRK give the pairing key and the comparison code. The HKDF steps and
 * the 16-byte tags share one HMAC routine, while AEAD sealing and opening share one cipher
 * routine. Nothing is remembered between calls, so callers supply the epochs, sequence numbers and
 * nonces.
 */
#include "ble_protocol/companion_crypto.h"

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "ble_protocol/companion_constants.h"
#include "ble_protocol/wire_text.h"

namespace corvane::ble_protocol {

namespace {

namespace cc = companion_constants;

// Lets unique_ptr release the OpenSSL object on each return path, early error returns included.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// HMAC-SHA-256 (RFC 2104) over up to three parts, on OpenSSL's SHA-256
// block function: the contexts are plain values on the stack, so a MAC
// allocates nothing, and every copy of key-derived state (the padded key,
// both hash states, the inner digest) is cleansed before returning. OpenSSL
// marks these low-level calls deprecated in favour of EVP_MAC, whose
// context copies allocate on every keying and cost more than the MAC itself
// at these sizes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void hmac_sha256(ByteView key, ByteView a, ByteView b, ByteView c, std::uint8_t out[32])
{
    constexpr std::size_t kBlock = 64;
    // RFC 2104 hashes a longer key down first. That step is left out, because the keys used here
    // are 32-byte secrets or the 22-byte salt; without the check the copy would overrun pad.
    if (key.size() > kBlock) throw std::invalid_argument("companion HMAC keys are at most 64 bytes");
    std::uint8_t pad[kBlock] = {};
    std::memcpy(pad, key.data(), key.size());
    for (auto& byte : pad) byte ^= 0x36;
    SHA256_CTX ctx;
    std::uint8_t inner[32];
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, pad, kBlock);
    // The parts run together without separators, so "ab" + "c" and "a" + "bc" give the same MAC.
    // Where a boundary matters, the caller has to fix the lengths or frame them.
    for (ByteView part : {a, b, c})
        if (!part.empty()) SHA256_Update(&ctx, part.data(), part.size());
    SHA256_Final(inner, &ctx);
    // Turns the inner pad into the outer pad without reading the key again: key byte 0x01 is 0x37
    // after the first XOR, and 0x37 ^ 0x6a = 0x5d, which is 0x01 ^ 0x5c.
    for (auto& byte : pad) byte ^= 0x36 ^ 0x5c;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, pad, kBlock);
    SHA256_Update(&ctx, inner, sizeof inner);
    SHA256_Final(out, &ctx);
    // The optimiser may drop a plain memset on locals that are about to go out of scope;
    // OPENSSL_cleanse is made to survive that.
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(inner, sizeof inner);
    OPENSSL_cleanse(&ctx, sizeof ctx);
}
#pragma GCC diagnostic pop

// Computes the full 32-byte HMAC and keeps its first 16 bytes; the unused half is wiped along with
// the rest.
Tag16 mac16(ByteView key, ByteView a, ByteView b)
{
    std::uint8_t full[32];
    hmac_sha256(key, a, b, {}, full);
    Tag16 tag;
    std::memcpy(tag.data(), full, tag.size());
    OPENSSL_cleanse(full, sizeof full);
    return tag;
}

void put_be64(std::uint8_t* out, std::uint64_t value)
{
    // Fills from the last byte backwards, taking the low byte each time: 0x0102 becomes six zero
    // bytes, then 01 02.
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// Inverse of put_be64. It reads eight bytes unconditionally, so the caller must have checked the
// length first, as open_frame does.
std::uint64_t get_be64(const std::uint8_t* in)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
    return value;
}

// Gives a null Pkey when OpenSSL fails, so callers test the result before using it.
Pkey x25519_private(const SecretKey& secret)
{
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), SecretKey::size));
}

} // namespace

SecretKey::SecretKey(ByteView bytes)
{
    if (bytes.size() != size) throw std::invalid_argument("a companion key has 32 bytes");
    std::memcpy(bytes_.data(), bytes.data(), size);
}
// Declaring the copy operations and destructor means there is no move: std::move on a SecretKey
// still copies, and the source keeps its bytes until it is wiped or destroyed.
SecretKey::SecretKey(const SecretKey& other) : bytes_(other.bytes_) {}
SecretKey& SecretKey::operator=(const SecretKey& other)
{
    if (this != &other) bytes_ = other.bytes_;
    return *this;
}
SecretKey::~SecretKey() { wipe(); }
// The object stays usable afterwards and simply holds 32 zero bytes; nothing marks it as empty.
void SecretKey::wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

bool equal_in_constant_time(ByteView a, ByteView b)
{
    // CRYPTO_memcmp looks at every byte pair and hides the combined result
    // from the optimiser; only the lengths, which are public, exit early.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view x25519_error_name(X25519Error error)
{
    return error == X25519Error::ZeroSharedSecret ? "ZeroSharedSecret" : "Unavailable";
}

std::expected<X25519KeyPair, X25519Error> x25519_generate()
{
    X25519KeyPair pair;
    // Any 32 random bytes serve as an X25519 private key, because the algorithm clamps the scalar
    // itself, so no retry loop is needed.
    if (RAND_priv_bytes(pair.secret.data(), static_cast<int>(SecretKey::size)) != 1) return std::unexpected(X25519Error::Unavailable);
    auto public_key = x25519_public_key(pair.secret);
    if (!public_key) return std::unexpected(public_key.error());
    pair.public_key = *public_key;
    return pair;
}

std::expected<PublicKey, X25519Error> x25519_public_key(const SecretKey& secret)
{
    Pkey key = x25519_private(secret);
    PublicKey out{};
    // Passed in as the buffer's capacity and handed back as the number of bytes written, hence the
    // second look at it below.
    std::size_t length = out.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size())
        return std::unexpected(X25519Error::Unavailable);
    return out;
}

std::expected<SecretKey, X25519Error> x25519_shared_secret(const SecretKey& own_secret, const PublicKey& peer_public)
{
    Pkey own = x25519_private(own_secret);
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
    if (!own || !peer) return std::unexpected(X25519Error::Unavailable);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        return std::unexpected(X25519Error::Unavailable);
    SecretKey shared;
    std::size_t length = SecretKey::size;
    // OpenSSL refuses an agreement whose result is all zeros (a low-order
    // peer key); that is the only way a derive with valid keys fails.
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1) return std::unexpected(X25519Error::ZeroSharedSecret);
    // Repeats the all-zero test on the result itself, so the refusal does not rest on the
    // library's return code alone.
    static constexpr std::uint8_t kZeros[SecretKey::size] = {};
    if (length != SecretKey::size || CRYPTO_memcmp(shared.data(), kZeros, SecretKey::size) == 0)
        return std::unexpected(X25519Error::ZeroSharedSecret);
    return shared;
}

void HkdfExpander::expand(ByteView label, ByteView context, std::span<std::uint8_t> out) const
{
    // With at most 32 bytes of output a single HMAC block is enough, so the chaining of later HKDF
    // blocks is not implemented.
    if (out.size() > 32) throw std::invalid_argument("one HKDF block gives at most 32 bytes");
    // T(1) = HMAC(PRK, info || 0x01)
    static constexpr std::uint8_t kCounter[1] = {0x01};
    std::uint8_t block[32];
    hmac_sha256(prk_.view(), label, context, kCounter, block);
    // A shorter output is a prefix of the longer one for the same label and context, so outputs
    // that must be independent need different labels.
    std::memcpy(out.data(), block, out.size());
    OPENSSL_cleanse(block, sizeof block);
}

HkdfExpander companion_hkdf_extract(const SecretKey& input_key_material)
{
    SecretKey prk;
    // In HKDF extract the salt takes the HMAC key position and the secret is the message, not the
    // other way round.
    hmac_sha256(bytes_of(cc::kHkdfSalt), input_key_material.view(), {}, {}, prk.data());
    return HkdfExpander(prk);
}

// Uses the context exactly as given, without a length prefix, so its result differs from
// derive_companion_key for the same label and context.
SecretKey hkdf_expand_label(const HkdfExpander& expander, ByteView label, ByteView context)
{
    SecretKey out;
    expander.expand(label, context, {out.data(), SecretKey::size});
    return out;
}

std::expected<SecretKey, KeyDerivationError> derive_companion_key(const SecretKey& input_key_material, ByteView label,
                                                                  ByteView context)
{
    // The length prefix has two bytes, so 65535 is the longest context it can express.
    if (context.size() > 0xFFFF) return std::unexpected(KeyDerivationError::ContextTooLong);
    Bytes framed;
    framed.reserve(2 + context.size());
    // High byte first: a 300-byte context (0x012C) is prefixed with 01 2C.
    framed.push_back(static_cast<std::uint8_t>(context.size() >> 8));
    framed.push_back(static_cast<std::uint8_t>(context.size()));
    framed.insert(framed.end(), context.begin(), context.end());
    return hkdf_expand_label(companion_hkdf_extract(input_key_material), label, framed);
}

// The keys are placed by role, desktop first, not by own and peer. Both ends must pass them in
// that order or their transcripts, and everything derived from them, differ. Each key follows its
// 16-bit length 00 20, giving 10 + 2 + 32 + 2 + 32 = 78 bytes.
PairingTranscript pairing_transcript(const PublicKey& desktop_public, const PublicKey& phone_public)
{
    PairingTranscript t{};
    auto* p = t.data();
    std::memcpy(p, cc::kPairingTranscriptPrefix.data(), cc::kPairingTranscriptPrefix.size());
    p += cc::kPairingTranscriptPrefix.size();
    *p++ = 0x00;
    *p++ = 0x20;
    std::memcpy(p, desktop_public.data(), 32);
    p += 32;
    *p++ = 0x00;
    *p++ = 0x20;
    std::memcpy(p, phone_public.data(), 32);
    return t;
}

PairingSecrets derive_pairing_secrets(const SecretKey& shared_secret, ByteView transcript)
{
    // One extract serves both expansions; their different labels keep the displayed code separate
    // from the pairing key.
    const HkdfExpander expander = companion_hkdf_extract(shared_secret);
    PairingSecrets secrets;
    expander.expand(bytes_of(cc::kPairingKeyLabel), transcript, {secrets.k_pair.data(), SecretKey::size});
    std::uint8_t code_bytes[4];
    expander.expand(bytes_of(cc::kComparisonCodeLabel), transcript, code_bytes);
    // Read big-endian, then reduced to six digits with leading zeros kept: bytes 00 0F 42 47 are
    // 1000007, which gives "000007".
    const std::uint32_t value = (std::uint32_t{code_bytes[0]} << 24) | (std::uint32_t{code_bytes[1]} << 16) |
                                (std::uint32_t{code_bytes[2]} << 8) | code_bytes[3];
    OPENSSL_cleanse(code_bytes, sizeof code_bytes);
    secrets.comparison_code = fmt::format("{:06}", value % 1000000);
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    // The identifier hashes only the transcript and uses no secret, so anyone holding both public
    // keys can compute it.
    SHA256(transcript.data(), transcript.size(), digest);
    secrets.pairing_id = lower_hex(digest, sizeof digest);
    return secrets;
}

Tag16 pairing_mac16(const SecretKey& key, ByteView label, ByteView data) { return mac16(key.view(), label, data); }

Tag16 frame_mac16(const SecretKey& key, ByteView header, ByteView payload) { return mac16(key.view(), header, payload); }

Bytes seal_frame(const SecretKey& key, std::uint8_t plane, std::uint64_t epoch, std::uint64_t seq, ByteView payload)
{
    // Fixed offsets: epoch at 2, sequence number at 10, tag at 18, payload from 34. The payload is
    // authenticated but travels unencrypted.
    Bytes frame(kFrameOverhead + payload.size());
    frame[0] = kFrameVersion;
    frame[1] = plane;
    put_be64(&frame[2], epoch);
    put_be64(&frame[10], seq);
    // With an empty payload the frame ends at byte 34, so indexing there would be out of range.
    if (!payload.empty()) std::memcpy(&frame[kFrameOverhead], payload.data(), payload.size());
    // The header must be complete by now, since the tag covers it. The tag's own 16 bytes are left
    // out of the MAC.
    const Tag16 tag = frame_mac16(key, ByteView(frame).first(kFrameHeaderSize), payload);
    std::memcpy(&frame[kFrameHeaderSize], tag.data(), tag.size());
    return frame;
}

std::string_view open_frame_error_name(OpenFrameError error)
{
    switch (error) {
    case OpenFrameError::TooShort: return "TooShort";
    case OpenFrameError::BadVersion: return "BadVersion";
    case OpenFrameError::BadMac: return "BadMac";
    }
    return "BadMac";
}

std::expected<OpenedFrame, OpenFrameError> open_frame(const SecretKey& key, ByteView frame)
{
    // Brings all the fixed offsets below into range; a frame of exactly 34 bytes is valid and has
    // an empty payload.
    if (frame.size() < kFrameOverhead) return std::unexpected(OpenFrameError::TooShort);
    if (frame[0] != kFrameVersion) return std::unexpected(OpenFrameError::BadVersion);
    const ByteView payload = frame.subspan(kFrameOverhead);
    const Tag16 expected = frame_mac16(key, frame.first(kFrameHeaderSize), payload);
    // No field is handed to the caller until the tag matches.
    if (!equal_in_constant_time(expected, frame.subspan(kFrameHeaderSize, 16))) return std::unexpected(OpenFrameError::BadMac);
    OpenedFrame opened;
    opened.plane = frame[1];
    opened.epoch = get_be64(&frame[2]);
    opened.seq = get_be64(&frame[10]);
    opened.payload.assign(payload.begin(), payload.end());
    return opened;
}

std::string checked_frame_error_name(const CheckedFrameError& error)
{
    switch (error.kind) {
    case CheckedFrameError::Kind::Frame: return fmt::format("Frame({})", open_frame_error_name(error.frame));
    case CheckedFrameError::Kind::WrongPlane: return "WrongPlane";
    case CheckedFrameError::Kind::WrongEpoch: return "WrongEpoch";
    case CheckedFrameError::Kind::WrongSeq: return "WrongSeq";
    }
    return "WrongSeq";
}

std::expected<Bytes, CheckedFrameError> open_frame_checked(const SecretKey& key, std::uint8_t expected_plane,
                                                           std::uint64_t expected_seq, ByteView frame)
{
    using Kind = CheckedFrameError::Kind;
    // The MAC is checked first, so a wrong plane, epoch or sequence number is reported only for a
    // frame sealed with this key.
    auto opened = open_frame(key, frame);
    if (!opened) return std::unexpected(CheckedFrameError{Kind::Frame, opened.error()});
    if (opened->plane != expected_plane) return std::unexpected(CheckedFrameError{Kind::WrongPlane});
    // Frames sealed under any other epoch have to go through open_frame, whose caller then checks
    // the fields itself.
    if (opened->epoch != 0) return std::unexpected(CheckedFrameError{Kind::WrongEpoch});
    if (opened->seq != expected_seq) return std::unexpected(CheckedFrameError{Kind::WrongSeq});
    return std::move(opened->payload);
}

namespace {

std::expected<Bytes, AeadError> aead_run(bool seal, const SecretKey& key, ByteView nonce, ByteView associated_data, ByteView input)
{
    if (nonce.size() != kAeadNonceSize) return std::unexpected(AeadError::BadNonce);
    // Such input cannot contain a tag, and the subtraction that computes body would wrap around.
    if (!seal && input.size() < kAeadTagSize) return std::unexpected(AeadError::AuthenticationFailed);
    // The cipher interface counts in int; larger objects are refused, never cut.
    constexpr std::size_t kMaxPart = static_cast<std::size_t>(std::numeric_limits<int>::max()) - kAeadTagSize;
    if (input.size() > kMaxPart || associated_data.size() > kMaxPart) return std::unexpected(AeadError::TooLarge);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // Sealing 84 bytes gives 100; opening those 100 gives a body of 84, with the tag in the last
    // 16.
    const std::size_t body = seal ? input.size() : input.size() - kAeadTagSize;
    Bytes out(seal ? body + kAeadTagSize : body);
    int length = 0;
    auto init = seal ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    auto update = seal ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    if (!ctx || init(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1)
        return std::unexpected(AeadError::Unavailable);
    // A null output pointer marks the data as associated: authenticated but not output. It must be
    // fed before the body.
    if (!associated_data.empty() &&
        update(ctx.get(), nullptr, &length, associated_data.data(), static_cast<int>(associated_data.size())) != 1)
        return std::unexpected(AeadError::Unavailable);
    if (body > 0 && update(ctx.get(), out.data(), &length, input.data(), static_cast<int>(body)) != 1)
        return std::unexpected(AeadError::Unavailable);
    if (seal) {
        // This is a stream cipher, so the final call adds no bytes and the tag goes directly after
        // the body. The tag can be fetched only after finalising.
        if (EVP_EncryptFinal_ex(ctx.get(), out.data() + body, &length) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, out.data() + body) != 1)
            return std::unexpected(AeadError::Unavailable);
        return out;
    }
    // The library compares the tag in constant time.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kAeadTagSize,
                            const_cast<std::uint8_t*>(input.data() + body)) != 1)
        return std::unexpected(AeadError::Unavailable);
    std::uint8_t tail[16];
    if (EVP_DecryptFinal_ex(ctx.get(), tail, &length) != 1) {
        // The update call has already written plaintext to out before the tag was checked, so it
        // is wiped rather than released unverified.
        OPENSSL_cleanse(out.data(), out.size());
        return std::unexpected(AeadError::AuthenticationFailed);
    }
    return out;
}

} // namespace

// The caller must use a fresh nonce for each seal under one key, as repeating one breaks
// ChaCha20-Poly1305. The nonce is not part of the output and has to be kept alongside it.
std::expected<Bytes, AeadError> aead_seal(const SecretKey& key, ByteView nonce, ByteView associated_data, ByteView plaintext)
{
    return aead_run(true, key, nonce, associated_data, plaintext);
}

// Succeeds only with the same key, nonce and associated data as the seal; a mismatch in any of
// them gives AuthenticationFailed, without telling which.
std::expected<Bytes, AeadError> aead_open(const SecretKey& key, ByteView nonce, ByteView associated_data, ByteView sealed)
{
    return aead_run(false, key, nonce, associated_data, sealed);
}

} // namespace corvane::ble_protocol
