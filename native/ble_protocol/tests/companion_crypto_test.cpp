// The companion cryptography against published test vectors and against
// OpenSSL's own HKDF, and the sealed frame's checks in their order.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "ble_protocol/companion_constants.h"
#include "ble_protocol/companion_crypto.h"
#include "ble_protocol/wire_text.h"
#include "ble_protocol/tests/low_order_points.h"

namespace corvane::ble_protocol {
namespace {

namespace cc = companion_constants;

// Takes two digits per byte, so "2a" gives 42. The loop condition drops an unpaired last digit,
// and an empty string gives no bytes.
Bytes from_hex(std::string_view hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}
std::string to_hex(ByteView bytes) { return lower_hex(bytes.data(), bytes.size()); }
SecretKey key_hex(std::string_view hex) { return SecretKey(from_hex(hex)); }
// The input may hold no more bytes than a PublicKey, since the copy runs to the end of the input.
// A shorter one would leave zeros at the end of the key.
PublicKey public_hex(std::string_view hex)
{
    PublicKey key{};
    const auto bytes = from_hex(hex);
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}
// Gives 32 consecutive byte values from start, wrapping past 255: start 250 yields 250 to 255,
// then 0, 1 and so on. The keys are repeatable and differ for each start.
SecretKey counting_key(std::uint8_t start)
{
    Bytes bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
    return SecretKey(bytes);
}

// HKDF-SHA-256 through OpenSSL's key-derivation interface, as a reference.
Bytes openssl_hkdf(ByteView ikm, ByteView info, std::size_t length)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The salt is the same constant the tested code is built on, while key and info come from the
    // caller. No mode is set, so OpenSSL runs its default, extract followed by expand. A size of 0
    // for the digest name makes OpenSSL measure the string itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(cc::kHkdfSalt.data()), cc::kHkdfSalt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(length);
    // EXPECT rather than ASSERT: a failure is recorded and the function goes on, so both frees
    // below still run. ASSERT also couldn't be used in a function that returns a value.
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

// Joins the parts in order with nothing between them. The views own no bytes, so temporaries
// passed in are good only because they live until the end of the calling expression.
Bytes concat(std::initializer_list<ByteView> parts)
{
    Bytes out;
    for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(X25519, MatchesTheRfc7748Vectors)
{
    // Section 5.2: scalar times u-coordinate.
    auto product = x25519_shared_secret(key_hex("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec"),
                                        public_hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
    // Stops the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(product);
    EXPECT_EQ(to_hex(product->view()), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

    // Section 6.1: Alice and Bob.
    const auto alice = key_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = key_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    auto alice_public = x25519_public_key(alice);
    auto bob_public = x25519_public_key(bob);
    ASSERT_TRUE(alice_public && bob_public);
    EXPECT_EQ(to_hex(*alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(to_hex(*bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // Each side combines its own secret with the other's public key. Both must reach the same
    // value, and the first is also compared with the published one, so a shared error can't pass
    // as agreement.
    auto alice_shared = x25519_shared_secret(alice, *bob_public);
    auto bob_shared = x25519_shared_secret(bob, *alice_public);
    ASSERT_TRUE(alice_shared && bob_shared);
    EXPECT_EQ(to_hex(alice_shared->view()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(to_hex(bob_shared->view()), to_hex(alice_shared->view()));
}

// A low-order point times an X25519 scalar gives all zeros, because clamping makes every scalar a
// multiple of 8. The outcome doesn't depend on the secret, so a freshly generated one will do.
TEST(X25519, LowOrderPublicKeysGiveTheZeroSharedSecretFailure)
{
    auto own = x25519_generate();
    ASSERT_TRUE(own);
    for (const auto point : testing::kLowOrderPoints) {
        auto shared = x25519_shared_secret(own->secret, public_hex(point));
        ASSERT_FALSE(shared) << point;
        EXPECT_EQ(shared.error(), X25519Error::ZeroSharedSecret) << point;
    }
}

TEST(PairingSecrets, BothEndsDeriveTheSameKeyCodeAndIdentifier)
{
    auto desktop = x25519_generate();
    auto phone = x25519_generate();
    ASSERT_TRUE(desktop && phone);
    EXPECT_NE(to_hex(desktop->public_key), to_hex(phone->public_key));
    const auto transcript = pairing_transcript(desktop->public_key, phone->public_key);
    // The prefix takes 10 bytes, then each key comes as a two-byte length and 32 key bytes: 10 +
    // 34 + 34 = 78.
    ASSERT_EQ(transcript.size(), 78u);
    EXPECT_EQ(std::string(transcript.begin(), transcript.begin() + 10), cc::kPairingTranscriptPrefix);
    // 0x0020 is 32 in big-endian order. The second length sits at 10 + 2 + 32 = 44, right after
    // the desktop key, so these offsets also fix that the desktop comes first.
    EXPECT_EQ(to_hex(ByteView(transcript).subspan(10, 2)), "0020");
    EXPECT_EQ(to_hex(ByteView(transcript).subspan(44, 2)), "0020");
    EXPECT_EQ(to_hex(ByteView(transcript).subspan(12, 32)), to_hex(desktop->public_key));
    EXPECT_EQ(to_hex(ByteView(transcript).subspan(46, 32)), to_hex(phone->public_key));

    auto desktop_shared = x25519_shared_secret(desktop->secret, phone->public_key);
    auto phone_shared = x25519_shared_secret(phone->secret, desktop->public_key);
    ASSERT_TRUE(desktop_shared && phone_shared);
    // Both ends use one transcript but separately computed shared secrets, so equal results depend
    // on the two X25519 products agreeing.
    const auto mine = derive_pairing_secrets(*desktop_shared, transcript);
    const auto theirs = derive_pairing_secrets(*phone_shared, transcript);
    EXPECT_EQ(to_hex(mine.k_pair.view()), to_hex(theirs.k_pair.view()));
    EXPECT_EQ(mine.comparison_code, theirs.comparison_code);
    EXPECT_EQ(mine.pairing_id, theirs.pairing_id);

    // Against OpenSSL's HKDF and SHA-256.
    EXPECT_EQ(to_hex(mine.k_pair.view()),
              to_hex(openssl_hkdf(desktop_shared->view(), concat({bytes_of(cc::kPairingKeyLabel), transcript}), 32)));
    // The code has its own expansion: the same secret and transcript under another label, and only
    // 4 bytes long.
    const auto code_bytes = openssl_hkdf(desktop_shared->view(), concat({bytes_of(cc::kComparisonCodeLabel), transcript}), 4);
    // The four bytes are read as a big-endian number and reduced to its last six decimal digits.
    // For example, 00 0F 42 41 is 1000001, which gives 1 and stands in the code as 000001.
    const std::uint32_t value = (std::uint32_t{code_bytes[0]} << 24) | (std::uint32_t{code_bytes[1]} << 16) |
                                (std::uint32_t{code_bytes[2]} << 8) | code_bytes[3];
    // stoul ignores leading zeros, so this compares the number only; the width of the code is
    // checked in the next test.
    EXPECT_EQ(std::stoul(mine.comparison_code), value % 1000000);
    std::uint8_t digest[32];
    SHA256(transcript.data(), transcript.size(), digest);
    EXPECT_EQ(mine.pairing_id, to_hex(ByteView(digest, 32)));
}

// A code below 100000 keeps its six digits only if it is padded with zeros. About one code in ten
// is that small, so 200 tries should include some, and the inputs are fixed, which makes every run
// give the same codes.
TEST(PairingSecrets, TheCodeIsAlwaysSixDigitsAndTheIdentifierSixtyFourLowerHex)
{
    bool saw_leading_zero = false;
    const PublicKey a = public_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    // One key serves as both ends here, since only the form of the results matters.
    const auto transcript = pairing_transcript(a, a);
    for (int i = 0; i < 200; ++i) {
        const auto secrets = derive_pairing_secrets(counting_key(static_cast<std::uint8_t>(i)), transcript);
        ASSERT_EQ(secrets.comparison_code.size(), 6u);
        for (char c : secrets.comparison_code) ASSERT_TRUE(c >= '0' && c <= '9');
        ASSERT_TRUE(is_lower_hex64(secrets.pairing_id));
        saw_leading_zero = saw_leading_zero || secrets.comparison_code[0] == '0';
    }
    // Without a leading zero among the codes, the size check above would never have tested the
    // padding.
    EXPECT_TRUE(saw_leading_zero) << "200 codes without one below 100000";
}

// The info fed to HKDF is the label, a two-byte big-endian context length and the context. The
// expected framing is written out by hand, so the reference doesn't lean on the code under test.
TEST(CompanionKeys, DerivationFramesTheContextWithItsLength)
{
    const auto ikm = counting_key(1);
    const Bytes long_context(300, 0x5a);
    // An empty context still gets its length 00 00. The 300-byte one has length 0x012C, which
    // fills both length bytes and would show a swapped order.
    const std::vector<std::pair<Bytes, Bytes>> cases = {
        {Bytes{}, Bytes{0x00, 0x00}},
        {Bytes{'t', 'o', 'k'}, Bytes{0x00, 0x03, 't', 'o', 'k'}},
        {long_context, concat({Bytes{0x01, 0x2C}, long_context})},
    };
    for (const auto& [context, framed] : cases) {
        auto key = derive_companion_key(ikm, bytes_of(cc::kCheckoutKeyLabel), context);
        ASSERT_TRUE(key);
        EXPECT_EQ(to_hex(key->view()), to_hex(openssl_hkdf(ikm.view(), concat({bytes_of(cc::kCheckoutKeyLabel), framed}), 32)));
    }
    // 65535 is the largest length two bytes can hold. One byte more must be refused, as its length
    // would be cut to 0, while 65535 itself still derives a key.
    auto too_long = derive_companion_key(ikm, bytes_of(cc::kClipKeyLabel), Bytes(65536, 1));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), KeyDerivationError::ContextTooLong);
    EXPECT_TRUE(derive_companion_key(ikm, bytes_of(cc::kClipKeyLabel), Bytes(65535, 1)));

    // The labels give distinct keys.
    const auto expander = companion_hkdf_extract(ikm);
    // With the extracted key and the empty context equal, the label is the only difference, so the
    // two directions of traffic don't share a key.
    EXPECT_NE(to_hex(hkdf_expand_label(expander, bytes_of(cc::kDesktopToPhoneKeyLabel), {}).view()),
              to_hex(hkdf_expand_label(expander, bytes_of(cc::kPhoneToDesktopKeyLabel), {}).view()));
}

// The MAC is HMAC-SHA-256 over label then data, of which the first 16 of 32 bytes are kept.
// OpenSSL's one-shot HMAC supplies the full value.
TEST(CompanionMacs, AreTheTruncatedHmacOfLabelAndData)
{
    const auto key = counting_key(7);
    const Bytes data = {1, 2, 3};
    const auto tag = pairing_mac16(key, bytes_of(cc::kPairConfirmMacLabel), data);
    unsigned int length = 0;
    std::uint8_t full[32];
    const auto message = concat({bytes_of(cc::kPairConfirmMacLabel), data});
    HMAC(EVP_sha256(), key.data(), 32, message.data(), message.size(), full, &length);
    EXPECT_EQ(to_hex(tag), to_hex(ByteView(full, 16)));
    // Both MAC functions must give one tag when their two inputs are the same, whatever those
    // inputs stand for.
    EXPECT_EQ(to_hex(frame_mac16(key, bytes_of(cc::kPairConfirmMacLabel), data)), to_hex(tag));
}

TEST(SealedFrame, OpensWhatWasSealedAndReadsItsHeader)
{
    const auto key = counting_key(3);
    const std::string payload = R"({"v":2,"cmd":"pause"})";
    const auto frame = seal_frame(key, 1, 0x0102030405060708ull, 42, bytes_of(payload));
    // An 18-byte header and a 16-byte tag make the 34 bytes before the payload.
    ASSERT_EQ(frame.size(), 34 + payload.size());
    // The header is version 02, plane 01, then epoch and sequence as eight big-endian bytes each;
    // 42 ends it as 2a. The epoch's bytes all differ, so a wrong byte order would show.
    EXPECT_EQ(to_hex(ByteView(frame).first(18)), "0201010203040506070800000000000000" "2a");
    auto opened = open_frame(key, frame);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->plane, 1);
    EXPECT_EQ(opened->epoch, 0x0102030405060708ull);
    EXPECT_EQ(opened->seq, 42u);
    EXPECT_EQ(std::string(opened->payload.begin(), opened->payload.end()), payload);

    // A frame with no payload is valid and exactly as long as header and tag, the shortest length
    // that opens.
    const auto empty = seal_frame(key, 3, 0, 1, {});
    ASSERT_EQ(empty.size(), 34u);
    auto opened_empty = open_frame(key, empty);
    ASSERT_TRUE(opened_empty);
    EXPECT_TRUE(opened_empty->payload.empty());
}

TEST(SealedFrame, RefusesShortWrongVersionAndAlteredFramesInThatOrder)
{
    const auto key = counting_key(3);
    const auto frame = seal_frame(key, 1, 5, 9, bytes_of("payload"));
    // Changes the version and computes the tag again, so the frame is sound in everything but its
    // version. With the old tag it would be wrong in two ways at once.
    auto with_version = [&](std::uint8_t version) {
        Bytes copy = frame;
        copy[0] = version;
        // The tag covers the header in bytes 0 to 17 and the payload from byte 34, leaving out its
        // own place in bytes 18 to 33.
        const auto tag = frame_mac16(key, ByteView(copy).first(18), ByteView(copy).subspan(34));
        std::copy(tag.begin(), tag.end(), copy.begin() + 18);
        return copy;
    };
    Bytes last_byte_of_tag = frame;
    last_byte_of_tag[33] ^= 0x01;
    // 33 bytes is one short of the minimum. The first two cases carry the right version byte and
    // still fail on length, and the empty frame shows that length is tested before any byte is
    // read.
    const std::vector<std::pair<Bytes, OpenFrameError>> cases = {
        {Bytes(33, 2), OpenFrameError::TooShort},
        {Bytes(frame.begin(), frame.begin() + 33), OpenFrameError::TooShort},
        {Bytes{}, OpenFrameError::TooShort},
        {with_version(1), OpenFrameError::BadVersion},
        {with_version(3), OpenFrameError::BadVersion},
        {last_byte_of_tag, OpenFrameError::BadMac},
    };
    for (const auto& [bytes, error] : cases) {
        auto opened = open_frame(key, bytes);
        ASSERT_FALSE(opened) << to_hex(bytes);
        EXPECT_EQ(opened.error(), error) << open_frame_error_name(opened.error());
    }
    // Any single bit flipped after the version byte breaks the tag.
    for (std::size_t bit = 8; bit < frame.size() * 8; ++bit) {
        Bytes flipped = frame;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        auto opened = open_frame(key, flipped);
        ASSERT_FALSE(opened) << bit;
        ASSERT_EQ(opened.error(), OpenFrameError::BadMac) << bit;
    }
    // The wrong key, too.
    EXPECT_EQ(open_frame(counting_key(4), frame).error(), OpenFrameError::BadMac);
}

// Each failing frame is also wrong in what is tested later, so the reported error shows the order.
// Plane 1, epoch 1 and sequence 5 are all wrong against 3, 0 and 4, yet the answer is WrongPlane.
TEST(SealedFrame, CheckedOpeningTestsPlaneThenEpochThenSequence)
{
    using Kind = CheckedFrameError::Kind;
    const auto key = counting_key(9);
    const auto payload = bytes_of("clip");
    struct Case {
        Bytes frame;
        std::uint8_t plane;
        std::uint64_t seq;
        std::string outcome;
    };
    // The caller passes only plane and sequence; the epoch has to be 0, as the first and third
    // cases show. The fifth frame has the wrong key besides its wrong header fields and gives
    // BadMac, so the tag is tested before any of them.
    const std::vector<Case> cases = {
        {seal_frame(key, 3, 0, 4, payload), 3, 4, "ok"},
        {seal_frame(key, 1, 1, 5, payload), 3, 4, "WrongPlane"},
        {seal_frame(key, 3, 1, 5, payload), 3, 4, "WrongEpoch"},
        {seal_frame(key, 3, 0, 5, payload), 3, 4, "WrongSeq"},
        {seal_frame(counting_key(1), 1, 1, 5, payload), 3, 4, "Frame(BadMac)"},
        {Bytes(10, 2), 3, 4, "Frame(TooShort)"},
    };
    for (const auto& c : cases) {
        auto opened = open_frame_checked(key, c.plane, c.seq, c.frame);
        EXPECT_EQ(opened ? "ok" : checked_frame_error_name(opened.error()), c.outcome);
        if (opened) EXPECT_EQ(std::string(opened->begin(), opened->end()), "clip");
    }
    // Plane is the only mismatch here, and the whole error value is compared rather than its name.
    EXPECT_EQ(open_frame_checked(key, 3, 4, seal_frame(key, 2, 0, 4, payload)).error(), CheckedFrameError{Kind::WrongPlane});
}

TEST(Aead, MatchesTheRfc8439VectorAndRefusesAlteredInput)
{
    const auto key = key_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = from_hex("070000004041424344454647");
    const auto aad = from_hex("50515253c0c1c2c3c4c5c6c7");
    const std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
    auto sealed = aead_seal(key, nonce, aad, bytes_of(plaintext));
    ASSERT_TRUE(sealed);
    // The sealed form is the ciphertext, as long as the plaintext, followed by a 16-byte tag. That
    // is why the first and last 16 bytes are compared separately below.
    ASSERT_EQ(sealed->size(), plaintext.size() + 16);
    EXPECT_EQ(to_hex(ByteView(*sealed).first(16)), "d31a8d34648e60db7b86afbc53ef7ec2");
    EXPECT_EQ(to_hex(ByteView(*sealed).last(16)), "1ae10b594f09e26a7e902ecbd0600691");
    auto opened = aead_open(key, nonce, aad, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);

    Bytes altered = *sealed;
    // The last byte belongs to the tag, so the ciphertext is intact and only the tag comparison
    // can fail.
    altered.back() ^= 0x80;
    Bytes other_aad = aad;
    other_aad[0] ^= 1;
    EXPECT_EQ(aead_open(key, nonce, aad, altered).error(), AeadError::AuthenticationFailed);
    EXPECT_EQ(aead_open(key, nonce, other_aad, *sealed).error(), AeadError::AuthenticationFailed);
    // 15 bytes can't even hold a tag. Such input is reported as a failed authentication, with no
    // error of its own.
    EXPECT_EQ(aead_open(key, nonce, aad, Bytes(15, 0)).error(), AeadError::AuthenticationFailed);
    // The nonce is 12 bytes long; one of 8 is refused when sealing, under a separate error.
    EXPECT_EQ(aead_seal(key, Bytes(8, 0), aad, bytes_of(plaintext)).error(), AeadError::BadNonce);
}

TEST(SecretKey, IsWipedWhenDropped)
{
    SecretKey key = counting_key(1);
    // Wipes by an explicit call, because the key's bytes can't be read once the object is gone.
    // The view keeps its 32 bytes afterwards, now zero, which print as 64 digits.
    key.wipe();
    EXPECT_EQ(to_hex(key.view()), std::string(64, '0'));
    EXPECT_TRUE(equal_in_constant_time(bytes_of("abc"), bytes_of("abc")));
    // The difference is in the last byte, so a comparison that stopped early would miss it. The
    // next line covers unequal lengths, where one input is the start of the other. These lines
    // check results, not timing.
    EXPECT_FALSE(equal_in_constant_time(bytes_of("abc"), bytes_of("abd")));
    EXPECT_FALSE(equal_in_constant_time(bytes_of("abc"), bytes_of("ab")));
}

} // namespace
} // namespace corvane::ble_protocol
