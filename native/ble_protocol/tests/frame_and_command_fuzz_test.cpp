// Bounded fuzz runs, part of every test run: mutated commands and frames go
// through the readers, which must answer every input with a value or an
// error, never crash, and keep their invariants: a parsed command writes
// back to text that parses to the same command, and a frame opens only when
// it is exactly what was sealed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ble_protocol/command.h"
#include "ble_protocol/companion_crypto.h"
#include "ble_protocol/tests/text_mutation.h"

namespace corvane::ble_protocol {
namespace {

constexpr int kRuns = 20000;

const std::vector<std::string> kSeeds = {
    R"({"v":2,"seq":7,"ts_ms":123,"session_token":"s1","cmd":"mark","target":2,"interval":4,"value":"yes","subject":"peer"})",
    R"({"v":2,"seq":1,"ts_ms":2,"session_token":"s","cmd":"abc_tag","entry_id":"e","frozen_ts_ms":1,"behavior_id":1,)"
    R"("antecedent_tag_ids":[1],"consequence_tag_ids":[2],"antecedent_custom_labels":["a b"],"behavior_text":"\u00e9","draft":true})",
    R"({"v":2,"cmd":"hello","pairing_id":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
    R"("nonce":"AAECAwQFBgcICQoLDA0ODw==","protocol_version":2})",
    R"({"v":2,"cmd":"reconcile","device_id":"d","app_version":"1","checkout_tokens":["t"],"capabilities":[]})",
    R"({"v":2,"cmd":25,"reason":"timeout"})",
};

TEST(CommandFuzz, EveryInputGivesACommandThatRoundTripsOrAnError)
{
    std::mt19937_64 rng(20261219);
    int parsed_count = 0;
    for (int run = 0; run < kRuns; ++run) {
        const std::string input = fuzz_text::mutate_text(rng, kSeeds[rng() % kSeeds.size()]);
        auto parsed = parse_command(input);
        if (!parsed) {
            ASSERT_FALSE(protocol_error_text(parsed.error()).empty()) << input;
            continue;
        }
        ++parsed_count;
        const std::string written = write_command(*parsed);
        auto again = parse_command(written);
        ASSERT_TRUE(again) << input << "\n" << written;
        ASSERT_EQ(*again, *parsed) << input;
        ASSERT_EQ(write_command(*again), written);
    }
    // The mutations must leave some commands readable, or the run tested little.
    EXPECT_GT(parsed_count, kRuns / 100);
}

TEST(FrameFuzz, OnlyTheSealedBytesOpen)
{
    std::mt19937_64 rng(7748);
    const SecretKey key(Bytes(32, 0x42));
    for (int run = 0; run < kRuns; ++run) {
        Bytes payload(rng() % 80);
        for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
        const auto frame = seal_frame(key, static_cast<std::uint8_t>(1 + rng() % 3), rng(), rng(), payload);
        Bytes altered = frame;
        switch (rng() % 3) {
        case 0: altered[rng() % altered.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255); break;
        case 1: altered.resize(rng() % altered.size()); break;
        default: altered.push_back(static_cast<std::uint8_t>(rng())); break;
        }
        auto opened = open_frame(key, altered);
        ASSERT_FALSE(opened) << run;
        auto original = open_frame(key, frame);
        ASSERT_TRUE(original) << run;
        ASSERT_EQ(original->payload, payload);
    }
}

} // namespace
} // namespace corvane::ble_protocol
