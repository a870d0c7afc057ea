/*
 * Turns the JSON text of a prompt pack into a PolicyPack and copies its entries into the bundles
 * that prompt builders read. Parsing runs in three stages: JsonTape flattens the text into nodes,
 * read_pack walks those nodes by index, and the contract version is compared last. The bundle
 * functions then look up a fixed key list in the pack's entries and stop at the first key that is
 * absent. Failures travel back as message text in std::expected, and a half-filled pack or bundle
 * is dropped on the way.
 */
#include "prompt_packs/policy_pack.h"

#include <optional>

#include <fmt/format.h>

#include "analysis/json_tape.h"
#include "analysis/reader_impl.h"

namespace corvane::prompts {

using analysis::JsonTape;
namespace rd = analysis::detail;

// The position of a key here is the index of its text in DigestPackTexts, so digest.system is read
// as [0].
const std::array<std::string_view, 2> kDigestPackKeys = {"digest.system", "digest.sparse_data_instruction"};

// Order matters: read_bundle stores key i at texts[i], and the summary_text constants in the
// header index by the same numbers. For example extraction.system stands sixth and is
// summary_text::extraction_system = 5. Swapping two lines still compiles but hands builders the
// wrong text.
const std::array<std::string_view, 12> kSummaryPackKeys = {
    "summary.local_role",
    "summary.rules_footer",
    "summary.validated_claims_preamble",
    "summary.narrative_rules_footer",
    "summary.narrative_validated_claims_preamble",
    "extraction.system",
    "extraction.interval_instruction",
    "extraction.abc_quote_rule",
    "extraction.narrative_instruction",
    "summary.intro",
    "summary.validated_claims_close",
    "summary.sparse_data",
};

// Must stay in step with the Text enum in cross_session_prompt.cpp, which repeats this order by
// position: cross.intro is at 16 here and intro is 16 there. A new key needs the array size, the
// PackTexts size and that enum changed together.
const std::array<std::string_view, 20> kCrossSessionPackKeys = {
    "cross.rules_core",
    "cross.rules_footer_descriptive_suffix",
    "cross.rules_footer_intervention_suffix",
    "cross.role_descriptive_abc",
    "cross.role_descriptive_interval",
    "cross.role_descriptive_mixed",
    "cross.role_intervention",
    "cross.example_descriptive_abc",
    "cross.example_descriptive_interval",
    "cross.example_descriptive_mixed",
    "cross.example_intervention",
    "cross.intervention_scaffolding",
    "cross.template_descriptive_abc",
    "cross.template_descriptive_interval",
    "cross.template_descriptive_mixed",
    "cross.template_intervention",
    "cross.intro",
    "cross.data_volume_note_few",
    "cross.data_volume_note_some",
    "cross.baseline_narrative_framing",
};

// Read by position like the other fixed bundles, so a key inserted in the middle shifts the index
// of every text after it.
const std::array<std::string_view, 12> kHypothesisPackKeys = {
    "hypothesis.system",
    "hypothesis.sentence_2_sensory",
    "hypothesis.sentence_3_in_setting",
    "hypothesis.sentence_3_plain",
    "hypothesis.sentence_4",
    "hypothesis.write_context_split",
    "hypothesis.write_competing",
    "hypothesis.write_single",
    "hypothesis.rival_tie_instruction",
    "hypothesis.condition_clause_verbatim",
    "hypothesis.exact_wording_verbatim",
    "hypothesis.exact_wording_verbatim_sentence4",
};

// These texts are kept in a map under their own keys, so the order only decides which absent key
// is reported first. The size still counts: removing a key without lowering it leaves an empty key
// at the end, which would then be looked up as a required entry.
const std::array<std::string_view, 54> kWebPackKeys = {
    "web.editor.rewrite_system",
    "web.editor.improve_instruction",
    "web.editor.shorten_instruction",
    "web.editor.rewrite_guardrail",
    "web.editor.prior_context_label",
    "web.editor.transition_system",
    "web.editor.transition_instruction",
    "web.editor.transition_preceding_label",
    "web.editor.transition_following_label",
    "web.editor.continue_system",
    "web.editor.continue_instruction",
    "web.editor.session_context_label",
    "web.editor.unknown_session_context",
    "web.editor.evidence_header",
    "web.editor.synthesize_system",
    "web.editor.synthesize_instruction",
    "web.editor.neutralize_system",
    "web.editor.neutralize_block",
    "web.editor.weave_system",
    "web.editor.weave_body",
    "web.tagform.antecedent",
    "web.tagform.consequence",
    "web.payoff.attention_generic",
    "web.payoff.attention_adult",
    "web.payoff.attention_peer",
    "web.payoff.attention_both",
    "web.payoff.escape_task",
    "web.payoff.escape_demand",
    "web.payoff.escape_peers",
    "web.payoff.escape_adult",
    "web.payoff.escape_generic",
    "web.payoff.tangible",
    "web.payoff.automatic",
    "web.hyp.insufficient",
    "web.hyp.s2_typical",
    "web.hyp.s2_mixed",
    "web.hyp.s4_nontie",
    "web.hyp.s4_tie",
    "web.hyp.no_social",
    "web.compose.abc_expand_system",
    "web.compose.extract_system",
    "web.compose.extract_rules",
    "web.compose.compose_system",
    "web.compose.facts_header",
    "web.compose.compose_rules",
    "web.compose.fallback_lead_pattern",
    "web.compose.fallback_lead_bare",
    "web.compose.fallback_example",
    "web.compose.fallback_consequence",
    "web.compose.fallback_nonoccurrence",
    "web.writeup_v7.event_atom_system",
    "web.writeup_v7.session_paragraph_system",
    "web.dictation.cleanup_system",
    "web.dictation.context_header",
};

namespace {

constexpr std::string_view kPackStruct = "struct PolicyPack";
// The index of a name is the field number read_field switches on, and also the element order when
// the pack is written as an array.
constexpr std::array<std::string_view, 4> kPackKeys = {"pack_version", "compatible_adapter", "contract_version",
                                                        "entries"};

// Reads one tape node as a 32-bit unsigned number. Anything but an integer node is a type error;
// an integer that does not fit is a value error.
std::expected<std::uint32_t, std::string> read_u32(const JsonTape& tape, std::uint32_t at)
{
    const auto& node = tape.node(at);
    if (node.type != JsonTape::Type::Integer) return std::unexpected(rd::type_error(rd::describe_tape_value(tape, at), "u32"));
    // A flagged integer is refused unless its data is zero, so a flagged zero still reads as 0.
    if (node.flag && node.data != 0) return std::unexpected(rd::value_error(rd::describe_tape_value(tape, at), "u32"));
    // 4294967295 is the largest value let through. Without this check the cast below would wrap,
    // turning 4294967296 into 0.
    if (node.data > 0xFFFFFFFFull) return std::unexpected(rd::value_error(rd::describe_tape_value(tape, at), "u32"));
    return static_cast<std::uint32_t>(node.data);
}

// Returns an owned copy, so the text does not depend on the tape once parsing ends. The expected
// argument only words the type error.
std::expected<std::string, std::string> read_text(const JsonTape& tape, std::uint32_t at, std::string_view expected)
{
    if (tape.node(at).type != JsonTape::Type::String)
        return std::unexpected(rd::type_error(rd::describe_tape_value(tape, at), expected));
    return std::string(tape.string(at));
}

// An object of string to string; a later duplicate key replaces the earlier.
std::expected<PackEntries, std::string> read_pack_entries(const JsonTape& tape, std::uint32_t at)
{
    const auto& node = tape.node(at);
    if (node.type != JsonTape::Type::Object) return std::unexpected(rd::type_error(rd::describe_tape_value(tape, at), "a map"));
    PackEntries entries;
    // The members follow the object node as key, value, key, value. The key is read at i and its
    // value at i + 1, and node.data is the number of members, not of nodes.
    std::uint32_t i = at + 1;
    for (std::uint64_t m = 0; m < node.data; ++m) {
        const std::string_view key = tape.string(i);
        const std::uint32_t value = i + 1;
        auto text = read_text(tape, value, "a string");
        // One value that is not a string fails the whole pack, even if no bundle asks for that
        // key.
        if (!text) return std::unexpected(text.error());
        entries.insert_or_assign(std::string(key), std::move(*text));
        // Steps past the whole value to the next key.
        i = tape.next(value);
    }
    return entries;
}

// Reads the value at a node into the pack field numbered by kPackKeys. The result is the error
// text, so nullopt means success, the reverse of the std::expected readers it calls.
std::optional<std::string> read_field(const JsonTape& tape, std::uint32_t at, std::size_t which, PolicyPack& pack)
{
    switch (which) {
    case 0: {
        auto v = read_u32(tape, at);
        if (!v) return v.error();
        pack.pack_version = *v;
        return std::nullopt;
    }
    case 1: {
        auto v = read_text(tape, at, "a string");
        if (!v) return v.error();
        pack.compatible_adapter = std::move(*v);
        return std::nullopt;
    }
    case 2: {
        auto v = read_u32(tape, at);
        if (!v) return v.error();
        pack.contract_version = *v;
        return std::nullopt;
    }
    // Field 3, the entries. A fifth name in kPackKeys would also land here, so it needs a case of
    // its own.
    default: {
        auto v = read_pack_entries(tape, at);
        if (!v) return v.error();
        pack.entries = std::move(*v);
        return std::nullopt;
    }
    }
}

// Accepts the pack in two shapes: an object with the four named fields in any order, or an array
// holding the same four values in kPackKeys order. Any other root is a type error.
std::expected<PolicyPack, std::string> read_pack(const JsonTape& tape)
{
    const auto& root = tape.node(0);
    PolicyPack pack;
    if (root.type == JsonTape::Type::Object) {
        std::array<bool, 4> seen{};
        std::uint32_t i = 1;
        for (std::uint64_t m = 0; m < root.data; ++m) {
            const std::string_view key = tape.string(i);
            const std::uint32_t value = i + 1;
            // A key that matches none of the four names is ignored and its value skipped below. A
            // repeated field is an error, unlike a repeated key inside entries.
            for (std::size_t k = 0; k < kPackKeys.size(); ++k) {
                if (key != kPackKeys[k]) continue;
                if (seen[k]) return std::unexpected(rd::duplicate_field(key));
                seen[k] = true;
                if (auto error = read_field(tape, value, k, pack)) return std::unexpected(*error);
            }
            i = tape.next(value);
        }
        // Checked in kPackKeys order, so an empty object is reported as lacking pack_version.
        for (std::size_t k = 0; k < kPackKeys.size(); ++k)
            if (!seen[k]) return std::unexpected(rd::missing_field(kPackKeys[k]));
        return pack;
    }
    if (root.type == JsonTape::Type::Array) {
        // An array that is too long is refused before anything is read. One that is too short
        // fails only when the absent element is reached: with two elements, both are read first
        // and the length error comes at k = 2, so a bad first element is reported ahead of the
        // length.
        if (root.data > kPackKeys.size()) return std::unexpected(rd::length_error(root.data, "fewer elements in array"));
        std::uint32_t i = 1;
        for (std::size_t k = 0; k < kPackKeys.size(); ++k) {
            if (k >= root.data) return std::unexpected(rd::length_error(k, rd::length_expectation("PolicyPack", 4)));
            if (auto error = read_field(tape, i, k, pack)) return std::unexpected(*error);
            i = tape.next(i);
        }
        return pack;
    }
    return std::unexpected(rd::type_error(rd::describe_tape_value(tape, 0), kPackStruct));
}

// Fills a fixed bundle from the entries, where N comes from the key array. Each text is copied
// because the lookup returns a view into the pack, and the bundle has to outlive it.
template <class Bundle, std::size_t N>
std::expected<Bundle, std::string> read_bundle(const PolicyPack& pack, const std::array<std::string_view, N>& keys)
{
    Bundle bundle;
    for (std::size_t i = 0; i < N; ++i) {
        auto text = lookup_pack_entry(pack.entries, keys[i]);
        if (!text) return std::unexpected(std::move(text.error()));
        bundle.texts[i] = std::string(*text);
    }
    return bundle;
}

} // namespace

namespace {

// "line L column C" of a byte offset, both from 1, the column in characters.
std::string place_of(std::string_view text, std::size_t offset)
{
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a
            // two-byte letter moves the column by one.
            ++column;
        }
    }
    return fmt::format("line {} column {}", line, column);
}

} // namespace

