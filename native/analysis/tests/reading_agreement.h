#pragma once
// One arbitrary text read as every command input record, from the text and
// from the tree the JSON library parses it into: the two must agree on
// whether the text is JSON and on every record's outcome (a text that
// repeats a name is read from the text only). A claim list that reads is
// written and read back unchanged. Used by the randomized test and by the
// libFuzzer harness (fuzz/), which runs it under the sanitizers.
#include <optional>
#include <string>
#include <string_view>

#include "analysis/fba_inputs.h"
#include "analysis/json_tape.h"
#include "analysis/prompt_inputs.h"
#include "analysis/reader.h"
#include "analysis/tests/read_cases.h"
#include "analysis/validation_inputs.h"
#include "commands/json_writer.h"

namespace corvane::analysis::testing {

template <AnalysisRecord R>
std::optional<std::string> record_disagreement(std::string_view text, const Json* tree)
{
    const Outcome from_text = outcome_of(read_record_text<R>(text));
    if (tree == nullptr) return std::nullopt;
    const Outcome from_tree = outcome_of(read_record<R>(*tree));
    if (from_text.read == from_tree.read && from_text.error == from_tree.error) return std::nullopt;
    return std::string(Schema<R>::name) + ": from the text \"" + from_text.error + "\", from the tree \"" +
           from_tree.error + "\"";
}

inline std::optional<std::string> claims_round_trip(std::string_view text)
{
    auto claims = read_list_text<Claim>(text);
    if (!claims) return std::nullopt;
    commands::JsonWriter out;
    out.begin_array();
    for (const Claim& claim : *claims) write_record(out, claim);
    out.end_array();
    const std::string written = std::move(out).finish().take();
    auto again = read_list_text<Claim>(written);
    if (!again) return "written claims do not read back: " + again.error();
    commands::JsonWriter out_again;
    out_again.begin_array();
    for (const Claim& claim : *again) write_record(out_again, claim);
    out_again.end_array();
    if (std::move(out_again).finish().take() != written) return "claims change when written twice";
    return std::nullopt;
}

inline std::optional<std::string> reading_disagreement(std::string_view text)
{
    // The library skips a byte-order mark before the value and ends a text
    // at its first NUL byte; the tape takes neither. The rest is compared.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
        if (JsonTape::parse(text)) return std::string("the tape takes a byte-order mark or a NUL byte");
        while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        text = text.substr(0, text.find('\0'));
    }
    bool repeated = false;
    const Json tree = parse_as_argument(text, repeated);
    const bool tape_reads = JsonTape::parse(text).has_value();
    if (tape_reads != !tree.is_discarded())
        return std::string("the tape ") + (tape_reads ? "takes" : "refuses") + " a text the library " +
               (tape_reads ? "refuses" : "takes");
    const Json* compared = tape_reads && !tree.is_discarded() && !repeated ? &tree : nullptr;
    std::optional<std::string> problem;
    auto check = [&]<AnalysisRecord R>() {
        if (!problem) problem = record_disagreement<R>(text, compared);
    };
    check.template operator()<SessionDigestInput>();
    check.template operator()<ExtractionInput>();
    check.template operator()<SynthesisInput>();
    check.template operator()<SummaryPromptInput>();
    check.template operator()<ClaimExtractionInput>();
    check.template operator()<CrossSessionSummaryInput>();
    check.template operator()<FbaDescriptivePromptInput>();
    check.template operator()<FbaSectionPromptInput>();
    check.template operator()<FbaHypothesisPromptInput>();
    check.template operator()<ValidateClaimsInput>();
    check.template operator()<ValidateProseInput>();
    check.template operator()<ChainAnalysis>();
    check.template operator()<TagSet>();
    check.template operator()<EvidenceAnalysisInput>();
    if (!problem) problem = claims_round_trip(text);
    return problem;
}

} // namespace corvane::analysis::testing
