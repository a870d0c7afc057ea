// The pairing record's stored text: written in its fixed key order, read by
// the reading rules, and never quoted back in a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion_keys/pairing_record.h"

namespace corvane::companion_keys {
namespace {

// The expected text for the bytes 0 to 31, written out so that the encoder is checked against a
// fixed value and not against itself.
constexpr std::string_view kRecordKeyB64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kRecordTestId(64, 'a');

// A round trip with quotes in the device id, which the writer must escape and the reader must
// undo. The first check compares the whole text, so a changed key order or an added space fails
// it.
TEST(PairingRecordText, WritesTheKeysInOrderAndReadsItBack)
{
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    PairingRecord record = new_pairing_record(ble_protocol::SecretKey(bytes), kRecordTestId, "dev-\"1\"", "Ann's phone");
    const db::SecretText text = pairing_record_text(record);
    EXPECT_EQ(text.view(), R"({"k_pair_b64":")" + std::string(kRecordKeyB64) + R"(","pairing_id":")" + kRecordTestId +
                               R"(","device_id":"dev-\"1\"","device_name":"Ann's phone","epoch":0,"confirmed":false})");
    auto back = parse_pairing_record(text.view());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, record);
    auto key = pairing_key_of(*back);
    ASSERT_TRUE(key);
    EXPECT_TRUE(ble_protocol::equal_in_constant_time(key->view(), bytes));

    // A phone name that is not UTF-8 still saves, with replacement characters.
    PairingRecord odd = record;
    // The byte FF cannot occur in UTF-8. It is stored as U+FFFD, the bytes EF BF BD, so the name
    // read back differs from the name saved.
    odd.device_name = "Ann\xff";
    auto odd_back = parse_pairing_record(pairing_record_text(odd).view());
    ASSERT_TRUE(odd_back.has_value()) << odd_back.error();
    EXPECT_EQ(odd_back->device_name, "Ann\xef\xbf\xbd");

    back->k_pair_b64 = db::SecretText("AAEC"); // three bytes: no key
    EXPECT_FALSE(pairing_key_of(*back));
}

TEST(PairingRecordText, ReadingRules)
{
    const std::string k = std::string(kRecordKeyB64);
    // The four text fields without braces or epoch, 173 characters long. The object cases add
    // their own remainder, and their expected columns depend on this length.
    const std::string head = R"("k_pair_b64":")" + k + R"(","pairing_id":")" + kRecordTestId + R"(","device_id":"d","device_name":"n")";
    struct Case {
        std::string text;
        const char* error; // null: reads, with the epoch and confirmed below
        std::uint64_t epoch = 0;
        bool confirmed = false;
    };
    // Columns count from 1. The opening brace and head take 174, so the bare object's closing
    // brace, where the missing epoch is reported, is column 175. A first epoch of 1 ends at 184
    // and a second one at 194: a repeated key is reported at the end of its value. Five array
    // values read with confirmed false, while three or seven fail.
    const std::vector<Case> cases = {
        {"{" + head + R"(,"epoch":9,"confirmed":true})", nullptr, 9, true},
        {"{" + head + R"(,"epoch":9})", nullptr, 9, false},
        {std::string(" \n{") + R"("epoch":3,"extra":{"x":[1,2]},)" + head + "}\n\t ", nullptr, 3, false},
        {"[\"" + k + "\",\"" + kRecordTestId + R"(","d","n",4,true])", nullptr, 4, true},
        {"[\"" + k + "\",\"" + kRecordTestId + R"(","d","n",4])", nullptr, 4, false},
        {"{" + head + "}", "missing field `epoch` at line 1 column 175"},
        {"{" + head + R"(,"epoch":1,"epoch":2})", "duplicate field `epoch` at line 1 column 194"},
        {"{" + head + R"(,"epoch":1,"k_pair_b64":"x"})", "duplicate field `k_pair_b64` at line 1 column 201"},
        {"{" + head + R"(,"epoch":-1})", "invalid value: integer, expected u64 at line 1 column 185"},
        {"{" + head + R"(,"epoch":"1"})", "invalid type: string, expected u64 at line 1 column 186"},
        {"{" + head + R"(,"epoch":1,"confirmed":"yes"})", "invalid type: string, expected a boolean at line 1 column 202"},
        {"{" + head + R"(,"epoch":1} x)", "trailing characters at line 1 column 186"},
        {"{" + head + R"(,"epoch":1)", "EOF while parsing an object at line 1 column 184"},
        {"[\"" + k + "\",\"" + kRecordTestId + R"(","d"])", "invalid length 3, expected struct PairingRecord with 6 elements at line 1 column 119"},
        {"[\"" + k + "\",\"" + kRecordTestId + R"(","d","n",1,true,0])", "invalid length 7, expected fewer elements in array at line 1 column 132"},
        {"\"" + k + "\"", "invalid type: string, expected struct PairingRecord at line 1 column 46"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message. A failed ASSERT leaves the whole test, so the cases
        // after it do not run.
        SCOPED_TRACE(c.text);
        auto record = parse_pairing_record(c.text);
        if (!c.error) {
            ASSERT_TRUE(record.has_value()) << record.error();
            EXPECT_EQ(record->k_pair_b64.view(), k);
            EXPECT_EQ(record->pairing_id, kRecordTestId);
            EXPECT_EQ(record->epoch, c.epoch);
            EXPECT_EQ(record->confirmed, c.confirmed);
            continue;
        }
        ASSERT_FALSE(record.has_value());
        EXPECT_EQ(record.error(), c.error);
        // The key never comes back in a failure, not even a damaged record's.
        EXPECT_EQ(record.error().find(k), std::string::npos);
        // The first 16 characters are searched for as well, since a message quoting only the start
        // of the key would pass the check above.
        EXPECT_EQ(record.error().find(k.substr(0, 16)), std::string::npos);
    }
}

} // namespace
} // namespace corvane::companion_keys

