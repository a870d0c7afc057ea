#pragma once
// Adapter registry documents made for tests: three adapters on the 4B base
// (one fba, two narrative generations), their composites and packs, against
// base models pinned as a published build pins them.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "downloads/adapter_registry.h"

namespace corvane::testing::registry_fixture {

using downloads::ModelCatalogEntry;

using Json = nlohmann::json;

inline const std::string kSmallSha(64, 'a');
inline const std::string kLargeSha(64, 'b');

// The built-in base models, pinned as a published build pins them.
inline std::vector<ModelCatalogEntry> pinned_bases()
{
    auto bases = inference::builtin_models();
    bases[0].sha256_hash = kSmallSha;
    bases[1].sha256_hash = kLargeSha;
    return bases;
}

inline Json arm(const std::string& base, const std::string& sha, const std::string& file, unsigned version)
{
    return {{"base_model", base},
            {"base_identity", {{"GgufSha256", sha}}},
            {"artifact", {{"url", "https://models.test/adapters/" + file}, {"sha256", std::string(64, 'c')}, {"bytes", 84954503}}},
            {"artifact_version", version}};
}

inline Json adapter(const std::string& suffix, const std::string& scope, Json gguf)
{
    return {{"name", "corvane-adapter:" + suffix},
            {"scope", scope},
            {"base_hf_revision", std::string(40, 'd')},
            {"gguf", std::move(gguf)},
            {"mlx", nullptr},
            {"serving_contract", 9}};
}

inline Json composite(const std::string& suffix, const std::string& runtime = "llama_cpp")
{
    return {{"name", "corvane-tuned:" + suffix}, {"adapter", "corvane-adapter:" + suffix}, {"runtime", runtime}};
}

inline Json pack(const std::string& suffix, const std::string& file, unsigned version = 2)
{
    return {{"name", "corvane-policy-pack:" + suffix},
            {"url", "https://models.test/adapters/" + file},
            {"sha256", std::string(64, 'e')},
            {"bytes", 61264},
            {"artifact_version", version},
            {"compatible_adapter", "corvane-adapter:" + suffix}};
}

// Three adapters: fba on the 4B base, and two narrative generations on it.
inline Json valid_document()
{
    return {{"schema_version", 1},
            {"adapters",
             {adapter("qwen3.5-4b-fba-v1", "fba", arm("qwen3.5:4b", kSmallSha, "fba-av1-adapter.gguf", 1)),
              adapter("qwen3.5-4b-narrative-v3", "narrative", arm("qwen3.5:4b", kSmallSha, "n3-av3-adapter.gguf", 3)),
              adapter("qwen3.5-4b-narrative-v2", "narrative", arm("qwen3.5:4b", kSmallSha, "n2-av2-adapter.gguf", 2))}},
            {"composites",
             {composite("qwen3.5-4b-fba-v1"), composite("qwen3.5-4b-narrative-v3"), composite("qwen3.5-4b-narrative-v2")}},
            {"policy_packs",
             {pack("qwen3.5-4b-fba-v1", "fba-av2-policy.pack"), pack("qwen3.5-4b-narrative-v3", "n3-av1-policy.pack", 1),
              pack("qwen3.5-4b-narrative-v2", "n2-av2-policy.pack")}}};
}

} // namespace corvane::testing::registry_fixture
