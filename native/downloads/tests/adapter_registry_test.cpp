// The adapter registry: the compiled-in document, and one row per check of a
// registry built from a document made here.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "downloads/adapter_registry.h"
#include "downloads/adapter_store.h"
#include "downloads/tests/registry_fixture.h"

namespace corvane::downloads {
namespace {

using namespace testing::registry_fixture;

// Goes through text, because the builder takes the registry as a string and parses it itself; an
// edited document therefore passes through the same checks as a real one.
std::expected<AdapterRegistry, std::string> build_from(const Json& document)
{
    return build_adapter_registry(document.dump(), pinned_bases());
}

TEST(AdapterRegistry, TheCompiledInRegistryBuilds)
{
    // This build publishes no adapters: the catalogue is the two base models.
    const AdapterRegistry& registry = adapter_registry();
    EXPECT_TRUE(registry.adapters.empty());
    EXPECT_TRUE(registry.composite_entries.empty());
    EXPECT_TRUE(registry.policy_packs.empty());
    auto catalogue = inference::model_catalogue();
    // ASSERT stops the test here when the size is wrong, so the indexing below cannot run past the
    // end.
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[0].name, "qwen3.5:4b");
    EXPECT_EQ(catalogue[1].name, "qwen3.5:9b");
}

// The order of the document must survive: the second adapter is narrative-v3 and the third
// composite is narrative-v2. The composite is then compared field by field with its base, from
// which it takes the display name, template and sizes.
TEST(AdapterRegistry, BuildsCompositesFromTheirBaseInDocumentOrder)
{
    auto registry = build_from(valid_document());
    ASSERT_TRUE(registry) << registry.error();
    ASSERT_EQ(registry->adapters.size(), 3u);
    ASSERT_EQ(registry->composite_entries.size(), 3u);
    ASSERT_EQ(registry->policy_packs.size(), 3u);
    EXPECT_EQ(registry->adapters[1].name, "corvane-adapter:qwen3.5-4b-narrative-v3");
    const ModelCatalogEntry& entry = registry->composite_entries[2];
    EXPECT_EQ(entry.name, "corvane-tuned:qwen3.5-4b-narrative-v2");
    EXPECT_EQ(entry.adapter, "corvane-adapter:qwen3.5-4b-narrative-v2");
    // Everything of the base but its artifact.
    auto base = pinned_bases()[0];
    EXPECT_EQ(entry.display_name, base.display_name);
    EXPECT_EQ(entry.template_name, base.template_name);
    EXPECT_EQ(entry.size_mb, base.size_mb);
    EXPECT_EQ(entry.context_size, base.context_size);
    // A composite has no artifact of its own. If one of these fields were copied from the base,
    // the entry would be refused by the check that a composite carries no base artifact.
    EXPECT_FALSE(entry.gguf_file || entry.size_bytes || entry.sha256_hash || entry.download_url || entry.mlx_repo);
    // The base is found through the adapter the composite names; an entry without an adapter has
    // none, so the base itself gives nullopt.
    EXPECT_EQ(composite_base_model(entry, registry->adapters), "qwen3.5:4b");
    EXPECT_EQ(composite_base_model(base, registry->adapters), std::nullopt);
}

// Deleting the key must not count as a missing field, unlike serving_contract, whose absence is
// refused in the table below.
TEST(AdapterRegistry, AnAbsentArmIsANullArm)
{
    Json document = valid_document();
    document["adapters"][0].erase("mlx");
    auto registry = build_from(document);
    ASSERT_TRUE(registry) << registry.error();
    EXPECT_FALSE(registry->adapters[0].mlx);
}

// One row of the refusal table: a label for test output, an edit that breaks a valid document, and
// the whole error text expected for it.
struct RegistryRefusal {
    const char* what;
    std::function<void(Json&)> change;
    std::string message;
};

// Each row breaks a valid document in one way and compares the full message. Where a row holds two
// faults, the expected message also fixes which check runs first, so reordering the checks in the
// builder can fail this test even though each check still works.
TEST(AdapterRegistry, RefusesEveryFaultWithItsMessage)
{
    const std::string fba = "corvane-adapter:qwen3.5-4b-fba-v1";
    const std::vector<RegistryRefusal> rows = {
        {"unknown key", [](Json& d) { d["adapters"][0]["notes"] = "x"; },
         "not a registry file: unknown field `notes`, expected one of `name`, `scope`, `base_hf_revision`, `gguf`, "
         "`mlx`, `serving_contract`"},
        {"missing key", [](Json& d) { d["adapters"][0].erase("serving_contract"); },
         "not a registry file: missing field `serving_contract`"},
        {"wrong type", [](Json& d) { d["schema_version"] = "1"; },
         "not a registry file: invalid type: string \"1\", expected u32"},
        {"unknown runtime", [](Json& d) { d["composites"][0]["runtime"] = "onnx"; },
         "not a registry file: unknown variant `onnx`, expected `llama_cpp` or `mlx`"},
        {"bare identity", [](Json& d) { d["adapters"][0]["gguf"]["base_identity"] = "abc"; },
         "not a registry file: invalid type: string \"abc\", expected enum BaseIdentity"},
        {"schema version", [](Json& d) { d["schema_version"] = 2; }, "schema_version 2 (this build reads 1)"},
        {"duplicate adapter", [](Json& d) { d["adapters"][2]["name"] = d["adapters"][1]["name"]; },
         "duplicate adapter name corvane-adapter:qwen3.5-4b-narrative-v3"},
        {"duplicate pack", [](Json& d) { d["policy_packs"][1]["name"] = d["policy_packs"][0]["name"]; },
         "duplicate policy pack name corvane-policy-pack:qwen3.5-4b-fba-v1"},
        {"composite reuses a base name",
         [](Json& d) {
             // The name of a base model, already taken in the catalogue before the composites are
             // added.
             d["composites"][0]["name"] = "qwen3.5:9b";
             // A second fault, in the adapter. The expected message is still the one about the
             // name, so duplicate names are looked for before serving contracts.
             d["adapters"][0]["serving_contract"] = 8; // the name check comes first
         },
         "duplicate model name qwen3.5:9b"},
        {"no arm", [](Json& d) { d["adapters"][0]["gguf"] = nullptr; }, "adapter " + fba + " has no runtime arm"},
        {"unknown base", [](Json& d) { d["adapters"][0]["gguf"]["base_model"] = "qwen9"; },
         "adapter " + fba + ": unknown base model qwen9"},
        {"base hash differs",
         [](Json& d) { d["adapters"][0]["gguf"]["base_identity"]["GgufSha256"] = std::string(64, 'A'); },
         "adapter " + fba + ": base hash mismatch for qwen3.5:4b — adapter was built against a different base artifact"},
        {"mlx identity on an unpinned base",
         [](Json& d) { d["adapters"][0]["gguf"]["base_identity"] = {{"MlxRevision", "r1"}}; },
         "adapter " + fba + ": base qwen3.5:4b pins no mlx_revision"},
        {"serving contract", [](Json& d) { d["adapters"][0]["serving_contract"] = 8; },
         "adapter " + fba + " declares serving_contract 8, this build serves 9"},
        {"arm version 0", [](Json& d) { d["adapters"][0]["gguf"]["artifact_version"] = 0; },
         "adapter " + fba + ": artifact_version must be >= 1 (it is the rollback pin)"},
        {"composite of an unknown adapter", [](Json& d) { d["composites"][0]["adapter"] = "corvane-adapter:x"; },
         "composite corvane-tuned:qwen3.5-4b-fba-v1: unknown adapter corvane-adapter:x"},
        {"composite without its arm", [](Json& d) { d["composites"][0]["runtime"] = "mlx"; },
         "composite corvane-tuned:qwen3.5-4b-fba-v1: adapter " + fba + " has no Mlx arm"},
        {"composite prefix", [](Json& d) { d["composites"][0]["name"] = "tuned:fba"; },
         "composite tuned:fba must use a corvane-tuned* name (prefix drives UI grouping)"},
        {"arm without composite", [](Json& d) { d["composites"].erase(0); },
         "adapter " + fba + ": 0 LlamaCpp composites (exactly one required)"},
        {"arm with two composites",
         [](Json& d) {
             Json twin = d["composites"][0];
             // The copy needs a name of its own, or the duplicate name check would refuse it
             // before the composites are counted.
             twin["name"] = "corvane-tuned:qwen3.5-4b-fba-v1-twin";
             d["composites"].push_back(twin);
         },
         "adapter " + fba + ": 2 LlamaCpp composites (exactly one required)"},
        {"adapter without pack", [](Json& d) { d["policy_packs"].erase(0); },
         "adapter " + fba + ": 0 policy packs name it as compatible_adapter (exactly one required)"},
        {"pack counted after every composite count",
         [](Json& d) {
             // The first adapter loses its pack and the third loses its composite. The message
             // names the third, so composites are counted for all adapters before packs are
             // counted for the first.
             d["policy_packs"].erase(0);
             d["composites"].erase(2);
         },
         "adapter corvane-adapter:qwen3.5-4b-narrative-v2: 0 LlamaCpp composites (exactly one required)"},
        {"pack of an unregistered adapter",
         [](Json& d) { d["policy_packs"].push_back(pack("other", "o-policy.pack")); },
         "policy pack corvane-policy-pack:other: compatible_adapter corvane-adapter:other is not registered"},
        {"pack URL ending in /", [](Json& d) { d["policy_packs"][0]["url"] = "https://models.test/a/"; },
         "policy pack corvane-policy-pack:qwen3.5-4b-fba-v1 has a malformed .pack URL"},
        {"pack URL with a further suffix", [](Json& d) { d["policy_packs"][0]["url"] = "https://m.test/p.pack.gz"; },
         "policy pack corvane-policy-pack:qwen3.5-4b-fba-v1 has a malformed .pack URL"},
        {"pack version 0", [](Json& d) { d["policy_packs"][0]["artifact_version"] = 0; },
         "policy pack corvane-policy-pack:qwen3.5-4b-fba-v1: artifact_version must be >= 1 (it is the rollback pin)"},
        {"two generations at one version", [](Json& d) { d["adapters"][2]["gguf"]["artifact_version"] = 3; },
         "scope narrative on base qwen3.5:4b registers two generations at one artifact_version"},
        {"three generations",
         [](Json& d) {
             // The third generation comes with its own composite and pack and has version 1. The
             // counts of one each therefore hold, and the limit of two generations is what refuses
             // the document.
             d["adapters"].push_back(
                 adapter("qwen3.5-4b-narrative-v1", "narrative", arm("qwen3.5:4b", kSmallSha, "n1-av1-adapter.gguf", 1)));
             d["composites"].push_back(composite("qwen3.5-4b-narrative-v1"));
             d["policy_packs"].push_back(pack("qwen3.5-4b-narrative-v1", "n1-av1-policy.pack"));
         },
         "scope narrative on base qwen3.5:4b registers 3 generations (max 2: N + N-1)"},
    };
    for (const auto& row : rows) {
        // A fresh document for each row, so one edit cannot carry over into the next.
        Json document = valid_document();
        row.change(document);
        auto registry = build_from(document);
        ASSERT_FALSE(registry) << row.what;
        EXPECT_EQ(registry.error(), row.message) << row.what;
    }
}

// Faults that exist only in the text. A parsed document cannot hold a repeated key or trailing
// characters, so both are added to the string after dump.
TEST(AdapterRegistry, RefusesWhatTheJsonParserWouldLetThrough)
{
    std::string text = valid_document().dump();
    auto trailing = build_adapter_registry(text + " x", pinned_bases());
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().starts_with("not a registry file: ")) << trailing.error();