// The contract is checked after the structure, so a malformed pack is reported as a parse failure
// whatever version it states. Bundle keys are not looked up here; an absent one shows only when a
// bundle is read.
std::expected<PolicyPack, std::string> parse_policy_pack(std::string_view json_text)
{
    std::size_t failed_at = 0;
    auto tape = JsonTape::parse(json_text, failed_at);
    if (!tape)
        return std::unexpected(fmt::format("pack parse failed: {} at {}", tape.error(), place_of(json_text, failed_at)));
    auto pack = read_pack(*tape);
    if (!pack) return std::unexpected(fmt::format("pack parse failed: {}", pack.error()));
    // The versions must be equal, so both older and newer contracts are refused.
    if (pack->contract_version != kPromptContractVersion)
        return std::unexpected(fmt::format("policy pack contract_version {} is not supported (this build implements {})",
                                           pack->contract_version, kPromptContractVersion));
    return pack;
}

// The view points into the map, so it holds only while that entry exists unchanged. An entry with
// empty text counts as present. The map's std::less<> lets find take the view without building a
// string.
std::expected<std::string_view, std::string> lookup_pack_entry(const PackEntries& entries, std::string_view key)
{
    auto it = entries.find(key);
    if (it == entries.end()) return std::unexpected(fmt::format("policy pack is missing required entry: {}", key));
    return std::string_view(it->second);
}

