#pragma once
// A prompt pack written here for the tests: all 100 keys, each text a short
// marker naming its key (with the placeholders its builder fills), so a
// prompt shows exactly which text went where.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "prompt_packs/policy_pack.h"

namespace corvane::prompts::testing {

// "[key]" plus the placeholders the key's text carries.
inline std::string marker_text(std::string_view key)
{
    std::string text = "[" + std::string(key) + "]";
    if (key == "hypothesis.sentence_3_in_setting" || key == "hypothesis.sentence_3_plain" ||
        key == "hypothesis.write_single")
        text += " {first} {beh}";
    else if (key == "hypothesis.write_context_split") text += " {count} {first} {beh}";
    else if (key == "hypothesis.write_competing") text += " {first} {beh} {total}";
    else if (key == "hypothesis.rival_tie_instruction") text += " {payoff} {primary}";
    return text;
}

inline nlohmann::json full_pack_json(std::string adapter = "corvane-narrative-v7")
{
    nlohmann::json entries = nlohmann::json::object();
    auto add = [&](const auto& keys) {
        for (auto key : keys) entries[std::string(key)] = marker_text(key);
    };
    add(kDigestPackKeys);
    add(kSummaryPackKeys);
    add(kCrossSessionPackKeys);
    add(kHypothesisPackKeys);
    add(kWebPackKeys);
    return nlohmann::json{{"pack_version", 3}, {"compatible_adapter", adapter}, {"contract_version", 7}, {"entries", entries}};
}

inline PolicyPack full_pack()
{
    auto pack = parse_policy_pack(full_pack_json().dump());
    if (!pack) throw std::runtime_error(pack.error());
    return *pack;
}

} // namespace corvane::prompts::testing
