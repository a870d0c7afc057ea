// The `input` records of the prompt builders and of the checks, read as a
// command reads its argument.
#include <gtest/gtest.h>

#include "analysis/fba_inputs.h"
#include "analysis/prompt_inputs.h"
#include "analysis/reader.h"
#include "analysis/tests/read_cases.h"
#include "analysis/validation_inputs.h"
#include "commands/json_reader.h"

namespace corvane::analysis {
namespace {

using testing::as_record;
using testing::nested_arrays;
using testing::ReadCase;

// A JSON array of `count` elements: `first`, then nulls.
std::string array_of(std::size_t count, std::string_view first = "\"x\"")
{
    // The result is JSON text, not a parsed value. array_of(3) gives ["x",null,null], array_of(1)
    // gives ["x"] and array_of(0) gives []. The length cases count on the nulls being accepted one
    // by one: array_of(20, kConfig) reads as a SummaryPromptInput, so array_of(19, kConfig) can be
    // refused for its length and for nothing else.
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        // The comma goes before each element except the first, so the text never ends in ",]".
        // JSON has no trailing comma, and such a text would be refused before a record's length
        // was looked at.
        if (i) out += ",";
        // `first` is pasted in as it stands, so a caller passes JSON and not a bare word. The
        // default brings its own quotes, "[]" puts in an empty list, kConfig a whole object, and
        // array_of(12, "null") makes even the first element null, which is how the case of a null
        // student name gets its text.
        out += i == 0 ? std::string(first) : "null";
    }
    return out + "]";
}

// This object is complete, closing brace included, because it is used as a value: after "config":
// in the object cases and as the first element in the array cases. It also has to read as a
// PromptConfig by itself, which config_required_only checks. If it stopped doing so, the summary
// and claim cases built on it would report the config's own error instead of the one they are
// written for.
const std::string kConfig = R"({"studentName":"Ada","method":"ABC","studentId":"s1","continuous":true})";
// The shared base of the digest cases. It is closed, so it can stand alone as the value of
// "digest", and digest_with takes the brace off again when it adds members. It reads as a
// DescriptiveDigest but is not enough for a SectionDigest, which also asks for `slots` and
// `anchorIds`; the section cases therefore add both, or leave one out to see that one named.
const std::string kDigest = R"({"behavior":"Elopement","eventCount":4,"sessionCount":2,"settings":[]})";
// Unlike kDigest, this text has no closing brace and is not valid JSON by itself. hypothesis_with
// adds a comma, the extra members and the brace, and hypothesis_required_only adds just the brace.
// Closing it here would break both. Its members have to be sufficient for a
// FbaHypothesisPromptInput, or each case that adds an optional member would be refused for a
// missing field first.
const std::string kHypothesis =
    R"({"firstName":"Ada","behavior":"Elopement","eventCount":4,"sessionCount":2,"settings":["math"],"primaryFunc":"escape")";

// `members` is raw JSON, one or more "name":value pairs without a comma at either end. For
// "shedLevel":256 the result is {"config":{...},"shedLevel":256}. It must not be empty, since the
// comma is always written and {"config":{...},} is not JSON. Several members may be passed at
// once, even with the same name, as the case with two `stats` does.
std::string summary_with(const std::string& members) { return R"({"config":)" + kConfig + "," + members + "}"; }
// Dropping the last character removes the closing brace of kDigest, so this works only while that
// brace is the final character, with no space or newline after it. A member kDigest already has
// comes out twice: "eventCount":3.0 follows "eventCount":4, and the expected answer is the
// duplicate field, not the wrong type of 3.0. The repeated name is thus refused before its value
// is judged, and digest_count_whole_float needs a text of its own to reach the type error.
std::string digest_with(const std::string& members) { return kDigest.substr(0, kDigest.size() - 1) + "," + members + "}"; }
// There is no brace to take off here, because kHypothesis is left open. As with the other two
// helpers, `members` must not be empty, and naming a member that is already in the base makes a
// duplicate: passing "behavior":"b" is how the case for a repeated `behavior` is built.
std::string hypothesis_with(const std::string& members) { return kHypothesis + "," + members + "}"; }

// The fixture holds no state, so no case depends on one that ran before it. Each ReadCase becomes
// a test of its own, and a failing one neither stops the others nor hides them.
class InputRecords : public ::testing::TestWithParam<ReadCase> {};

// Refusals are compared as whole messages, so the wording, the backquotes and the numbers in them
// are part of what is tested. A change to a message in the reader has to be made in the table
// below too.
TEST_P(InputRecords, ReadOrRefuseWithTheExactText) { testing::expect_case(GetParam()); }

// An empty last field means the text must read; otherwise it is the expected refusal. A missing
// field is named in the record's order, not the text's: {"date":"d","duration":1} lacks both
// studentName and method, and studentName is reported. A short array is refused at the first field
// with neither an element nor a default, and a long one with its full length, such as 13 where 12
// fit. An integer field refuses 12.0 as a floating point number, and 4294967296 as one past the
// largest u32. Case names must be unique, as gtest builds the test names from them.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputRecords,
    ::testing::Values(
        // Session digest.
        ReadCase{"digest_required_only", as_record<SessionDigestInput>,
                 R"({"studentName":"Ada","date":"2025-03-04","method":"ABC","duration":600,"other":[1]})", ""},
        ReadCase{"digest_required_in_order", as_record<SessionDigestInput>, R"({"date":"d","duration":1})",
                 "missing field `studentName`"},
        ReadCase{"digest_method_before_duration", as_record<SessionDigestInput>, R"({"studentName":"Ada","date":"d"})",
                 "missing field `method`"},
        ReadCase{"digest_negative_duration", as_record<SessionDigestInput>,
                 R"({"studentName":"Ada","date":"d","method":"abc","duration":-3})", ""},
        ReadCase{"digest_duration_text", as_record<SessionDigestInput>,
                 R"({"studentName":"Ada","date":"d","method":"ABC","duration":"600"})",
                 "invalid type: string \"600\", expected f64"},
        ReadCase{"digest_wall_minutes_fraction", as_record<SessionDigestInput>,
                 R"({"studentName":"Ada","date":"d","method":"ABC","duration":1,"wallMinutes":10.5})",
                 "invalid type: floating point `10.5`, expected u64"},
        ReadCase{"digest_interval_count_past_u32", as_record<SessionDigestInput>,
                 R"({"studentName":"Ada","date":"d","method":"ABC","duration":1,"intervalCount":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"digest_short_array", as_record<SessionDigestInput>,
                 R"(["Ada",null,"d","ABC",null,null,600,null,null,null,null,null,null,null,null,null,null])",
                 "invalid length 17, expected struct SessionDigestInput with 18 elements"},
        ReadCase{"digest_rate_checked", as_record<SessionDigestInput>,
                 R"({"studentName":"Ada","date":"d","method":"ABC","duration":1,"behaviorRates":[{"name":"a","pct":-2}]})",
                 "pct must be finite and non-negative, got -2"},
        ReadCase{"digest_notes_are_observer_notes", as_record<SessionDigestInput>,
                 R"({"studentName":"Ada","date":"d","method":"ABC","duration":1,"notes":[7]})",
                 "invalid type: integer `7`, expected struct ObserverNote"},
        // Extraction and its portrait session.
        ReadCase{"extraction_minimal", as_record<ExtractionInput>, R"({"studentName":"A","session":{"date":"2025-03-04"}})", ""},
        ReadCase{"extraction_session_without_date", as_record<ExtractionInput>, R"({"studentName":"A","session":{}})",
                 "missing field `date`"},
        ReadCase{"extraction_without_session", as_record<ExtractionInput>, R"({"studentName":"A"})", "missing field `session`"},
        ReadCase{"extraction_empty", as_record<ExtractionInput>, "{}", "missing field `studentName`"},
        ReadCase{"extraction_peer_flag_text", as_record<ExtractionInput>,
                 R"({"studentName":"A","session":{"date":"d","peerEnabled":"true"}})",
                 "invalid type: string \"true\", expected a boolean"},
        ReadCase{"extraction_free_lists", as_record<ExtractionInput>,
                 R"({"studentName":"A","session":{"date":"d","peerEveryN":3.0,"data":[1,"x",[[true]]],
                     "frequencyEvents":[{"subject":"target","behaviorIndex":"0","elapsed":5}],"wallMinutes":"x"}})",
                 ""},
        ReadCase{"extraction_method_twice", as_record<ExtractionInput>,
                 R"({"studentName":"A","session":{"date":"d","method":"ABC","method":"ABC"}})", "duplicate field `method`"},
        ReadCase{"extraction_four_elements", as_record<ExtractionInput>, R"(["A",null,{"date":"2025-03-04"},null])", ""},
        ReadCase{"extraction_three_elements", as_record<ExtractionInput>, R"(["A",null,{"date":"2025-03-04"}])",
                 "invalid length 3, expected struct ExtractionInput with 4 elements"},
        ReadCase{"portrait_short_array", as_record<PortraitSession>, array_of(21),
                 "invalid length 21, expected struct PortraitSession with 22 elements"},
        ReadCase{"portrait_grid_too_deep", as_record<PortraitSession>, R"({"date":"d","data":[)" + nested_arrays(257) + "]}",
                 "invalid value: sequence nested more than 256 levels deep, expected at most 256 levels of nesting"},
        // Synthesis.
        ReadCase{"synthesis_no_findings", as_record<SynthesisInput>, R"({"studentName":"A","extractedFindings":[]})", ""},
        ReadCase{"synthesis_findings_null", as_record<SynthesisInput>, R"({"studentName":"A","extractedFindings":null})",
                 "invalid type: null, expected a sequence"},
        ReadCase{"synthesis_findings_missing", as_record<SynthesisInput>, R"({"studentName":"A","phaseStats":[]})",
                 "missing field `extractedFindings`"},
        ReadCase{"synthesis_finding_array", as_record<SynthesisInput>,
                 R"({"studentName":"A","extractedFindings":[["2025-03-04","ABC","BEHAVIORS: ..."]]})", ""},
        ReadCase{"synthesis_finding_without_text", as_record<SynthesisInput>,
                 R"({"studentName":"A","extractedFindings":[{"date":"d","method":"ABC"}]})", "missing field `text`"},
        ReadCase{"synthesis_adapter_text", as_record<SynthesisInput>,
                 R"({"studentName":"A","extractedFindings":[],"adapterActive":"yes"})",
                 "invalid type: string \"yes\", expected a boolean"},
        ReadCase{"synthesis_evidence_twice", as_record<SynthesisInput>,
                 R"({"studentName":"A","extractedFindings":[],"evidenceXml":"","evidenceXml":""})", "duplicate field `evidenceXml`"},
        ReadCase{"synthesis_long_array", as_record<SynthesisInput>, R"(["A",null,[],null,null,null,null,null])",
                 "invalid length 8, expected fewer elements in array"},
        // Session header.
        ReadCase{"config_required_only", as_record<PromptConfig>, kConfig, ""},
        ReadCase{"config_name_first", as_record<PromptConfig>, "{}", "missing field `studentName`"},
        ReadCase{"config_method_alone", as_record<PromptConfig>, R"({"method":"ABC"})", "missing field `studentName`"},
        ReadCase{"config_intervals_whole_float", as_record<PromptConfig>, R"({"studentName":"A","method":"M","totalIntervals":12.0})",
                 "invalid type: floating point `12.0`, expected u32"},
        ReadCase{"config_intervals_past_u32", as_record<PromptConfig>,
                 R"({"studentName":"A","method":"M","totalIntervals":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"config_ten_elements", as_record<PromptConfig>, R"(["A",null,"M",null,null,null,null,null,null,null])",
                 "invalid length 10, expected struct PromptConfig with 11 elements"},
        ReadCase{"config_name_twice", as_record<PromptConfig>, R"({"studentName":"A","studentName":"B","method":"M"})",
                 "duplicate field `studentName`"},
        // Session summary and its constraints.
        ReadCase{"summary_config_only", as_record<SummaryPromptInput>, R"({"config":)" + kConfig + "}", ""},
        ReadCase{"summary_empty", as_record<SummaryPromptInput>, R"({"stats":[]})", "missing field `config`"},
        ReadCase{"summary_constraints_empty_list", as_record<SummaryPromptInput>,
                 summary_with(R"("constraints":{"validated":[],"dropped":[{"claim":"x"}]})"), ""},
        ReadCase{"summary_constraints_empty", as_record<SummaryPromptInput>, summary_with(R"("constraints":{})"),
                 "missing field `validated`"},
        ReadCase{"summary_constraints_empty_array", as_record<SummaryPromptInput>, summary_with(R"("constraints":[])"),
                 "invalid length 0, expected struct ConstraintsInput with 1 element"},
        ReadCase{"summary_constraints_long_array", as_record<SummaryPromptInput>, summary_with(R"("constraints":[[],[]])"),
                 "invalid length 2, expected fewer elements in array"},
        ReadCase{"summary_validated_without_type", as_record<SummaryPromptInput>,
                 summary_with(R"("constraints":{"validated":[{"claim":"c","source":"s"}]})"), "missing field `type`"},
        ReadCase{"summary_shed_level_past_u8", as_record<SummaryPromptInput>, summary_with(R"("shedLevel":256)"),
                 "invalid value: integer `256`, expected u8"},
        ReadCase{"summary_shed_level_negative", as_record<SummaryPromptInput>, summary_with(R"("shedLevel":-1)"),
                 "invalid value: integer `-1`, expected u8"},
        ReadCase{"summary_context_size_fraction", as_record<SummaryPromptInput>, summary_with(R"("contextSize":8192.5)"),
                 "invalid type: floating point `8192.5`, expected u32"},
        ReadCase{"summary_stats_twice", as_record<SummaryPromptInput>, summary_with(R"("stats":[],"stats":null)"),
                 "duplicate field `stats`"},
        ReadCase{"summary_twenty_nulls", as_record<SummaryPromptInput>, array_of(20, kConfig), ""},
        ReadCase{"summary_nineteen_elements", as_record<SummaryPromptInput>, array_of(19, kConfig),
                 "invalid length 19, expected struct SummaryPromptInput with 20 elements"},
        ReadCase{"summary_grid_too_deep", as_record<SummaryPromptInput>, summary_with(R"("data":[)" + nested_arrays(300) + "]"),
                 "invalid value: sequence nested more than 256 levels deep, expected at most 256 levels of nesting"},
        // Claim extraction.
        ReadCase{"claims_config_only", as_record<ClaimExtractionInput>,
                 R"({"config":)" + kConfig + R"(,"data":[[true]],"activityLog":"x","peerEveryN":"x"})", ""},
        ReadCase{"claims_empty", as_record<ClaimExtractionInput>, "{}", "missing field `config`"},
        ReadCase{"claims_duration_text", as_record<ClaimExtractionInput>, R"({"config":)" + kConfig + R"(,"duration":"600"})",
                 "invalid type: string \"600\", expected f64"},
        ReadCase{"claims_notes_twice", as_record<ClaimExtractionInput>,
                 R"({"config":)" + kConfig + R"(,"sessionNotes":"a","sessionNotes":"b"})", "duplicate field `sessionNotes`"},
        ReadCase{"claims_eleven_elements", as_record<ClaimExtractionInput>, array_of(11, kConfig),
                 "invalid length 11, expected struct ClaimExtractionInput with 12 elements"},
        ReadCase{"claims_thirteen_elements", as_record<ClaimExtractionInput>, array_of(13, kConfig),
                 "invalid length 13, expected fewer elements in array"},
        // Cross-session summary.
        ReadCase{"cross_name_only", as_record<CrossSessionSummaryInput>, R"({"studentName":"A","mode":"Intervention"})", ""},
        ReadCase{"cross_empty", as_record<CrossSessionSummaryInput>, "{}", "missing field `studentName`"},
        ReadCase{"cross_count_whole_float", as_record<CrossSessionSummaryInput>, R"({"studentName":"A","sessionCount":3.0})",
                 "invalid type: floating point `3.0`, expected u32"},
        ReadCase{"cross_count_past_u32", as_record<CrossSessionSummaryInput>, R"({"studentName":"A","sessionCount":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"cross_eleven_elements", as_record<CrossSessionSummaryInput>, array_of(11),
                 "invalid length 11, expected struct CrossSessionSummaryInput with 12 elements"},
        ReadCase{"cross_name_null_in_array", as_record<CrossSessionSummaryInput>, array_of(12, "null"),
                 "invalid type: null, expected a string"},
        ReadCase{"cross_name_twice", as_record<CrossSessionSummaryInput>, R"({"studentName":"A","studentName":"A"})",
                 "duplicate field `studentName`"},
        // FBA descriptive and section prompts.
        ReadCase{"descriptive_digest_only", as_record<FbaDescriptivePromptInput>,
                 R"({"digest":)" + kDigest + R"(,"priorContext":null})", ""},
        ReadCase{"descriptive_without_digest", as_record<FbaDescriptivePromptInput>, "{}", "missing field `digest`"},
        ReadCase{"descriptive_digest_alone_in_array", as_record<FbaDescriptivePromptInput>, "[" + kDigest + "]",
                 "invalid length 1, expected struct FbaDescriptivePromptInput with 2 elements"},
        ReadCase{"digest_history_null", as_record<DescriptiveDigest>, digest_with(R"("definitionHistory":null)"),
                 "invalid type: null, expected a sequence"},
        ReadCase{"digest_lacks_behavior_and_settings", as_record<DescriptiveDigest>, R"({"eventCount":1,"sessionCount":1})",
                 "missing field `behavior`"},
        ReadCase{"digest_count_twice", as_record<DescriptiveDigest>, digest_with(R"("eventCount":3.0)"),
                 "duplicate field `eventCount`"},
        ReadCase{"digest_count_whole_float", as_record<DescriptiveDigest>,
                 R"({"behavior":"b","eventCount":3.0,"sessionCount":1,"settings":[]})",
                 "invalid type: floating point `3.0`, expected i64"},
        ReadCase{"digest_count_negative", as_record<DescriptiveDigest>,
                 R"({"behavior":"b","eventCount":-1,"sessionCount":1,"settings":[]})", ""},
        ReadCase{"digest_count_past_i64", as_record<DescriptiveDigest>,
                 R"({"behavior":"b","eventCount":9223372036854775808,"sessionCount":1,"settings":[]})",
                 "invalid value: integer `9223372036854775808`, expected i64"},
        ReadCase{"digest_convergence_function_key", as_record<DescriptiveDigest>, digest_with(R"("convergence":{"function":"x"})"), ""},
        ReadCase{"digest_convergence_empty_array", as_record<DescriptiveDigest>, digest_with(R"("convergence":[])"),
                 "invalid length 0, expected struct Convergence with 3 elements"},
        ReadCase{"digest_three_elements", as_record<DescriptiveDigest>, R"(["b",null,[]])",
                 "invalid length 3, expected struct DescriptiveDigest with 10 elements"},
        ReadCase{"digest_twelve_elements", as_record<DescriptiveDigest>,
                 R"(["b",null,[],1,1,null,[],null,null,null,null,null])", "invalid length 12, expected fewer elements in array"},
        ReadCase{"context_events_object", as_record<QualitativeContext>, R"({"illustrativeEvents":{}})",
                 "invalid type: map, expected a sequence"},
        ReadCase{"context_event_empty", as_record<QualitativeContext>, R"({"illustrativeEvents":[{}],"sessionNotes":null})", ""},
        ReadCase{"context_notes_without_notes", as_record<QualitativeContext>, R"({"sessionNotes":[{"date":"d"}]})",
                 "missing field `notes`"},
        ReadCase{"context_one_element", as_record<QualitativeContext>, "[null]",
                 "invalid length 1, expected struct QualitativeContext with 2 elements"},
        ReadCase{"section_empty_slots", as_record<SectionDigest>, digest_with(R"("slots":{"other":1},"anchorIds":[])"), ""},
        ReadCase{"section_slots_null", as_record<SectionDigest>, digest_with(R"("slots":null,"anchorIds":[])"),
                 "invalid type: null, expected struct Slots"},
        ReadCase{"section_without_slots", as_record<SectionDigest>, digest_with(R"("anchorIds":[])"), "missing field `slots`"},
        ReadCase{"section_without_anchor_ids", as_record<SectionDigest>, digest_with(R"("slots":{})"),
                 "missing field `anchorIds`"},
        ReadCase{"section_slot_text_only", as_record<SectionDigest>,
                 digest_with(R"("slots":{"topChain":{"text":"t"}},"anchorIds":["a"])"), ""},
        ReadCase{"section_slot_as_text", as_record<SectionDigest>, digest_with(R"("slots":{"function":"escape"},"anchorIds":[])"),
                 "invalid type: string \"escape\", expected struct Slot"},
        ReadCase{"section_five_elements", as_record<SectionDigest>, R"(["b",null,[],1,1])",
                 "invalid length 5, expected struct SectionDigest with 11 elements"},
        ReadCase{"section_anchor_twice", as_record<FbaSectionPromptInput>,
                 R"({"digest":)" + digest_with(R"("slots":{"function":{"anchorId":"a","anchorId":"b"}},"anchorIds":[])") + "}",
                 "duplicate field `anchorId`"},
        // FBA hypothesis.
        ReadCase{"hypothesis_required_only", as_record<FbaHypothesisPromptInput>, kHypothesis + "}", ""},
        ReadCase{"hypothesis_lacks_behavior_and_func", as_record<FbaHypothesisPromptInput>,
                 R"({"firstName":"Ada","eventCount":1,"sessionCount":1,"settings":[]})", "missing field `behavior`"},
        ReadCase{"hypothesis_history_null", as_record<FbaHypothesisPromptInput>, hypothesis_with(R"("definitionHistory":null)"),
                 "invalid type: null, expected a sequence"},
        ReadCase{"hypothesis_ties_null", as_record<FbaHypothesisPromptInput>, hypothesis_with(R"("rivalTies":null)"),
                 "invalid type: null, expected a sequence"},
        ReadCase{"hypothesis_count_negative", as_record<FbaHypothesisPromptInput>,
                 R"({"firstName":"A","behavior":"b","eventCount":-1,"sessionCount":1,"settings":[],"primaryFunc":"escape"})", ""},
        ReadCase{"hypothesis_count_whole_float", as_record<FbaHypothesisPromptInput>,
                 R"({"firstName":"A","behavior":"b","eventCount":3.0,"sessionCount":1,"settings":[],"primaryFunc":"escape"})",
                 "invalid type: floating point `3.0`, expected i64"},
        ReadCase{"hypothesis_singular_tie_key", as_record<FbaHypothesisPromptInput>, hypothesis_with(R"("rivalTie":[1])"), ""},
        ReadCase{"hypothesis_empty_rows", as_record<FbaHypothesisPromptInput>,
                 hypothesis_with(R"("eventRows":[{}],"statementEventRows":[[[]],[]],"mixedAlternative":{"proses":[],"count":0})"), ""},
        ReadCase{"hypothesis_tie_number", as_record<FbaHypothesisPromptInput>, hypothesis_with(R"("rivalTies":[true,1])"),
                 "invalid type: integer `1`, expected a boolean"},
        ReadCase{"hypothesis_total_whole_float", as_record<FbaHypothesisPromptInput>,
                 hypothesis_with(R"("statementEventTotals":[-1,2.0])"), "invalid type: floating point `2.0`, expected i64"},
        ReadCase{"hypothesis_mixed_alternatives", as_record<FbaHypothesisPromptInput>,
                 hypothesis_with(R"("statementMixedAlternatives":[null,[["a"],2],{"proses":["b"],"count":1}])"), ""},
        ReadCase{"hypothesis_behavior_twice", as_record<FbaHypothesisPromptInput>, hypothesis_with(R"("behavior":"b")"),
                 "duplicate field `behavior`"},
        ReadCase{"hypothesis_nine_elements", as_record<FbaHypothesisPromptInput>,
                 R"(["Ada",null,"b",null,[],4,2,[],"escape"])", ""},
        ReadCase{"hypothesis_eight_elements", as_record<FbaHypothesisPromptInput>, R"(["Ada",null,"b",null,[],4,2,[]])",
                 "invalid length 8, expected struct FbaHypothesisPromptInput with 31 elements"},
        // The fifth field has a default, so the first field without element
        // or default is the sixth.
        ReadCase{"hypothesis_four_elements", as_record<FbaHypothesisPromptInput>, R"(["Ada",null,"b",null])",
                 "invalid length 5, expected struct FbaHypothesisPromptInput with 31 elements"},
        ReadCase{"hypothesis_five_elements", as_record<FbaHypothesisPromptInput>, R"(["Ada",null,"b",null,[]])",
                 "invalid length 5, expected struct FbaHypothesisPromptInput with 31 elements"},
        ReadCase{"hypothesis_thirty_three_elements", as_record<FbaHypothesisPromptInput>,
                 R"(["Ada",null,"b",null,[],4,2,[],"escape",null,null,[],[],null,null,[],0,null,[],[],[],false,null,null,)"
                 R"([],[],[],[],[],[],[],null,null])",
                 "invalid length 33, expected fewer elements in array"},
        // Checks of generated text and function analyses.
        ReadCase{"claims_input_no_claims", as_record<ValidateClaimsInput>, R"({"claims":[]})", ""},
        ReadCase{"claims_input_empty", as_record<ValidateClaimsInput>, "{}", "missing field `claims`"},
        ReadCase{"claims_input_any_analysis", as_record<ValidateClaimsInput>,
                 R"({"claims":[],"fbaAnalysis":"text","stats":[{"pct":1},2]})", ""},
        ReadCase{"claims_input_ten_elements", as_record<ValidateClaimsInput>, array_of(10, "[]"),
                 "invalid length 10, expected struct ValidateClaimsInput with 11 elements"},
        ReadCase{"claims_input_stats_too_deep", as_record<ValidateClaimsInput>, R"({"claims":[],"stats":[)" + nested_arrays(257) + "]}",
                 "invalid value: sequence nested more than 256 levels deep, expected at most 256 levels of nesting"},
        ReadCase{"prose_empty_text", as_record<ValidateProseInput>, R"({"prose":""})", ""},
        ReadCase{"prose_null", as_record<ValidateProseInput>, R"({"prose":null})", "invalid type: null, expected a string"},
        ReadCase{"prose_eight_elements", as_record<ValidateProseInput>, array_of(8, "\"p\""),
                 "invalid length 8, expected struct ValidateProseInput with 9 elements"},
        ReadCase{"stats_counts", as_record<NarrativeStatsForValidation>,
                 R"({"totalEntries":12,"tagCounts":{"loud":3,"calm":0},"durationRange":[1,2]})", ""},
        ReadCase{"stats_counts_as_list", as_record<NarrativeStatsForValidation>, R"({"tagCounts":[{"tag":"a","count":1}]})",
                 "invalid type: sequence, expected a map"},
        ReadCase{"stats_total_negative", as_record<NarrativeStatsForValidation>, R"({"totalEntries":-1})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"stats_total_fraction", as_record<NarrativeStatsForValidation>, R"({"totalEntries":2.5})",
                 "invalid type: floating point `2.5`, expected u32"},
        ReadCase{"stats_tag_count_past_u32", as_record<NarrativeStatsForValidation>, R"({"tagCounts":{"a":4294967296}})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"stats_one_element", as_record<NarrativeStatsForValidation>, "[3]",
                 "invalid length 1, expected struct NarrativeStatsForValidation with 2 elements"},
        ReadCase{"chain_analysis_empty", as_record<ChainAnalysis>, "{}", ""},
        ReadCase{"chain_analysis_array", as_record<ChainAnalysis>, "[null,[]]", ""},
        ReadCase{"chain_analysis_short_array", as_record<ChainAnalysis>, "[]",
                 "invalid length 0, expected struct ChainAnalysis with 2 elements"},
        ReadCase{"tag_set_short_array", as_record<TagSet>, "[]", "invalid length 0, expected struct TagSet with 1 element"},
        ReadCase{"evidence_input_empty", as_record<EvidenceAnalysisInput>, "{}", "missing field `sessions`"}),
    testing::case_name);

