// The textual forms of the database key, parsing a stored key and the
// process-wide key cache.
#include <gtest/gtest.h>

#include <string>

#include "base/key_material.h"
#include "db_test_support.h"

namespace corvane::db {
namespace {

TEST(KeyMaterial, RawKeyLiteralOfZeroKey)
{
    DatabaseKey zero;
    EXPECT_EQ(raw_key_literal(zero).view(), "x'" + std::string(64, '0') + "'");
    // The letter x and two quotes around 64 digits make 67 characters.
    EXPECT_EQ(raw_key_literal(zero).size(), 67u);
}

TEST(KeyMaterial, HexIsLowerCaseMostSignificantNibbleFirst)
{
    DatabaseKey key;
    // The first bytes are 0x0a, 0x12, 0x1a and 0x22. Their digits differ, so swapped nibbles would
    // show, and the first and last bytes need a leading zero.
    for (std::size_t i = 0; i < key.bytes().size(); ++i) key.bytes()[i] = static_cast<std::uint8_t>(i * 8 + 0x0a);
    SecretText hex = hex_encode_key(key);
    EXPECT_EQ(hex.view().substr(0, 8), "0a121a22");
    EXPECT_EQ(hex.view().substr(62), "02"); // 31 * 8 + 10 = 258 -> 0x02 after wrap
    KeyParseError error;
    auto parsed = parse_hex_key(hex.view(), &error);
    ASSERT_TRUE(parsed.has_value()) << error.detail;
    EXPECT_EQ(*parsed, key);
}

struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
    // Compared only when parsing is expected to fail.
    const char* detail;
};

TEST(KeyMaterial, ParsesStoredKeyTexts)
{
    // Mixes lower and upper case, since both must be accepted: the first 16 bytes are 0xaa and the
    // last 16 are 0xff.
    const std::string hex64 = std::string(32, 'a') + std::string(32, 'F');
    // Outer white space is trimmed before the length is checked, so 63 digits with a space and a
    // newline fail on length although the text has 65 characters. The last two cases have exactly
    // 64 characters, pass the length check and fail on the digits.
    const ParseCase cases[] = {
        {"plain", hex64, true, ""},
        {"trailing newline", hex64 + "\n", true, ""},
        {"surrounding white space", " \t" + hex64 + "  \r\n", true, ""},
        {"63 digits after trimming", " " + hex64.substr(1) + "\n", false, "database key must be 64 hex characters"},
        {"65 digits", hex64 + "a", false, "database key must be 64 hex characters"},
        {"empty", "", false, "database key must be 64 hex characters"},
        {"a bad pair", hex64.substr(0, 62) + "zz", false, "database key is not hex"},
        {"inner space", hex64.substr(0, 31) + " " + hex64.substr(32), false, "database key is not hex"},
    };
    for (const auto& c : cases) {
        KeyParseError error;
        auto key = parse_hex_key(c.text, &error);
        EXPECT_EQ(key.has_value(), c.ok) << c.name;
        if (!c.ok) EXPECT_EQ(error.detail, c.detail) << c.name;
    }
    // The error argument is optional; a null pointer is accepted.
    auto key = parse_hex_key(hex64, nullptr);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->bytes()[0], 0xaa);
    EXPECT_EQ(key->bytes()[31], 0xff);
}

TEST(KeyMaterial, GeneratedKeysDiffer)
{
    DatabaseKey a = generate_database_key();
    DatabaseKey b = generate_database_key();
    EXPECT_NE(a, b);
    // A default-constructed key is all zeros, so this would catch a generator that returns its
    // buffer unfilled.
    EXPECT_NE(a, DatabaseKey{});
}

TEST(KeyMaterial, CacheIsEmptyUntilSetAndReplacedOnSet)
{
    // The cache is shared by the whole process, so the test clears it first, in case an earlier
    // test left a key, and again at the end.
    clear_cached_database_key();
    EXPECT_FALSE(cached_database_key().has_value());
    set_cached_database_key(testing::key_filled_with(1));
    set_cached_database_key(testing::key_filled_with(2));
    ASSERT_TRUE(cached_database_key().has_value());
    EXPECT_EQ(*cached_database_key(), testing::key_filled_with(2));
    clear_cached_database_key();
    EXPECT_FALSE(cached_database_key().has_value());
}

TEST(KeyMaterial, SecretTextWipesItsBufferOnClear)
{
    // Forty characters are more than the usual standard libraries store inside a string object, so
    // the text sits in a heap buffer.
    SecretText text(std::string(40, 's'));
    // Taken before the clear, so that the old bytes can be looked at afterwards.
    const char* buffer = text.data();
    text.clear();
    // The same allocation is kept by clear(); its bytes are zero now.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(buffer[i], '\0');
}

} // namespace
} // namespace corvane::db
