// Sealing and opening one 256-byte companion frame, against the raw OpenSSL
// primitives doing the same cryptographic work in the same run:
// - Frame/SealOpen: seal_frame then open_frame (tag, constant-time check,
//   header read, payload copy);
// - Raw/HmacSealOpen: the two HMAC-SHA-256 computations alone, over the
//   18-byte header and the payload, through one reused OpenSSL context
//   whose digest is chosen once;
// - Raw/ChaCha20Poly1305SealOpen: encrypting and decrypting the same 256
//   bytes with ChaCha20-Poly1305 through one reused context, the at-rest
//   cipher, as a reference point;
// - Raw/ChaChaPlusHmacSealOpen: both of the above per frame.
// Items per second are frames per second on one core.
#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <vector>

#include "ble_protocol/companion_crypto.h"

namespace {

using namespace corvane::ble_protocol;

constexpr std::size_t kPayload = 256;

// One key shared by all the benchmarks, built on the first call and kept, so later calls inside
// the timed loops do not construct it again. It must be 32 bytes long: RawHmac passes that length
// literally and ChaCha20 reads that many.
const SecretKey& bench_key()
{
    static const SecretKey key(Bytes(32, 0x42));
    return key;
}

Bytes bench_payload()
{
    Bytes payload(kPayload);
    // The cast keeps the low eight bits: i = 37 gives 259, stored as 3. As 7 is odd, the 256 bytes
    // all differ.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    return payload;
}

void BM_FrameSealOpen(benchmark::State& state)
{
    const auto payload = bench_payload();
    std::uint64_t seq = 0;
    for (auto _ : state) {
        // The sequence number rises before use, so the first frame carries 1 and no two frames of
        // a run are identical.
        const auto frame = seal_frame(bench_key(), 1, 3, ++seq, payload);
        auto opened = open_frame(bench_key(), frame);
        benchmark::DoNotOptimize(opened);
        if (!opened) state.SkipWithError("frame did not open");
    }
    // One item is a frame both sealed and opened, not each half.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameSealOpen)->Name("Frame/SealOpen");

// Members are initialised in declaration order, so `mac` must stay above `ctx`, which is created
// from it. The struct owns both handles and frees them in its destructor, so a copy would free
// them twice.
struct RawHmac {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // A size of 0 makes OpenSSL take the length of the string itself.
    OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
                            OSSL_PARAM_construct_end()};
    RawHmac() { EVP_MAC_CTX_set_params(ctx, params); }
    ~RawHmac()
    {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
    void tag(const std::uint8_t* header, const std::uint8_t* payload, std::size_t size, std::uint8_t out[32])
    {
        std::size_t written = 0;
        // Restarts the context with the key for every tag. The null parameters keep the digest
        // chosen in the constructor, so it is not looked up again.
        EVP_MAC_init(ctx, bench_key().data(), 32, nullptr);
        EVP_MAC_update(ctx, header, 18);
        EVP_MAC_update(ctx, payload, size);
        // Writes the full 32-byte tag; the callers compare only its first 16 bytes.
        EVP_MAC_final(ctx, out, &written, 32);
    }
};

struct RawChaCha {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::array<std::uint8_t, 12> nonce{};
    ~RawChaCha() { EVP_CIPHER_CTX_free(ctx); }
    // Both output buffers need room for at least plain.size() bytes. The nonce never changes, so
    // equal input gives equal output on each pass. The result is true only if the tag matches on
    // decryption.
    bool seal_open(const Bytes& plain, Bytes& sealed, Bytes& opened)
    {
        int length = 0;
        std::uint8_t tag[16];
        EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, bench_key().data(), nonce.data());
        EVP_EncryptUpdate(ctx, sealed.data(), &length, plain.data(), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx, sealed.data() + length, &length);
        // The tag exists only after the final encryption step, and on the way back it must be set
        // before the final decryption step, which checks it.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, bench_key().data(), nonce.data());
        EVP_DecryptUpdate(ctx, opened.data(), &length, sealed.data(), static_cast<int>(plain.size()));
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag);
        return EVP_DecryptFinal_ex(ctx, opened.data() + length, &length) == 1;
    }
};

void BM_RawHmacSealOpen(benchmark::State& state)
{
    const auto payload = bench_payload();
    RawHmac hmac;
    std::uint8_t header[18] = {2, 1};
    std::uint8_t sealed_tag[32], check_tag[32];
    for (auto _ : state) {
        hmac.tag(header, payload.data(), payload.size(), sealed_tag);
        // The second computation is the opener's share: it recomputes the tag over the same bytes
        // before comparing.
        hmac.tag(header, payload.data(), payload.size(), check_tag);
        benchmark::DoNotOptimize(CRYPTO_memcmp(sealed_tag, check_tag, 16));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawHmacSealOpen)->Name("Raw/HmacSealOpen");

void BM_RawChaChaSealOpen(benchmark::State& state)
{
    const auto payload = bench_payload();
    RawChaCha chacha;
    Bytes sealed(kPayload + 16), opened(kPayload + 16);
    for (auto _ : state) {
        if (!chacha.seal_open(payload, sealed, opened)) state.SkipWithError("did not open");
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawChaChaSealOpen)->Name("Raw/ChaCha20Poly1305SealOpen");

void BM_RawChaChaPlusHmacSealOpen(benchmark::State& state)
{
    const auto payload = bench_payload();
    RawChaCha chacha;
    RawHmac hmac;
    Bytes sealed(kPayload + 16), opened(kPayload + 16);
    std::uint8_t header[18] = {2, 1};
    std::uint8_t sealed_tag[32], check_tag[32];
    for (auto _ : state) {
        if (!chacha.seal_open(payload, sealed, opened)) state.SkipWithError("did not open");
        // The tag covers the plain payload rather than `sealed`. The work is equal, since both are
        // 256 bytes and each HMAC takes 18 + 256 = 274.
        hmac.tag(header, payload.data(), payload.size(), sealed_tag);
        hmac.tag(header, payload.data(), payload.size(), check_tag);
        benchmark::DoNotOptimize(CRYPTO_memcmp(sealed_tag, check_tag, 16));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawChaChaPlusHmacSealOpen)->Name("Raw/ChaChaPlusHmacSealOpen");

} // namespace