// The table above checks only whether a text reads, not what ends up in the record. This test
// looks at the values, and at the difference between a field that was not given and one given as
// empty. As a plain TEST it does not use the InputRecords fixture, and gtest lists it apart from
// the Cases/InputRecords tests.
TEST(InputRecords, LeaveWhatIsNotGivenApartFromEmpty)
{
    // Nine elements are given for a record of 31. That reads because the ninth, primaryFunc, is
    // the last field without a default; with eight elements the same array is refused. The fields
    // checked below all come after the ninth, so whatever they hold is their default and not
    // something taken from the text.
    auto hypothesis = read_record_text<FbaHypothesisPromptInput>(R"(["Ada",null,"b",null,[],4,2,[],"escape"])");
    // This has to stop the test on failure, since the lines below reach into the record, and a
    // refused read has none. The error is streamed so that a failure shows the reader's message.
    ASSERT_TRUE(hypothesis) << hypothesis.error();
    // A total that is left out comes back as the number 0, so code using the record cannot tell it
    // from a total given as 0. This is unlike total_entries further down, which stays empty.
    EXPECT_EQ(hypothesis->event_total, 0);
    EXPECT_FALSE(hypothesis->sensory_lane);
    // Here the absence stays visible: the field tests as false because it holds nothing, which is
    // different from holding an empty text.
    EXPECT_FALSE(hypothesis->mode);
    // A missing list becomes an empty one. That does not make null a way to write it: the table
    // has "rivalTies":null refused with "expected a sequence". Leaving the member out and giving
    // [] are the two ways to have no ties.
    EXPECT_TRUE(hypothesis->rival_ties.empty());

    // The repeated name here is a key of a map, not a field of a record, and the two are treated
    // differently. A field given twice is refused as a duplicate, while tagCounts takes
    // {"loud":3,"loud":4} and goes on. The text also leaves out totalEntries, which the last check
    // of this block needs.
    auto stats = read_record_text<NarrativeStatsForValidation>(R"({"tagCounts":{"loud":3,"loud":4}})");
    ASSERT_TRUE(stats) << stats.error();
    // tag_counts is itself optional, so its presence is settled before the next line looks inside
    // it.
    ASSERT_TRUE(stats->tag_counts);
    EXPECT_EQ(stats->tag_counts->at("loud"), 4u); // a map keeps the last count, as the tree does
    // No total was given, and the field stays empty instead of turning into 0. A check that
    // compares a claimed total with the record can therefore tell "unknown" from "no entries".
    EXPECT_FALSE(stats->total_entries);

    // This goes through read_record, which takes a parsed tree, while the two reads above start
    // from text. The array gives both elements a ChainAnalysis has, the first as null and the
    // second as an empty list, so one short value covers both sides of the difference. Leaving the
    // elements out would not do: [] is refused with length 0.
    auto chain = read_record<ChainAnalysis>(Json::parse("[null,[]]"));
    ASSERT_TRUE(chain);
    // A null element leaves the field without a value. It is not turned into an empty list.
    EXPECT_FALSE(chain->antecedents);
    // The empty list counts as given, so the field must hold a value. This also guards the next
    // line, which looks at the list itself.
    ASSERT_TRUE(chain->consequences);
    // Present and empty is the state that must not merge with the null above. If the reader mapped
    // both to the same thing, one of these checks on antecedents and consequences would fail.
    EXPECT_TRUE(chain->consequences->empty());
}