namespace corvane::companion_keys {
namespace {

// Damaged records (bytes changed, dropped, cut short) never crash the reader
// and never bring the key back in its failure.
TEST(PairingRecordText, DamagedTextsNeverQuoteTheKey)
{
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xC0 + i);
    const PairingRecord record = new_pairing_record(ble_protocol::SecretKey(bytes), std::string(64, 'b'), "dev", "Phone");
    const std::string text(pairing_record_text(record).view());
    const std::string key(record.k_pair_b64.view());
    // The fixed seed and arithmetic that wraps at 32 bits give the same damage on each run, so a
    // failure can be reproduced.
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    // Mostly characters with a meaning in JSON, so a replacement often breaks the structure and
    // not just a value.
    const std::string_view noise = "{}[]\",:0-1etrufanl \\x";
    std::size_t refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = text;
        // Makes one to three edits. A cut at position 0 empties the text, and the empty check then
        // ends the loop before the remainder by size would divide by zero.
        for (int edits = 1 + static_cast<int>(next() % 3); edits > 0 && !damaged.empty(); --edits) {
            const std::size_t at = next() % damaged.size();
            switch (next() % 3) {
            case 0: damaged[at] = noise[next() % noise.size()]; break;
            // Drops one to four characters; erase stops at the end of the text if fewer are left.
            case 1: damaged.erase(at, 1 + next() % 4); break;
            default: damaged.resize(at); break;
            }
        }
        auto read = parse_pairing_record(damaged);
        // Some damage still leaves a readable record, such as one changed letter in the phone
        // name, and then there is no message to search.
        if (read) continue;
        ++refused;
        // Searches for 12-character pieces of the 44-character key, starting at 0, 4 and so on up
        // to 32. A quoted run of 15 key characters contains one of these pieces whole, wherever it
        // starts.
        for (std::size_t from = 0; from + 12 <= key.size(); from += 4)
            ASSERT_EQ(read.error().find(key.substr(from, 12)), std::string::npos) << damaged << "\n" << read.error();
    }
    EXPECT_GT(refused, 2000u) << "the damage was too mild to test the failures";
}

} // namespace
} // namespace corvane::companion_keys
