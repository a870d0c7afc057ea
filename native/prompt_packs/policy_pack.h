#pragma once
// The prompt pack: the named prompt texts that travel beside a model adapter,
// parsed from JSON, looked up by key and read into the fixed text bundles the
// prompt builders take whole. A pack is data only: its texts are copied into
// prompts and their placeholders filled, nothing in it is ever run.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace corvane::prompts {

inline constexpr std::uint32_t kPromptContractVersion = 7;

struct PolicyPack {
    std::uint32_t pack_version = 0;
    std::string compatible_adapter;
    std::uint32_t contract_version = 0;
    // Ordered by key, byte-wise.
    std::map<std::string, std::string, std::less<>> entries;
};

using PackEntries = std::map<std::string, std::string, std::less<>>;

// "pack parse failed: {}" for anything that is not a well-formed pack, and
// the contract refusal for a well-formed pack of another contract.
std::expected<PolicyPack, std::string> parse_policy_pack(std::string_view json_text);

// The text under exactly this key, or "policy pack is missing required
// entry: {key}".
std::expected<std::string_view, std::string> lookup_pack_entry(const PackEntries& entries, std::string_view key);

// Replaces every `{name}` in the text, left to right without overlap.
std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value);

// The bundles: owned copies of a fixed list of texts, read in their order;
// the first missing key is the whole failure.
template <std::size_t N>
struct PackTexts {
    std::array<std::string, N> texts;
    const std::string& operator[](std::size_t i) const { return texts[i]; }
};

using DigestPackTexts = PackTexts<2>;        // digest.system, digest.sparse_data_instruction
using SummaryPackTexts = PackTexts<12>;      // in kSummaryPackKeys order
using CrossSessionPackTexts = PackTexts<20>; // in kCrossSessionPackKeys order
using HypothesisTexts = PackTexts<12>;       // in kHypothesisPackKeys order
using WebPackTexts = PackEntries;            // the 54 web. keys

extern const std::array<std::string_view, 2> kDigestPackKeys;
extern const std::array<std::string_view, 12> kSummaryPackKeys;
extern const std::array<std::string_view, 20> kCrossSessionPackKeys;
extern const std::array<std::string_view, 12> kHypothesisPackKeys;
extern const std::array<std::string_view, 54> kWebPackKeys;

std::expected<DigestPackTexts, std::string> digest_pack_texts(const PolicyPack& pack);
std::expected<SummaryPackTexts, std::string> summary_pack_texts(const PolicyPack& pack);
std::expected<CrossSessionPackTexts, std::string> cross_session_pack_texts(const PolicyPack& pack);
std::expected<HypothesisTexts, std::string> hypothesis_pack_texts(const PolicyPack& pack);
std::expected<WebPackTexts, std::string> collect_web_prompt_texts(const PolicyPack& pack);

// Indexes into SummaryPackTexts.
namespace summary_text {
inline constexpr std::size_t local_role = 0, rules_footer = 1, validated_claims_preamble = 2,
                             narrative_rules_footer = 3, narrative_validated_claims_preamble = 4,
                             extraction_system = 5, extraction_interval_instruction = 6, extraction_abc_quote_rule = 7,
                             extraction_narrative_instruction = 8, intro = 9, validated_claims_close = 10,
                             sparse_data = 11;
}

} // namespace corvane::prompts
