#pragma once
// Key material that wipes itself: the 32-byte database key and texts that
// carry key material (hexadecimal text, raw-key literal, passphrases). Every
// copy is overwritten with zeros before its memory goes back to the heap.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::db {

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void wipe_bytes(void* data, std::size_t size);

// A text that zeroes its whole allocation (length and capacity) when it is
// destroyed or reassigned.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text);
    SecretText(const SecretText& other);
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    std::string_view view() const { return text_; }
    const char* data() const { return text_.data(); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    // Appends without reallocating when the capacity was reserved; callers
    // reserve first so that no partial copy is left in a freed buffer.
    void reserve(std::size_t capacity) { text_.reserve(capacity); }
    void push_back(char c) { text_.push_back(c); }
    void append(std::string_view more) { text_.append(more); }
    void clear();

private:
    std::string text_;
};

// The 32-byte database key.
class DatabaseKey {
public:
    static constexpr std::size_t kSize = 32;

    DatabaseKey() { bytes_.fill(0); }
    explicit DatabaseKey(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}
    DatabaseKey(const DatabaseKey& other) = default;
    DatabaseKey& operator=(const DatabaseKey& other) = default;
    ~DatabaseKey();

    const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }
    std::array<std::uint8_t, kSize>& bytes() { return bytes_; }
    bool operator==(const DatabaseKey& other) const = default;

private:
    std::array<std::uint8_t, kSize> bytes_;
};

// 32 bytes from the cryptographically secure generator.
DatabaseKey generate_database_key();

// The stored text form: 64 lower-case hexadecimal digits, most significant
// nibble first.
SecretText hex_encode_key(const DatabaseKey& key);

// SQLCipher's raw-key form: x'<64 digits>' (67 characters). SQLCipher uses
// such a key as the page key directly, without key derivation.
SecretText raw_key_literal(const DatabaseKey& key);

// Parses a stored key text: surrounding white space is trimmed, then exactly
// 64 hexadecimal digits (either case) are required. The error is the detail
// shown to the user ("database key must be 64 hex characters", "database
// key is not hex").
struct KeyParseError {
    std::string detail;
};
std::optional<DatabaseKey> parse_hex_key(std::string_view text, KeyParseError* error);

// The process-wide cache of this computer's database key, read by every
// connection that is opened without an explicit key.
void set_cached_database_key(const DatabaseKey& key);
void clear_cached_database_key();
std::optional<DatabaseKey> cached_database_key();

} // namespace corvane::db
