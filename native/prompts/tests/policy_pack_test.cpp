// Prompt packs are read strictly (contract 7 only), looked up by exact key,
// and read into whole bundles or not at all; the store holds the five
// bundles of one pack or none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "prompt_packs/pack_store.h"
#include "prompt_packs/policy_pack.h"
#include "prompts/tests/test_pack.h"

namespace corvane::prompts {
namespace {

// Follows a pack from JSON text to the slots that builders read. Parsing comes first and yields
// either a pack or one exact error; the lookup and bundle tests then work on parsed or ready-made
// packs. The file tests add the disk, where a refused pack is also deleted, and the store tests
// check that installing and dropping change all five slots together. The error texts are compared
// in full, so rewording one means changing it here as well.
TEST(PolicyPack, ParseTable)
{
    struct Case {
        const char* name;
        std::string text;
        const char* error; // nullptr: parses
    };
    const std::string entries = R"("entries":{"digest.system":"S","digest.sparse_data_instruction":"D"})";
    // The array form gives the fields in declaration order. 7.0 fails as a type, while -7 and
    // 4294967296, one above the largest u32, fail as values. When several fields are missing, the
    // first declared is named, whatever the order in the text. Columns count characters, not
    // bytes: in the accented case the bad value starts at character 32, though the two-byte é
    // makes it byte 33. The last case is an object with no fields at all, yet the trailing text is
    // what gets reported.
    const std::vector<Case> cases = {
        {"object form", R"({"pack_version":1,"compatible_adapter":"a","contract_version":7,)" + entries + "}", nullptr},
        {"array form", R"([1,"a",7,{"digest.system":"S"}])", nullptr},
        {"whitespace around", " \t\r\n" R"({"pack_version":1,"compatible_adapter":"a","contract_version":7,"entries":{}})" "\n  ", nullptr},
        {"unknown nested key ignored",
         R"({"extra":{"deep":[1,{"x":null}]},"pack_version":1,"compatible_adapter":"a","contract_version":7,"entries":{}})",
         nullptr},
        {"contract 8", R"({"pack_version":1,"compatible_adapter":"a","contract_version":8,"entries":{}})",
         "policy pack contract_version 8 is not supported (this build implements 7)"},
        {"contract 7.0", R"({"pack_version":1,"compatible_adapter":"a","contract_version":7.0,"entries":{}})",
         "pack parse failed: invalid type: floating point `7.0`, expected u32"},
        {"contract -7", R"({"pack_version":1,"compatible_adapter":"a","contract_version":-7,"entries":{}})",
         "pack parse failed: invalid value: integer `-7`, expected u32"},
        {"pack version too large", R"({"pack_version":4294967296,"compatible_adapter":"a","contract_version":7,"entries":{}})",
         "pack parse failed: invalid value: integer `4294967296`, expected u32"},
        {"duplicate known key",
         R"({"pack_version":1,"pack_version":2,"compatible_adapter":"a","contract_version":7,"entries":{}})",
         "pack parse failed: duplicate field `pack_version`"},
        {"missing entries", R"({"pack_version":1,"compatible_adapter":"a","contract_version":7})",
         "pack parse failed: missing field `entries`"},
        {"missing first in declaration order", R"({"entries":{},"contract_version":7})",
         "pack parse failed: missing field `pack_version`"},
        {"three-element array", R"([1,"a",7])", "pack parse failed: invalid length 3, expected struct PolicyPack with 4 elements"},
        {"five-element array", R"([1,"a",7,{},0])", "pack parse failed: invalid length 5, expected fewer elements in array"},
        {"entry value a number", R"({"pack_version":1,"compatible_adapter":"a","contract_version":7,"entries":{"k":1}})",
         "pack parse failed: invalid type: integer `1`, expected a string"},
        {"entry value null", R"({"pack_version":1,"compatible_adapter":"a","contract_version":7,"entries":{"k":null}})",
         "pack parse failed: invalid type: null, expected a string"},
        {"not an object", R"("pack")", "pack parse failed: invalid type: string \"pack\", expected struct PolicyPack"},
        // A syntax error names its place: lines from 1, columns in characters from 1.
        {"missing comma", "{\n  \"pack_version\": 1\n  \"compatible_adapter\": \"a\"}",
         "pack parse failed: invalid JSON: an array or object lacks a comma or its end at line 3 column 3"},
        {"bad value after accented text", "{\"entries\": {\"k\": \"café\", \"l\": tru}}",
         "pack parse failed: invalid JSON: a value starts with a character no JSON value starts with at line 1 column 32"},
        {"text after the pack", "{}\n\nx", "pack parse failed: invalid JSON: more text follows the value at line 3 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pack = parse_policy_pack(c.text);
        if (!c.error) {
            // gtest evaluates the streamed message only when the expectation fails, so error() is
            // not read on a pack that parsed.
            EXPECT_TRUE(pack.has_value()) << pack.error();
            continue;
        }
        ASSERT_FALSE(pack.has_value());
        EXPECT_EQ(pack.error(), c.error);
    }
}

TEST(PolicyPack, SyntaxErrorsWinOverTheContractAndTrailingJunkFails)
{
    // The first two texts have trailing text and a missing closing brace on top of contract 8; the
    // third has contract 7 and one brace too many.
    for (std::string text : {std::string(R"({"pack_version":1,"compatible_adapter":"a","contract_version":8,"entries":{}} x)"),
                             std::string(R"({"pack_version":1,"compatible_adapter":"a","contract_version":8,"entries":{})"),
                             std::string(R"({"pack_version":1,"compatible_adapter":"a","contract_version":7,"entries":{}}})")}) {
        SCOPED_TRACE(text);
        auto pack = parse_policy_pack(text);
        ASSERT_FALSE(pack.has_value());
        // The prefix tells the two failures apart, as the contract refusal starts with "policy
        // pack contract_version" instead.
        EXPECT_TRUE(pack.error().starts_with("pack parse failed: ")) << pack.error();
    }
}

TEST(PolicyPack, LaterDuplicateEntryWinsAndKeysAreExact)
{
    // A repeated key inside entries is allowed and the last one counts, unlike a repeated
    // top-level field, which the parse table shows refused. The key differing only in its capital
    // is a separate entry.
    auto pack = parse_policy_pack(
        R"({"pack_version":1,"compatible_adapter":"a","contract_version":7,"entries":{"digest.system":"first","Digest.system":"caps","digest.system":"second"}})");
    ASSERT_TRUE(pack.has_value()) << pack.error();
    EXPECT_EQ(*lookup_pack_entry(pack->entries, "digest.system"), "second");
    EXPECT_EQ(lookup_pack_entry(pack->entries, "DIGEST.system").error(),
              "policy pack is missing required entry: DIGEST.system");
    // The key is not trimmed, and the message repeats it as asked for, hence the two spaces after
    // the colon.
    EXPECT_EQ(lookup_pack_entry(pack->entries, " digest.system").error(),
              "policy pack is missing required entry:  digest.system");
}

TEST(PolicyPack, BundlesAreWholeOrNameTheirFirstMissingKey)
{
    auto empty = parse_policy_pack(R"({"pack_version":1,"compatible_adapter":"a","contract_version":7,"entries":{}})");
    ASSERT_TRUE(empty.has_value());
    // With no entries at all, each reader stops at the first key it requires, so these five lines
    // pin where each bundle's reading starts.
    EXPECT_EQ(digest_pack_texts(*empty).error(), "policy pack is missing required entry: digest.system");
    EXPECT_EQ(summary_pack_texts(*empty).error(), "policy pack is missing required entry: summary.local_role");
    EXPECT_EQ(cross_session_pack_texts(*empty).error(), "policy pack is missing required entry: cross.rules_core");
    EXPECT_EQ(hypothesis_pack_texts(*empty).error(), "policy pack is missing required entry: hypothesis.system");
    EXPECT_EQ(collect_web_prompt_texts(*empty).error(), "policy pack is missing required entry: web.editor.rewrite_system");

    PolicyPack pack = testing::full_pack();
    // The totals guard the key set: adding or removing a required text means updating the test
    // pack and these counts, here and in the file test below.
    EXPECT_EQ(pack.entries.size(), 100u);
    auto summary = summary_pack_texts(pack);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ((*summary)[summary_text::intro], "[summary.intro]");
    EXPECT_EQ((*summary)[summary_text::sparse_data], "[summary.sparse_data]");
    EXPECT_EQ(collect_web_prompt_texts(pack)->size(), 54u);

    // Two keys are missing, but only the one read first is named, whichever was erased first. It
    // also shows that the summary bundle includes extraction texts.
    pack.entries.erase("extraction.abc_quote_rule");
    pack.entries.erase("summary.sparse_data");
    EXPECT_EQ(summary_pack_texts(pack).error(), "policy pack is missing required entry: extraction.abc_quote_rule");
}

TEST(PolicyPack, PlaceholdersFillLeftToRightWithoutOverlapAndNothingElseIsTouched)
{
    EXPECT_EQ(fill_placeholder("{first} and {first}", "{first}", "Ana"), "Ana and Ana");
    // The value is never scanned again, so a value holding the placeholder stays.
    EXPECT_EQ(fill_placeholder("{beh}!", "{beh}", "{beh}{beh}"), "{beh}{beh}!");
    // The match starts at the inner brace, so one outer pair survives around the value.
    EXPECT_EQ(fill_placeholder("{{first}}", "{first}", "x"), "{x}");
    // Shell and template syntax has no meaning here: only the exact placeholder is replaced, and
    // the dollar sign, backticks and double braces pass through as text.
    EXPECT_EQ(fill_placeholder("${first} `rm -rf` {{7*7}}", "{first}", "A"), "$A `rm -rf` {{7*7}}");
}

// The folder name joins the process id and the test name, so tests running at the same time in
// separate processes do not share files. The folder must stay declared before the file, because
// members are initialised in declaration order and the file path is built from it.
struct PackFile : ::testing::Test {
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("corvane-pack-" + std::to_string(::getpid()) + "-" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::path file = folder / "pack.json";
    void SetUp() override { std::filesystem::create_directories(folder); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the next load. Opening it this way also replaces any earlier content.
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
};

TEST_F(PackFile, LoadingKeepsAGoodPackAndRemovesOneANewDownloadCures)
{
    // No file yet is a success holding no pack, not an error. The result has two layers: the outer
    // one tells failure, the inner one whether a pack was found.
    EXPECT_EQ(load_prompt_pack(file, "corvane-narrative-v7").value(), std::nullopt);

    write(testing::full_pack_json().dump());
    auto loaded = load_prompt_pack(file, "corvane-narrative-v7");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->entries.size(), 100u);
    EXPECT_TRUE(std::filesystem::exists(file));

    // The same readable file is now asked for under another adapter name. That mismatch alone
    // removes it, which is why the next case has to write a file again.
    auto other = load_prompt_pack(file, "corvane-fba-v7");
    EXPECT_EQ(other.error(), "The AI prompt pack targeted corvane-narrative-v7 but this build expects corvane-fba-v7; "
                             "removed, retry to re-download");
    EXPECT_FALSE(std::filesystem::exists(file));

    write(R"({"pack_version":1,"compatible_adapter":"a","contract_version":8,"entries":{}})");
    EXPECT_EQ(load_prompt_pack(file, "a").error(),
              "The AI prompt pack was unreadable and has been removed; retry to re-download (policy pack "
              "contract_version 8 is not supported (this build implements 7))");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(PackStoreSlots, FillAllFiveFromOnePackOrNone)
{
    PackStore store;
    ASSERT_TRUE(install_prompt_pack(store, testing::full_pack()).has_value());
    EXPECT_NE(store.summary.take(), nullptr);
    EXPECT_NE(store.digest.take(), nullptr);
    EXPECT_NE(store.cross_session.take(), nullptr);
    EXPECT_NE(store.hypothesis.take(), nullptr);
    // This slot is taken twice in a row: taking hands out the bundle without emptying the slot.
    ASSERT_NE(store.web.take(), nullptr);
    EXPECT_EQ(store.web.take()->at("web.dictation.context_header"), "[web.dictation.context_header]");

    // A bundle taken earlier outlives the pack being dropped or replaced.
    auto held = store.digest.take();
    // Only a web text is missing, so the other four bundles could still be built. The failed
    // install must nevertheless empty all five slots, including what the earlier install had put
    // there, so that builders never mix two packs.
    PolicyPack lacking = testing::full_pack();
    lacking.entries.erase("web.hyp.no_social");
    EXPECT_EQ(install_prompt_pack(store, lacking).error(), "policy pack is missing required entry: web.hyp.no_social");
    EXPECT_EQ(store.summary.take(), nullptr);
    EXPECT_EQ(store.digest.take(), nullptr);
    EXPECT_EQ(store.cross_session.take(), nullptr);
    EXPECT_EQ(store.hypothesis.take(), nullptr);
    EXPECT_EQ(store.web.take(), nullptr);
    EXPECT_EQ((*held)[0], "[digest.system]");

    // Fills the slots again, since the failed install left them empty and dropping would otherwise
    // prove nothing.
    ASSERT_TRUE(install_prompt_pack(store, testing::full_pack()).has_value());
    drop_prompt_pack(store);
    EXPECT_EQ(store.summary.take(), nullptr);
    EXPECT_EQ(store.web.take(), nullptr);
}

} // namespace
} // namespace corvane::prompts
