/*
 * Checks a minisign signature over an update's bytes, and that the signed comment names the
 * expected version. verify_update_signature decodes the two base64 texts, splits them into lines
 * and decodes the lines that hold the key and the two signatures. It verifies the artifact first
 * and the comment second, with the same key, and reads the version from the comment only after
 * that. Malformed input and failed verification share one text, while a differing key id and a
 * missing version have texts of their own.
 */
#include "updates/update_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "exports/export_save.h"

namespace corvane::updates {
namespace {

constexpr const char* kFailed = "The signature verification failed";

// The lines of a minisign text, without their line ends.
std::vector<std::string> lines_of(std::string_view text)
{
    // Blank lines are kept, because the caller picks lines by index; a final line end adds no
    // extra line. "a\r\n\nb\n" gives "a", "" and "b".
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::span<const unsigned char> message)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()),
        EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so OpenSSL takes no digest here and wants the message in one
    // call. OpenSSL may report an error as a negative number, so success is tested as 1 and not as
    // non-zero.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            message.data(), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::span<const unsigned char> data)
{
    unsigned char digest[64];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) != 1 || length != 64) return std::nullopt;
    return std::string(reinterpret_cast<char*>(digest), 64);
}

} // namespace

std::expected<void, std::string> verify_update_signature(std::span<const unsigned char> artifact,
                                                         std::string_view signature, std::string_view public_key,
                                                         std::string_view version)
{
    auto key_file = exports::decode_base64_strict(public_key);
    auto signature_file = exports::decode_base64_strict(signature);
    if (!key_file || !signature_file) return std::unexpected(std::string(kFailed));
    auto key_lines = lines_of(*key_file);
    auto signature_lines = lines_of(*signature_file);
    if (key_lines.size() < 2 || signature_lines.size() < 4) return std::unexpected(std::string(kFailed));
    auto key = exports::decode_base64_strict(key_lines[1]);
    auto sig = exports::decode_base64_strict(signature_lines[1]);
    auto global = exports::decode_base64_strict(signature_lines[3]);
    const std::string trusted_prefix = "trusted comment: ";
    // The sizes follow from the fields cut out below: 2 + 8 + 32 = 42 bytes for the key and 2 + 8
    // + 64 = 74 for the signature. Testing them here keeps the later substr calls in range.
    if (!key || key->size() != 42 || key->substr(0, 2) != "Ed" || !sig || sig->size() != 74 || !global ||
        global->size() != 64 || !signature_lines[2].starts_with(trusted_prefix))
        return std::unexpected(std::string(kFailed));
    // The eight bytes after the algorithm are the key id. Comparing them first gives a wrong key
    // its own message instead of a plain failure.
    if (sig->substr(2, 8) != key->substr(2, 8))
        return std::unexpected(std::string("The signature was created with a different key than the one provided"));
    const std::string algorithm = sig->substr(0, 2);
    const std::string_view raw_key = std::string_view(*key).substr(10, 32);
    const std::string_view raw_signature = std::string_view(*sig).substr(10, 64);

    bool verified = false;
    // "ED" means that the BLAKE2b-512 digest of the artifact was signed, "Ed" the artifact itself.
    // Other letters leave `verified` false.
    if (algorithm == "ED") {
        auto digest = blake2b512(artifact);
        verified = digest && ed25519_verify(raw_key, raw_signature,
                                            {reinterpret_cast<const unsigned char*>(digest->data()), digest->size()});
    } else if (algorithm == "Ed") {
        verified = ed25519_verify(raw_key, raw_signature, artifact);
    }
    if (!verified) return std::unexpected(std::string(kFailed));

    // The trusted comment is covered by the global signature, made over the
    // file's signature followed by the comment.
    const std::string comment = signature_lines[2].substr(trusted_prefix.size());
    std::string covered = std::string(raw_signature) + comment;
    if (!ed25519_verify(raw_key, *global, {reinterpret_cast<const unsigned char*>(covered.data()), covered.size()}))
        return std::unexpected(std::string(kFailed));
    const std::string wanted = "version:" + std::string(version);
    std::size_t at = 0;
    bool named = false;
    // Compares whole fields split at spaces and tabs. In "file:a version:1.2.3" the first pass
    // takes 0 to 6 and the second 7 to 20, which matches version 1.2.3 but not 1.2. An empty
    // comment gets one pass with an empty field and fails.
    while (at <= comment.size() && !named) {
        std::size_t end = comment.find_first_of(" \t", at);
        if (end == std::string::npos) end = comment.size();
        named = comment.substr(at, end - at) == wanted;
        at = end + 1;
    }
    if (!named) return std::unexpected("The signature does not name version " + std::string(version));
    return {};
}

} // namespace corvane::updates
