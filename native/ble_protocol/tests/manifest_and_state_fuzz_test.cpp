// Bounded fuzz runs of the manifest, checkout-packet and state readers, part
// of every test run: mutated texts must give a record or an error, never a
// crash, and a record that reads must write canonically to a text that reads
// back to the same record and writes to the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ble_protocol/manifest_validation.h"
#include "ble_protocol/state_update.h"
#include "ble_protocol/tests/text_mutation.h"

namespace corvane::ble_protocol {
namespace {

constexpr int kFuzzRuns = 6000;

const std::vector<std::string> kManifestSeeds = {
    R"({"v":2,"kind":"interval","session_token":"s1","method":"MOMENTARY_TIME_SAMPLING","buttons":[{"id":1,"label":"On task","definition":"d"}],)"
    R"("total_duration_s":600,"interval_s":15,"prompt_each_interval":true,"allow_flag":true,"voice_notes":true,"peer_every_n":3,)"
    R"("activity_options":[{"id":"m","label":"Math","abbr":"Ma"}]})",
    R"({"v":2,"desktop_name":"Büro","observer_role":"secondary","capabilities":["x"],"kind":"abc","session_token":"s2",)"
    R"("behaviors":[{"id":1,"label":"Hit","color":"#a86c53"}],"antecedent_tags":[{"id":1,"label":"D","exclusive":true}],)"
    R"("consequence_tags":[{"id":1,"label":"E","category":"escape"}],"allow_flag":false,"refinement":{"b":[1,{"a":null}],"a":"\u00e9"}})",
    R"({"v":2,"kind":"narrative_voice","session_token":"s","allow_flag":true})",
    R"({"v":2,"kind":"timed","session_token":"s","method":"LATENCY","buttons":[[1,"a"]],"allow_flag":true})",
};

const std::vector<std::string> kStateSeeds = {
    R"({"state":"running","elapsed_s":65,"paused":true,"marked_targets":[2,4],"frequency_counts":{"1":2},"kind":"abc",)"
    R"("entries":[{"id":"e","draft":true,"behavior_id":1,"ts_ms":9,"a_count":1,"c_count":0,"c_category":"obtain","antecedent_tag_ids":[1]}],)"
    R"("duration_entries":[{"behavior_id":1,"start_elapsed_s":2}],"latency_entries":[{"start_elapsed_s":3.25,"end_elapsed_s":4}]})",
    R"({"state":"mts_pause","prompt":true,"interval":3})",
    R"({"state":"voice_status","clip_id":"3","status":"entry_added"})",
    R"({"state":"countdown","remaining_s":3})",
};

// Runs the mutated seeds through `read`; whatever reads must write to a text
// that reads back equal and writes to the same bytes. `also` sees each record
// read. Returns how many inputs read.
template <class Read, class Write, class Also>
int fuzz_round_trips(std::uint64_t seed, const std::vector<std::string>& seeds, Read read, Write write, Also also)
{
    std::mt19937_64 rng(seed);
    int read_count = 0;
    for (int run = 0; run < kFuzzRuns; ++run) {
        const std::string input = fuzz_text::mutate_text(rng, seeds[rng() % seeds.size()], 3);
        auto record = read(input);
        if (!record) {
            EXPECT_FALSE(record.error().empty()) << input;
            continue;
        }
        ++read_count;
        also(input, *record);
        const std::string written = write(*record);
        auto again = read(written);
        if (!again) {
            ADD_FAILURE() << input << "\n" << written << "\n" << again.error();
            break;
        }
        EXPECT_EQ(*again, *record) << input;
        EXPECT_EQ(write(*again), written) << input;
    }
    return read_count;
}

TEST(ManifestFuzz, EveryInputGivesACanonicalManifestOrAnError)
{
    const int read_count = fuzz_round_trips(
        0x6d616e6966, kManifestSeeds, [](const std::string& text) { return parse_manifest(text); },
        [](const Manifest& manifest) { return write_manifest(manifest); },
        [](const std::string& input, const Manifest& manifest) {
            (void)validate_manifest(manifest); // a pure check: any answer, no crash
            // The same manifest inside a packet reads the same.
            auto packet = parse_checkout_packet(R"({"token":"t","label":"l","checked_out_at_ms":1,"manifest":)" + input + "}");
            ASSERT_TRUE(packet) << input;
            EXPECT_EQ(packet->manifest, manifest);
        });
    // The mutations must leave some manifests readable, or the run tested little.
    EXPECT_GT(read_count, kFuzzRuns / 100);
}

TEST(StateFuzz, EveryInputGivesABodyThatWritesBackOrAnError)
{
    const int read_count = fuzz_round_trips(
        0x7374617465, kStateSeeds, [](const std::string& text) { return parse_state_body_text(text); },
        [](const StateBody& body) { return write_state_body(body, 2).value(); }, [](const std::string&, const StateBody&) {});
    EXPECT_GT(read_count, kFuzzRuns / 100);
}

} // namespace
} // namespace corvane::ble_protocol
