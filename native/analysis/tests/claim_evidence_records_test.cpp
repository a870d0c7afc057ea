// Digests, definitions, evidence, hypothesis pieces and claims; the claim
// as it is written back; free JSON members and how deep they may nest.
#include <gtest/gtest.h>

#include "analysis/claim_records.h"
#include "analysis/digest_records.h"
#include "analysis/evidence_records.h"
#include "analysis/reader.h"
#include "analysis/tests/read_cases.h"
#include "commands/json_writer.h"

namespace corvane::analysis {
namespace {

using testing::as_list;
using testing::as_record;
using testing::nested_arrays;
using testing::ReadCase;

// Builds the JSON text of a SessionEvidence whose date is valid, so that fbaAnalysis alone decides
// whether it reads. The argument is spliced in as raw JSON, neither quoted nor escaped: pass
// `null` for a null and a complete array or object for a nested value, or the whole text stops
// being JSON.
std::string evidence_with_analysis(const std::string& analysis)
{
    // The nesting limit counts from the value of fbaAnalysis, not from the object written here:
    // 256 nested arrays are still read although this object makes 257 levels in the whole text.
    return R"({"date":"2025-03-04","fbaAnalysis":)" + analysis + "}";
}

// The fixture keeps no state; a row carries everything a run needs: its name, the reader with the
// record type bound, the JSON text, and the refusal expected of it, if any.
class ClaimAndEvidenceRecords : public ::testing::TestWithParam<ReadCase> {};

// GoogleTest runs this body once per row, as a test of its own, so a failing row does not hide the
// others. The rows hold whole refusal texts: rewording one in the reader means changing the rows
// that quote it.
TEST_P(ClaimAndEvidenceRecords, ReadOrRefuseWithTheExactText) { testing::expect_case(GetParam()); }

// Claim has five elements, but four are enough since quote may be left off the end; three or six
// are refused. An object around 256 arrays is 257 levels deep, like 257 arrays, but is refused as
// a map, after its outermost value. 9223372036854775808 is past i64 yet still reported as an
// integer, whereas 18446744073709551616 is past u64 too and so reported as floating point.
// HypothesisEventRow reads from an empty object, yet a null `after` is refused: a default stands
// in for an absent key, not for null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimAndEvidenceRecords,
    ::testing::Values(
        ReadCase{"digests_empty_list", as_list<SessionDigestEntry>, "[]", ""},
        ReadCase{"digest_empty_object", as_record<SessionDigestEntry>, "{}", ""},
        ReadCase{"definition_empty_object", as_record<SessionDefinition>, "{}", ""},
        ReadCase{"definition_three_elements", as_record<SessionDefinition>, R"(["s1","2025-03-04","Mar 4"])",
                 "invalid length 3, expected struct SessionDefinition with 4 elements"},
        ReadCase{"definitions_null", as_list<SessionDefinition>, "null", "invalid type: null, expected a sequence"},
        ReadCase{"note_group_without_notes", as_record<SessionNoteGroup>, "{}", "missing field `notes`"},
        ReadCase{"note_group_number_note", as_list<SessionNoteGroup>, R"([{"notes":["a",1]}])",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{"behavior_without_name", as_record<BehaviorDefinition>, R"({"definition":"d","key":"k"})", "missing field `name`"},
        ReadCase{"behavior_definition_null", as_record<BehaviorDefinition>, R"({"name":"a","definition":null,"color":"red"})", ""},
        ReadCase{"finding_first_missing", as_record<ExtractedFinding>, "{}", "missing field `date`"},
        ReadCase{"evidence_analysis_null", as_record<SessionEvidence>, evidence_with_analysis("null"), ""},
        ReadCase{"evidence_without_analysis", as_record<SessionEvidence>, R"({"date":"2025-03-04"})",
                 "missing field `fbaAnalysis`"},
        ReadCase{"evidence_four_elements", as_record<SessionEvidence>, R"(["2025-03-04",null,null,[1,{"a":"b"}]])", ""},
        ReadCase{"evidence_three_elements", as_record<SessionEvidence>, R"(["2025-03-04",null,null])",
                 "invalid length 3, expected struct SessionEvidence with 4 elements"},
        ReadCase{"evidence_analysis_at_the_limit", as_record<SessionEvidence>, evidence_with_analysis(nested_arrays(256)), ""},
        ReadCase{"evidence_analysis_too_deep", as_record<SessionEvidence>, evidence_with_analysis(nested_arrays(257)),
                 "invalid value: sequence nested more than 256 levels deep, expected at most 256 levels of nesting"},
        ReadCase{"evidence_analysis_object_too_deep", as_record<SessionEvidence>,
                 evidence_with_analysis(R"({"a":)" + nested_arrays(256) + "}"),
                 "invalid value: map nested more than 256 levels deep, expected at most 256 levels of nesting"},
        ReadCase{"chain_any_json", as_record<AbcChainInput>,
                 R"({"behavior":"b","total":3,"topChain":null,"antecedents":[1,"x",{"tag":"t"}]})", ""},
        ReadCase{"chain_total_whole_float", as_record<AbcChainInput>, R"({"behavior":"b","total":3.0})",
                 "invalid type: floating point `3.0`, expected u32"},
        ReadCase{"chain_total_negative", as_record<AbcChainInput>, R"({"behavior":"b","total":-1})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"chain_total_past_u32", as_record<AbcChainInput>, R"({"behavior":"b","total":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"chain_without_total", as_record<AbcChainInput>, R"({"behavior":"b"})", "missing field `total`"},
        ReadCase{"chain_tag_too_deep", as_record<AbcChainInput>,
                 R"({"behavior":"b","total":1,"consequences":[)" + nested_arrays(257) + "]}",
                 "invalid value: sequence nested more than 256 levels deep, expected at most 256 levels of nesting"},
        ReadCase{"statement_empty_array", as_record<HypothesisStatement>, "[]",
                 "invalid length 0, expected struct HypothesisStatement with 1 element"},
        ReadCase{"statement_extra_keys", as_record<HypothesisStatement>, R"({"anchor":"During math","context":"math"})", ""},
        ReadCase{"alternative_no_proses", as_record<HypothesisMixedAlternative>, R"({"proses":[],"count":2})", ""},
        ReadCase{"alternative_whole_float", as_record<HypothesisMixedAlternative>, R"({"proses":[],"count":2.0})",
                 "invalid type: floating point `2.0`, expected i64"},
        ReadCase{"alternative_past_i64", as_record<HypothesisMixedAlternative>, R"({"proses":[],"count":9223372036854775808})",
                 "invalid value: integer `9223372036854775808`, expected i64"},
        ReadCase{"alternative_lowest_i64", as_record<HypothesisMixedAlternative>, R"({"proses":[],"count":-9223372036854775808})", ""},
        ReadCase{"event_row_empty_object", as_record<HypothesisEventRow>, "{}", ""},
        ReadCase{"event_row_empty_array", as_record<HypothesisEventRow>, "[]", ""},
        ReadCase{"event_row_after_null", as_record<HypothesisEventRow>, R"({"after":null})", "invalid type: null, expected a string"},
        ReadCase{"event_row_four_elements", as_record<HypothesisEventRow>, R"(["a","b","c","d"])",
                 "invalid length 4, expected fewer elements in array"},
        ReadCase{"claim_minimal", as_record<Claim>, R"({"claim":"c","source":"s","type":"event"})", ""},
        ReadCase{"claim_any_type", as_record<Claim>, R"({"claim":"c","source":"s","type":"rumour"})", ""},
        ReadCase{"claim_without_type", as_record<Claim>, R"({"claim":"c","source":"s"})", "missing field `type`"},
        ReadCase{"claim_four_elements", as_record<Claim>, R"(["c","s","event",null])", ""},
        ReadCase{"claim_three_elements", as_record<Claim>, R"(["c","s","event"])",
                 "invalid length 3, expected struct Claim with 5 elements"},
        ReadCase{"claim_six_elements", as_record<Claim>, R"(["c","s","event",null,null,null])",
                 "invalid length 6, expected fewer elements in array"},
        ReadCase{"claim_index_zero", as_record<Claim>, R"({"claim":"c","source":"s","type":"event","noteIndices":[0]})", ""},
        ReadCase{"claim_index_negative", as_list<Claim>, R"([{"claim":"c","source":"s","type":"event","noteIndices":[-1]}])",
                 "invalid value: integer `-1`, expected usize"},
        ReadCase{"claim_index_fraction", as_list<Claim>, R"([{"claim":"c","source":"s","type":"event","noteIndices":[2.5]}])",
                 "invalid type: floating point `2.5`, expected usize"},
        ReadCase{"claim_index_largest", as_record<Claim>,
                 R"({"claim":"c","source":"s","type":"event","noteIndices":[18446744073709551615]})", ""},
        ReadCase{"claim_index_past_u64", as_record<Claim>,
                 R"({"claim":"c","source":"s","type":"event","noteIndices":[18446744073709551616]})",
                 "invalid type: floating point `1.8446744073709552e+19`, expected usize"},
        ReadCase{"claim_duplicate", as_record<Claim>, R"({"claim":"c","source":"s","type":"event","quote":"a","quote":"b"})",
                 "duplicate field `quote`"},
        ReadCase{"validated_claim_first_missing", as_record<ValidatedClaim>, R"({"source":"s"})", "missing field `claim`"},
        ReadCase{"validated_claim_without_type", as_record<ValidatedClaim>, R"({"claim":"c","noteIndices":null})",
                 "missing field `type`"},
        ReadCase{"narrative_without_tags", as_record<NarrativeEntryForValidation>, R"({"elapsed":null,"text":""})", ""},
        ReadCase{"narrative_tags_null", as_record<NarrativeEntryForValidation>, R"({"text":"a","tags":null})",
                 "invalid type: null, expected a sequence"},
        ReadCase{"narrative_three_elements", as_record<NarrativeEntryForValidation>, R"([null,null,"a"])", ""},
        ReadCase{"narrative_two_elements", as_record<NarrativeEntryForValidation>, R"([null,null])",
                 "invalid length 2, expected struct NarrativeEntryForValidation with 4 elements"},
        ReadCase{"narrative_without_text", as_record<NarrativeEntryForValidation>, R"({"tags":[]})", "missing field `text`"},
        ReadCase{"log_interval_whole_float", as_record<LogEntryForValidation>, R"({"interval":3.0,"text":"a"})",
                 "invalid type: floating point `3.0`, expected u32"},
        ReadCase{"log_interval_null", as_record<LogEntryForValidation>, R"([null,"a"])", "invalid type: null, expected u32"},
        ReadCase{"abc_texts_empty_object", as_record<AbcEntryForValidation>, "{}", ""},
        ReadCase{"tag_count_whole_float", as_record<TagCount>, R"({"tag":"t","count":2.0})",
                 "invalid type: floating point `2.0`, expected u32"},
        ReadCase{"tag_count_past_u32", as_record<TagCount>, R"({"tag":"t","count":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"consequence_category_null", as_record<ConsequenceTag>, R"({"label":"l","category":null})", ""},
        ReadCase{"consequence_without_label", as_record<ConsequenceTag>, R"({"category":"escape"})", "missing field `label`"}),
    testing::case_name);

// Gives the exact text write_record produces for a claim. The tests below compare claims through
// this text, so a changed key order, spacing or escaping fails them just as a changed value does.
std::string written(const Claim& claim)
{
    commands::JsonWriter out;
    write_record(out, claim);
    // finish() is called on the writer as an rvalue, so it has to come after write_record and be
    // the last use of `out`. The result is a std::string of its own, independent of the temporary
    // that finish() yields.
    return std::move(out).finish().text();
}

// The two optional members differ when they hold nothing: noteIndices is written as null, while
// quote has no key at all, the effect that written_only_when_given() describes. The test covers a
// claim with neither and one with both, then sends the second through both readers again.
TEST(ClaimRecord, IsWrittenBackInDeclarationOrderWithoutAnAbsentQuote)
{
    // The keys arrive as type, source, claim and must leave as claim, source, type: a record keeps
    // its members, not the order in which the keys came.
    auto bare = read_record_text<Claim>(R"({"type":"event","source":"note 2","claim":"Left the room"})");
    // ASSERT rather than EXPECT, since the test must stop here on a refusal: `bare` would hold an
    // error, and the dereference below would have no claim to give.
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(written(*bare), R"({"claim":"Left the room","source":"note 2","type":"event","noteIndices":null})");

    // The array form is matched by position: claim, source, type, noteIndices, quote.
    // 18446744073709551615 is the largest std::uint64_t and shows that indices stay integers all
    // the way; through a double it would become 18446744073709551616.
    auto full = read_record_text<Claim>(R"(["Left \"twice\"","s","temporal",[1,18446744073709551615],"é at 9:05"])");
    ASSERT_TRUE(full) << full.error();
    const std::string text = written(*full);
    // The inner quotation marks are escaped again on writing, while é goes out as its UTF-8 bytes
    // and not as a numeric escape.
    EXPECT_EQ(text,
              R"({"claim":"Left \"twice\"","source":"s","type":"temporal","noteIndices":[1,18446744073709551615],"quote":"é at 9:05"})");

    // What is written reads back as the same claim, from the text and from the tree.
    auto again = read_record_text<Claim>(text);
    ASSERT_TRUE(again) << again.error();
    // The claims are compared through their text, so a member lost in reading shows as a missing
    // or null key.
    EXPECT_EQ(written(*again), text);
    // Json::parse keeps 18446744073709551615 as an unsigned integer, so the tree still holds the
    // exact index.
    auto from_tree = read_record<Claim>(Json::parse(text));
    ASSERT_TRUE(from_tree) << from_tree.error();
    EXPECT_EQ(written(*from_tree), text);
}

// An empty list and no list are different values: `[]` gives an optional that holds an empty
// vector and is written as `[]` again, where an absent list gives null, as in the test above.
TEST(ClaimRecord, ReadsAnEmptyIndexListAsGiven)
{
    auto claim = read_record_text<Claim>(R"({"claim":"c","source":"s","type":"event","noteIndices":[],"quote":null})");
    ASSERT_TRUE(claim) << claim.error();
    // Checks the optional itself before the next line looks into it; a reader that turned `[]`
    // into no value would fail here.
    ASSERT_TRUE(claim->note_indices);
    EXPECT_TRUE(claim->note_indices->empty());
    // A quote given as null is dropped on writing just like an absent one, so the null does not
    // come back.
    EXPECT_EQ(written(*claim), R"({"claim":"c","source":"s","type":"event","noteIndices":[]})");
}

// A free member is kept as a whole Json value: keys inside it survive whatever their names, unlike
// unknown keys of a record, which are skipped. The text reader and the tree reader must agree on
// it.
TEST(FreeJsonMembers, KeepTheValueAsItCame)
{
    // Mixes what a reader could lose on the way: objects nested four deep, a key with a space, a
    // fraction, a minus zero, a non-ASCII text and a null inside a list.
    const std::string analysis = R"({"Off task":{"functionEvidence":{"escape":{"count":3,"confidence":"preliminary"}}},"x":[1.5,-0,"é",null]})";
    auto from_text = read_record_text<SessionEvidence>(evidence_with_analysis(analysis));
    auto from_tree = read_record<SessionEvidence>(Json::parse(evidence_with_analysis(analysis)));
    ASSERT_TRUE(from_text && from_tree);
    // Json compares by value: the order of keys in an object does not matter, and 3 equals 3.0.
    EXPECT_EQ(from_text->fba_analysis, Json::parse(analysis));
    EXPECT_EQ(from_tree->fba_analysis, Json::parse(analysis));
}

TEST(FreeJsonMembers, RefuseDeepTreesBuiltInCode)
{
    // Deeper than the dispatcher ever lets through, as a caller in code
    // could still build it: refused without a call per level.
    Json deep = 1;
    // Each round puts the value so far into a new one-element array, so 100000 rounds give 100000
    // levels around the number 1, far past the limit of 256.
    for (int i = 0; i < 100000; ++i) {
        Json wrap = Json::array();
        // Moving keeps the cost of a round constant; a copy would walk all the levels already
        // built. The moved-from `deep` is given a new value by the next line before it is used
        // again.
        wrap.push_back(std::move(deep));
        deep = std::move(wrap);
    }
    // Moved in, not copied: a copy would recurse once per level.
    Json evidence = Json::object();
    evidence["date"] = "d";
    evidence["fbaAnalysis"] = std::move(deep);
    auto read = read_record<SessionEvidence>(evidence);
    ASSERT_FALSE(read);
    // The refusal names the value at the top of fbaAnalysis, an array and thus a sequence; the
    // depth in the text is the limit, not the 100000 levels built.
    EXPECT_EQ(read.error(), "invalid value: sequence nested more than 256 levels deep, expected at most 256 levels of nesting");
}

// A tree built in code can hold bytes that Json::parse would refuse in a text, so the reader has
// to check the encoding of texts from a tree itself.
TEST(TextMembers, FromATreeMustBeUtf8)
{
    // 0xC3 opens a two-byte sequence (é is C3 A9), and its second byte is absent here. nlohmann
    // turns a list of pairs that each start with a string into an object; source and type are
    // valid, so the claim text is the one thing to refuse.
    Json claim{{"claim", std::string("\xC3")}, {"source", "s"}, {"type", "event"}};
    auto read = read_record<Claim>(claim);
    ASSERT_FALSE(read);
    // The message describes the string without quoting it, so the malformed bytes do not end up in
    // the error text.
    EXPECT_EQ(read.error(), "invalid value: string that is not valid UTF-8, expected a string");
}

} // namespace
} // namespace corvane::analysis