    // A key given twice: the parser would keep the last value silently.
    std::string twice = text;
    // Puts a second scope key just before the first one found, in the same object. The comma at
    // the end of the inserted text keeps the JSON well formed, so the repetition is the only
    // fault.
    twice.insert(twice.find("\"scope\""), "\"scope\":\"fba\",");
    auto repeated = build_adapter_registry(twice, pinned_bases());
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error(), "not a registry file: duplicate field `scope`");
}

// Composites are built on plain models, so a base list in which an entry already names an adapter
// is refused, even though the document itself is valid.
TEST(AdapterRegistry, TheBaseListMustHoldNoComposite)
{
    auto bases = pinned_bases();
    bases[1].adapter = "corvane-adapter:x";
    auto registry = build_adapter_registry(valid_document().dump(), bases);
    ASSERT_FALSE(registry);
    EXPECT_EQ(registry.error(), "base list holds composite qwen3.5:9b");
}

// Calls the two validators directly, with entries and catalogues that the builder would not
// produce. The steps share one catalogue whose first entry is the base qwen3.5:4b, so a change
// made to it lasts until it is undone, and the order of the steps matters.
TEST(AdapterRegistry, ChecksACompositeAgainstItsBase)
{
    auto registry = build_from(valid_document());
    ASSERT_TRUE(registry) << registry.error();
    std::vector<ModelCatalogEntry> catalogue = pinned_bases();
    catalogue.insert(catalogue.end(), registry->composite_entries.begin(), registry->composite_entries.end());

    // A plain entry passes without anything else being looked at.
    EXPECT_TRUE(validate_composite_entry(catalogue[0], {}, {}));

    // A copy, taken anew from the registry before each edit, so that one fault at a time reaches
    // the validator.
    ModelCatalogEntry entry = registry->composite_entries[0];
    entry.template_name = "llama3";
    EXPECT_EQ(validate_composite_entry(entry, registry->adapters, catalogue).error(),
              "composite corvane-tuned:qwen3.5-4b-fba-v1: template llama3 differs from base qwen3.5:4b template chatml");
    entry = registry->composite_entries[0];
    entry.gguf_file = "x.gguf";
    EXPECT_EQ(validate_composite_entry(entry, registry->adapters, catalogue).error(),
              "composite corvane-tuned:qwen3.5-4b-fba-v1 must carry no base artifact (gguf_file/mlx_repo/download_url)");
    entry = registry->composite_entries[0];
    // From here the entry stays valid and the base is changed instead.
    catalogue[0].adapter = "corvane-adapter:y";
    EXPECT_EQ(validate_composite_entry(entry, registry->adapters, catalogue).error(),
              "composite corvane-tuned:qwen3.5-4b-fba-v1: base qwen3.5:4b must not itself be composite");
    // Undone before the runtime is changed, or the message about a composite base could hide the
    // one about runtimes.
    catalogue[0].adapter.reset();
    // One change to the base must be noticed by both validators: the composite's runtime no longer
    // matches, and neither does the one the adapter's arm expects.
    catalogue[0].runtime = ModelRuntime::Mlx;
    EXPECT_EQ(validate_composite_entry(entry, registry->adapters, catalogue).error(),
              "composite corvane-tuned:qwen3.5-4b-fba-v1: runtime LlamaCpp differs from base qwen3.5:4b runtime Mlx");
    EXPECT_EQ(validate_adapter_arm(registry->adapters[0], catalogue).error(),
              "adapter corvane-adapter:qwen3.5-4b-fba-v1: runtime mismatch — arm expects LlamaCpp but base qwen3.5:4b is Mlx");
    catalogue[0].runtime = ModelRuntime::LlamaCpp;
    // The arm is pinned to the hash of its base file, so a base without a hash cannot be compared
    // and must be refused, not let through. The hash stays unset for the rest of the test.
    catalogue[0].sha256_hash.reset();
    EXPECT_EQ(validate_adapter_arm(registry->adapters[0], catalogue).error(),
              "adapter corvane-adapter:qwen3.5-4b-fba-v1: base qwen3.5:4b pins no sha256_hash");

    // An arm pinned to a base revision needs that very revision.
    AdapterDef by_revision = registry->adapters[0];
    // The arm now identifies its base by revision, so the missing hash no longer matters: the last
    // check passes without it. The edit is made on a copy, and the registry's adapter is
    // unchanged.
    by_revision.gguf->base_identity = {BaseIdentity::Kind::MlxRevision, "rev-1"};
    catalogue[0].mlx_revision = "rev-2";
    EXPECT_EQ(validate_adapter_arm(by_revision, catalogue).error(),
              "adapter corvane-adapter:qwen3.5-4b-fba-v1: revision mismatch for qwen3.5:4b — adapter was built against "
              "a different base revision");
    // Differs from "rev-1" in one capital letter, which is enough for a refusal.
    catalogue[0].mlx_revision = "Rev-1";
    EXPECT_FALSE(validate_adapter_arm(by_revision, catalogue)) << "revisions are compared byte for byte";
    catalogue[0].mlx_revision = "rev-1";
    EXPECT_TRUE(validate_adapter_arm(by_revision, catalogue));
}

