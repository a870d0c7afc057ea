/*
 * Makes, converts and caches the database key, and wipes the buffers that held it. A key comes
 * from the random generator or from stored hex text, and goes out again as hex or as a raw-key
 * literal built from that hex. The cache is one process-wide slot behind a shared mutex: setting
 * and clearing lock it exclusively, while readers share it and get their own copy.
 */
#include "base/key_material.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "base/hex_digit.h"

namespace corvane::db {

void wipe_bytes(void* data, std::size_t size)
{
    if (data && size) OPENSSL_cleanse(data, size);
}

namespace {

void wipe_string(std::string& text)
{
    // Zero the whole allocation, not only the visible characters: a shorter
    // text may sit in a buffer that once held a longer secret.
    if (text.capacity()) wipe_bytes(text.data(), text.capacity());
    text.clear();
}

} // namespace

SecretText::SecretText(std::string_view text)
{
    text_.reserve(text.size());
    text_.append(text);
}

SecretText::SecretText(const SecretText& other) : SecretText(other.view()) {}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_))
{
    // A moved-from short string keeps its characters in its own inline
    // buffer; wipe whatever is left behind.
    wipe_string(other.text_);
}

SecretText& SecretText::operator=(const SecretText& other)
{
    // Without this check, assigning a text to itself would wipe the source before it is copied.
    if (this != &other) {
        wipe_string(text_);
        text_.reserve(other.size());
        text_.append(other.view());
    }
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    if (this != &other) {
        // The old text is wiped before the reserve, which may free its buffer; after that the
        // secret could no longer be reached.
        wipe_string(text_);
        text_ = std::move(other.text_);
        wipe_string(other.text_);
    }
    return *this;
}

SecretText::~SecretText() { wipe_string(text_); }

void SecretText::clear() { wipe_string(text_); }

DatabaseKey::~DatabaseKey() { wipe_bytes(bytes_.data(), bytes_.size()); }

DatabaseKey generate_database_key()
{
    DatabaseKey key;
    if (RAND_bytes(key.bytes().data(), static_cast<int>(key.bytes().size())) != 1) {
        // Without a working generator no key may be made at all; a
        // predictable key would silently defeat the encryption.
        std::fputs("the cryptographically secure random generator failed\n", stderr);
        std::abort();
    }
    return key;
}

SecretText hex_encode_key(const DatabaseKey& key)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    SecretText text;
    // Two digits per byte, reserved up front, so no push_back reallocates and leaves part of the
    // key in a freed buffer.
    text.reserve(DatabaseKey::kSize * 2);
    for (std::uint8_t byte : key.bytes()) {
        // High nibble first: the byte 0xa7 becomes 'a' and then '7'.
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

SecretText raw_key_literal(const DatabaseKey& key)
{
    SecretText hex = hex_encode_key(key);
    SecretText literal;
    // The three extra characters are the x and the two quotes.
    literal.reserve(hex.size() + 3);
    literal.append("x'");
    literal.append(hex.view());
    literal.push_back('\'');
    return literal; // `hex` wipes itself here
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

// The error pointer may be null; the caller then learns only that parsing failed.
std::optional<DatabaseKey> parse_hex_key(std::string_view text, KeyParseError* error)
{
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // The length is settled before any digit is read, which keeps the index 2 * i + 1 below within
    // the text.
    if (text.size() != DatabaseKey::kSize * 2) {
        if (error) error->detail = "database key must be 64 hex characters";
        return std::nullopt;
    }
    DatabaseKey key;
    for (std::size_t i = 0; i < DatabaseKey::kSize; ++i) {
        int high = hex_digit_value(text[2 * i]);
        int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            if (error) error->detail = "database key is not hex";
            // Bytes decoded so far are wiped by the key's destructor on this return.
            return std::nullopt;
        }
        key.bytes()[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return key;
}

namespace {

// The mutex guards both the flag and the key; the key's bytes mean something only while the flag
// is set.
struct KeyCache {
    std::shared_mutex mutex;
    bool present = false;
    DatabaseKey key;
};

KeyCache& key_cache()
{
    static KeyCache cache;
    return cache;
}

} // namespace

void set_cached_database_key(const DatabaseKey& key)
{
    auto& cache = key_cache();
    std::unique_lock lock(cache.mutex);
    wipe_bytes(cache.key.bytes().data(), cache.key.bytes().size());
    cache.key = key;
    cache.present = true;
}

void clear_cached_database_key()
{
    auto& cache = key_cache();
    std::unique_lock lock(cache.mutex);
    wipe_bytes(cache.key.bytes().data(), cache.key.bytes().size());
    // The flag has to fall along with the wipe, or readers would be handed an all-zero key as if
    // it were real.
    cache.present = false;
}

std::optional<DatabaseKey> cached_database_key()
{
    auto& cache = key_cache();
    std::shared_lock lock(cache.mutex);
    if (!cache.present) return std::nullopt;
    // The copy is made while the shared lock is held, so no reader sees a half-written key.
    // Clearing the cache later does not affect copies already handed out.
    return cache.key;
}

} // namespace corvane::db