// The point is that the command layer passes the reader's messages on unchanged. The tests above
// call the reader directly, so they would not notice a command parameter being read by other rules
// or with other wording.
TEST(InputRecords, AreCommandParameters)
{
    // A command binding arg<SummaryPromptInput>("input") reads through the
    // same reader, so the page gets these texts inside "invalid args".
    auto read = commands::read_json_value<SummaryPromptInput>(Json::parse(summary_with(R"("shedLevel":256)")));
    // The read must fail before its error is looked at; a result that holds a record has no error
    // to compare.
    ASSERT_FALSE(read);
    // This is the text and the message of summary_shed_level_past_u8 in the table, so the two ways
    // of reading are held to the same answer. A u8 ends at 255, which makes 256 the first value
    // refused for its size.
    EXPECT_EQ(read.error(), "invalid value: integer `256`, expected u8");
    // Here the parameter is a list of records and not a record. The first element is a complete
    // Claim with `claim`, `source` and `type`, so it reads, and the refusal can only come from the
    // second, the bare number 1.
    auto list = commands::read_json_value<std::vector<Claim>>(Json::parse(R"([{"claim":"c","source":"s","type":"t"},1])"));
    // One bad element fails the whole list. The good Claim before it is not handed back as a
    // partial result, and the bad one is not skipped.
    ASSERT_FALSE(list);
    // The message is that of the element: it names the record type expected there, and neither the
    // list nor the position 1 of the element is mentioned.
    EXPECT_EQ(list.error(), "invalid type: integer `1`, expected struct Claim");
}

} // namespace
} // namespace corvane::analysis