// The file name is what follows the last '/', or the whole text when there is none, and it must
// end in .pack. Capitals are accepted in the ending and kept in the result.
TEST(AdapterRegistry, PackFileNames)
{
    const std::pair<const char*, const char*> accepted[] = {
        {"https://m.test/a/x-av2-policy.pack", "x-av2-policy.pack"},
        {"https://m.test/a/X-POLICY.PACK", "X-POLICY.PACK"}, // keeps its capitals
        {"https://m.test/a/.pack", ".pack"},
        {"p.pack", "p.pack"},
    };
    for (auto [url, name] : accepted) {
        // Only the name and the URL matter here; the remaining fields are fillers.
        auto file = pack_file_name(PolicyPackDef{"corvane-policy-pack:p", url, "", 0, 1, ""});
        ASSERT_TRUE(file) << url;
        EXPECT_EQ(*file, name);
    }
    // In order: nothing after the last slash, no dot before "pack", a further suffix after .pack,
    // and an ending one letter short.
    for (const char* url : {"https://m.test/a/", "https://m.test/pack", "https://m.test/p.pack.sig", "https://m.test/a.pac"}) {
        auto file = pack_file_name(PolicyPackDef{"corvane-policy-pack:p", url, "", 0, 1, ""});
        ASSERT_FALSE(file) << url;
        // The message gives the pack's name and not the URL, so it is the same for all four.
        EXPECT_EQ(file.error(), "policy pack corvane-policy-pack:p has a malformed .pack URL");
    }
}

// Registry names contain ':', and the folder name has '-' in its place. Each colon is replaced,
// not just the first, so "a:b:c" becomes "a-b-c"; a name without one is unchanged.
TEST(AdapterStore, NamesEntryFoldersAfterTheirRegistryName)
{
    EXPECT_EQ(entry_folder_name("corvane-policy-pack:qwen3.5-9b-narrative-v2"),
              "corvane-policy-pack-qwen3.5-9b-narrative-v2");
    EXPECT_EQ(entry_folder_name("a:b:c"), "a-b-c");
    EXPECT_EQ(entry_folder_name("plain"), "plain");
}

} // namespace
} // namespace corvane::downloads