std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value)
{
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (true) {
        // An empty placeholder would match at every position without moving forward and the loop
        // would not end, so it is treated as not found and the text comes back unchanged.
        const std::size_t at = placeholder.empty() ? std::string_view::npos : text.find(placeholder, from);
        if (at == std::string_view::npos) break;
        out.append(text, from, at - from);
        out.append(value);
        // The search goes on after the placeholder in the source text, so an inserted value is not
        // searched again. Filling "{a}{b}" for "{a}" with "{a}x" gives "{a}x{b}" and ends.
        from = at + placeholder.size();
    }
    // Copies what follows the last match, which is the whole text when there was none and nothing
    // when the match ended it.
    out.append(text, from);
    return out;
}

std::expected<DigestPackTexts, std::string> digest_pack_texts(const PolicyPack& pack)
{
    return read_bundle<DigestPackTexts>(pack, kDigestPackKeys);
}

std::expected<SummaryPackTexts, std::string> summary_pack_texts(const PolicyPack& pack)
{
    return read_bundle<SummaryPackTexts>(pack, kSummaryPackKeys);
}

std::expected<CrossSessionPackTexts, std::string> cross_session_pack_texts(const PolicyPack& pack)
{
    return read_bundle<CrossSessionPackTexts>(pack, kCrossSessionPackKeys);
}

std::expected<HypothesisTexts, std::string> hypothesis_pack_texts(const PolicyPack& pack)
{
    return read_bundle<HypothesisTexts>(pack, kHypothesisPackKeys);
}

// Copies just the listed keys; other entries of the pack are left out of the map.
std::expected<WebPackTexts, std::string> collect_web_prompt_texts(const PolicyPack& pack)
{
    WebPackTexts texts;
    for (auto key : kWebPackKeys) {
        auto text = lookup_pack_entry(pack.entries, key);
        if (!text) return std::unexpected(std::move(text.error()));
        texts.emplace(std::string(key), std::string(*text));
    }
    return texts;
}

} // namespace corvane::prompts
