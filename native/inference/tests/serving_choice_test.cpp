// What a serving request serves when the adapter registry lists adapters and
// packs: a registry built here on the 4B base, with the adapter and pack
// files each case stores in a fresh models folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/tests/fresh_home.h"
#include "app/tests/log_capture.h"
#include "downloads/tests/model_file.h"
#include "downloads/tests/registry_fixture.h"
#include "inference/serving_requests.h"
#include "prompts/tests/test_pack.h"

namespace corvane::inference {
namespace {

namespace fs = std::filesystem;
namespace fixture = corvane::testing::registry_fixture;
using Json = nlohmann::json;

// The four adapter suffixes. The stored folders, the "corvane-adapter:", "corvane-tuned:" and
// "corvane-policy-pack:" names and the marker texts inside the packs are all built from them, so a
// changed suffix has to match the registry document too.
const std::string kN3 = "qwen3.5-4b-narrative-v3";
const std::string kN2 = "qwen3.5-4b-narrative-v2";
const std::string kFba = "qwen3.5-4b-fba-v1";
const std::string kUnified = "qwen3.5-4b-unified-v1";

// The fixture's registry with the older narrative generation listed first
// (so that order is by version, not by listing) and a unified adapter.
Json serving_document()
{
    // The swap comes before the unified adapter is appended and relies on the fixture keeping the
    // two narrative adapters at positions 1 and 2. The unified adapter needs an entry in all three
    // lists: adapter, composite and pack.
    Json doc = fixture::valid_document();
    std::swap(doc["adapters"][1], doc["adapters"][2]);
    doc["adapters"].push_back(
        fixture::adapter(kUnified, "unified", fixture::arm("qwen3.5:4b", fixture::kSmallSha, "u1-av1-adapter.gguf", 1)));
    doc["composites"].push_back(fixture::composite(kUnified));
    doc["policy_packs"].push_back(fixture::pack(kUnified, "u1-av1-policy.pack", 1));
    return doc;
}

// These names must equal the file names in the registry document. A suffix other than the first
// three falls through to the unified file, the one serving_document() adds itself.
std::string adapter_file(const std::string& suffix)
{
    if (suffix == kN3) return "n3-av3-adapter.gguf";
    if (suffix == kN2) return "n2-av2-adapter.gguf";
    if (suffix == kFba) return "fba-av1-adapter.gguf";
    return "u1-av1-adapter.gguf";
}

// Pack versions run apart from adapter versions: narrative-v3 has adapter version 3 but pack
// version 1, while narrative-v2 has 2 and 2. So v3 wins when adapters are ranked and comes after
// v2 when packs are ranked for the base model.
std::string pack_file(const std::string& suffix)
{
    if (suffix == kN3) return "n3-av1-policy.pack";
    if (suffix == kN2) return "n2-av2-policy.pack";
    if (suffix == kFba) return "fba-av2-policy.pack";
    return "u1-av1-policy.pack";
}

void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // caller goes on. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
}

void store_adapter(const fs::path& models, const std::string& suffix)
{
    write_file(models / "adapters" / ("corvane-tuned-" + suffix) / (adapter_file(suffix) + ".cvenc"), "adapter");
}

// Passed to store_pack() in place of an entry name to ask for a file that is not JSON.
const std::string kUnparsable = "(unparsable)";

// The adapter's pack with every entry, less `missing` when given (or a file
// that is no pack at all).
void store_pack(const fs::path& models, const std::string& suffix, const std::string& missing = "")
{
    const fs::path path = models / "adapters" / ("corvane-policy-pack-" + suffix) / pack_file(suffix);
    // Tested before the pack is built, because further down the marker would be taken for an entry
    // name to erase.
    if (missing == kUnparsable) return write_file(path, "not a pack");
    Json pack = prompts::testing::full_pack_json("corvane-adapter:" + suffix);
    // Each text names its own pack and key, for example "[qwen3.5-4b-fba-v1 digest.system]", so a
    // test can tell from one entry which pack was chosen.
    for (auto& [key, text] : pack["entries"].items()) text = "[" + suffix + " " + key + "]";
    if (!missing.empty()) pack["entries"].erase(missing);
    write_file(path, pack.dump());
}

// Gives each test its own home, a registry built from serving_document() and the base model's
// file, but no adapter or pack. `home` is declared first, so it is built before the other members
// and destroyed after them.
struct ServingChoiceTest : ::testing::Test {
    corvane::testing::FreshHome home;
    ServingRequests serving;
    fs::path models;

    void SetUp() override
    {
        // The registry is built from JSON text against the pinned bases, and the same bases go
        // into the catalogue. A failed assertion leaves SetUp at once, so the moves and
        // dereferences below see only values that exist.
        auto registry = downloads::build_adapter_registry(serving_document().dump(), fixture::pinned_bases());
        ASSERT_TRUE(registry) << registry.error();
        serving.catalogue.base_models = fixture::pinned_bases();
        serving.catalogue.registry = std::move(*registry);
        auto dir = ensure_models_dir();
        ASSERT_TRUE(dir) << dir.error();
        models = *dir;
        // The base model's file is present in every case, so a refusal comes from the adapters and
        // packs and not from a missing base. The model path checked later is this file.
        corvane::testing::write_model_stand_in(models / "Qwen_Qwen3.5-4B-Q4_K_M.gguf", "base");
    }
};

TEST_F(ServingChoiceTest, ServesTheBestUsableAdapterOrTheBaseWithAPack)
{
    // What lies on disk before the request. Adapters and packs are listed apart so that a case can
    // store one without the other.
    struct Stored {
        std::vector<std::string> adapters;
        std::vector<std::pair<std::string, std::string>> packs; // adapter suffix, entry left out ("" none)
    };
    struct Case {
        const char* name;
        std::string task;
        std::string model;
        Stored stored;
        // Served: the model, the identity and the adapter whose pack came
        // along; an empty model means the "ai_generation_unavailable" object.
        std::string served;
        Json identity;
        std::string pack_of;
        // Beginnings of the expected warnings, without the log prefix. An empty list is a claim of
        // its own: no "[serving]" line may appear.
        std::vector<std::string> logged;
    };
    // Expected when the base model answers: no adapter name or version, even though a pack made
    // for some adapter comes along.
    const Json base_identity = {{"adapter_name", nullptr}, {"artifact_version", nullptr}, {"serving_contract", 9}};
    auto identity = [](const std::string& suffix, int version) {
        return Json{{"adapter_name", "corvane-adapter:" + suffix}, {"artifact_version", version}, {"serving_contract", 9}};
    };
    const std::string n3_tuned = "corvane-tuned:" + kN3;
    const std::string n2_tuned = "corvane-tuned:" + kN2;
    // In "every candidate failing", v3 has an adapter but no pack and drops out silently, while v2
    // has a pack without summary.intro and is logged. The usable unified adapter is not tried, so
    // the request is refused. Refused cases give a null identity, which is never compared.
    const std::vector<Case> cases = {
        {"scoped adapter with its pack", "summary_narrative", "qwen3.5:4b", {{kN3}, {{kN3, ""}}}, n3_tuned,
         identity(kN3, 3), kN3, {}},
        {"higher artifact version first", "summary_narrative", "qwen3.5:4b", {{kN2, kN3}, {{kN2, ""}, {kN3, ""}}},
         n3_tuned, identity(kN3, 3), kN3, {}},
        {"adapter file missing: next candidate, nothing logged", "summary_narrative", "qwen3.5:4b",
         {{kN2}, {{kN2, ""}, {kN3, ""}}}, n2_tuned, identity(kN2, 2), kN2, {}},
        {"pack not downloaded: next candidate, nothing logged", "summary_narrative", "qwen3.5:4b",
         {{kN2, kN3}, {{kN2, ""}}}, n2_tuned, identity(kN2, 2), kN2, {}},
        {"incomplete pack: logged, next candidate", "summary_narrative", "qwen3.5:4b",
         {{kN2, kN3}, {{kN2, ""}, {kN3, "summary.local_role"}}}, n2_tuned, identity(kN2, 2), kN2,
         {"[serving] corvane-adapter:" + kN3 + " not usable for summary_narrative: policy pack is missing required entry: "
          "summary.local_role"}},
        // The unified adapter is no fallback while the scope has adapters,
        // and neither is the base.
        {"every candidate failing", "summary_narrative", "qwen3.5:4b",
         {{kN2, kN3, kUnified}, {{kN2, "summary.intro"}, {kUnified, ""}, {kFba, ""}}}, "", nullptr, "",
         {"[serving] corvane-adapter:" + kN2 + " not usable for summary_narrative: policy pack is missing required entry: summary.intro"}},
        {"unified adapter where the scope has none", "editor_improve", "qwen3.5:4b", {{kUnified}, {{kUnified, ""}}},
         "corvane-tuned:" + kUnified, identity(kUnified, 1), kUnified, {}},
        // Packs by version (fba 2, narrative-v2 2, unified 1, narrative-v3 1),
        // equal versions in registry order.
        {"base model with the first complete pack", "digest", "qwen3.5:4b",
         {{}, {{kFba, "digest.system"}, {kN2, ""}, {kUnified, ""}}}, "qwen3.5:4b", base_identity, kN2,
         {"[serving] pack corvane-policy-pack:" + kFba + " unusable: policy pack is missing required entry: digest.system"}},
        {"base model: a pack that does not parse is logged", "digest", "qwen3.5:4b",
         {{}, {{kN2, kUnparsable}, {kN3, ""}}}, "qwen3.5:4b", base_identity, kN3,
         {"[serving] pack corvane-policy-pack:" + kN2 +
          " could not be read: The AI prompt pack was unreadable and has been removed; retry to re-download (pack "
          "parse failed: "}},
        {"base model without any usable pack", "digest", "qwen3.5:4b", {{kFba, kN2}, {}}, "", nullptr, "", {}},
        {"a selected composite serves its base for an unscoped task", "digest", "corvane-tuned:" + kFba,
         {{kFba}, {{kFba, ""}}}, "qwen3.5:4b", base_identity, kFba, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Clears the files of the previous case, which could otherwise serve this one. The base
        // model lies beside this folder and stays. The error code overload keeps a failed removal
        // from throwing.
        fs::remove_all(models / "adapters", ignored);
        for (const auto& suffix : c.stored.adapters) store_adapter(models, suffix);
        for (const auto& [suffix, missing] : c.stored.packs) store_pack(models, suffix, missing);
        // A new capture for each case, started after the files are stored, so that only lines
        // written from here on are seen.
        corvane::testing::LogCapture log;
        // Drops the request an earlier case registered; without this the check that a refusal
        // leaves `requests` empty would fail after any served case.
        clear_serving_requests(serving);

        auto begun = begin_serving_request(serving, c.task, c.model);
        // Taken before the request is looked up and resolved, so the lines belong to the choice
        // alone.
        const std::string lines = log.text();
        // Searched as a substring, which lets the case with the unparsable pack stop at "parse
        // failed: " and leave the parser's own wording open.
        for (const auto& line : c.logged)
            EXPECT_NE(lines.find("[corvane_lib::serving_request][WARN] " + line), std::string::npos)
                << line << "\n" << lines;
        // Compares two truths: no "[serving]" line was written exactly when none was expected.
        // This catches a warning for files that are merely not downloaded.
        EXPECT_EQ(lines.find("[serving]") == std::string::npos, c.logged.empty()) << lines;
        // A refusal is compared as exact text, then the loop moves on, since there is no reply to
        // read below.
        if (c.served.empty()) {
            ASSERT_FALSE(begun) << begun->dump();
            EXPECT_EQ(begun.error().dump(),
                      R"({"code":"ai_generation_unavailable","message":"AI is not ready to generate yet."})");
            EXPECT_TRUE(serving.requests.empty()) << "a refusal registers nothing";
            continue;
        }
        ASSERT_TRUE(begun) << begun.error().dump();
        // The reply is also checked as text because the order of its members matters here: id,
        // model, template and think_suppression, then sampling and identity. Comparing everything
        // before "sampling" leaves no room for an extra member.
        const std::string text = serving_reply_text(*begun).text();
        EXPECT_EQ(text.substr(0, text.find("\"sampling\"")),
                  "{\"id\":" + (*begun)["id"].dump() + ",\"model\":\"" + c.served +
                      "\",\"template\":\"chatml\",\"think_suppression\":\"empty_think_prefill\",");
        EXPECT_NE(text.find("\"sampling\":{\"temperature\":0.7,\"top_p\":0.8,\"repeat_penalty\":1.08,\"num_predict\":2000,"
                            "\"num_ctx\":4096},\"identity\":" + c.identity.dump() + "}"),
                  std::string::npos)
            << text;
        // The same values read by key, independent of how the reply is written out.
        EXPECT_EQ((*begun)["model"], c.served);
        EXPECT_EQ((*begun)["template"], "chatml");
        EXPECT_EQ((*begun)["think_suppression"], "empty_think_prefill");
        EXPECT_EQ((*begun)["identity"], c.identity);

        // The id in the reply must lead back to the registered request, which holds the pack. For
        // the selected fba composite on "digest" that is the fba pack, although the reply names
        // the base model.
        auto request = lookup_serving_request(serving, (*begun)["id"].get<std::string>());
        ASSERT_TRUE(request) << request.error();
        ASSERT_TRUE((*request)->pack);
        EXPECT_EQ((*request)->pack->compatible_adapter, "corvane-adapter:" + c.pack_of);
        EXPECT_EQ((*request)->pack->entries.at("web.hyp.s4_tie"), "[" + c.pack_of + " web.hyp.s4_tie]");

        // A generation inside the request runs what it chose and reports it.
        auto run = resolve_serving_request_for_generation(serving, (*begun)["id"].get<std::string>(), c.served);
        ASSERT_TRUE(run) << run.error();
        // The path is the base file in adapter cases as well: an adapter is given next to its base
        // through adapter_path, which must be set exactly when the identity names an adapter.
        EXPECT_EQ(run->first.model_path, (models / "Qwen_Qwen3.5-4B-Q4_K_M.gguf").string());
        EXPECT_EQ(run->first.adapter_path.has_value(), c.identity["adapter_name"].is_string());
        ASSERT_TRUE(run->second);
        EXPECT_EQ(contract_json(*run->second), c.identity);
    }
}

// No adapter or pack is stored at the start, so the demand for a request comes from what the
// registry lists and not from what has been downloaded.
TEST_F(ServingChoiceTest, WithoutARequestTheRegistryRequiresOne)
{
    EXPECT_EQ(resolve_serving_request_for_generation(serving, std::nullopt, "qwen3.5:4b").error(),
              "A serving request is required before AI generation");
    EXPECT_EQ(serving_request_for_task(serving, std::nullopt, "summary_narrative").error(),
              "A serving request is required for this released task");
    // The editor scope has no adapter of its own, but the unified one serves it.
    EXPECT_EQ(serving_request_for_task(serving, std::nullopt, "editor_shorten").error(),
              "A serving request is required for this released task");
    // No adapter is scoped to "digest", so the call succeeds with an empty result: no error, but
    // no request either.
    auto unscoped = serving_request_for_task(serving, std::nullopt, "digest");
    ASSERT_TRUE(unscoped) << unscoped.error();
    EXPECT_FALSE(*unscoped);
    EXPECT_EQ(prompt_pack_requires_serving_request(serving).error(),
              "A serving request is required to resolve a released prompt pack");

    // The front end's own texts come from the best stored pack that holds
    // every web entry.
    EXPECT_EQ(registry_web_prompt_texts(serving).error(), "AI is not ready to generate yet.");
    // The fba pack has version 2 and narrative-v3 version 1, so the fba pack is tried first. Its
    // one missing web entry rules it out with a warning, and the complete v3 pack answers.
    store_pack(models, kFba, "web.dictation.context_header");
    store_pack(models, kN3);
    corvane::testing::LogCapture log;
    auto texts = registry_web_prompt_texts(serving);
    ASSERT_TRUE(texts) << texts.error();
    ASSERT_TRUE(*texts);
    EXPECT_EQ((*texts)->size(), 54u);
    EXPECT_EQ((*texts)->at("web.hyp.s4_tie"), "[" + kN3 + " web.hyp.s4_tie]");
    EXPECT_NE(log.text().find("[serving] pack corvane-policy-pack:" + kFba +
                              " unusable: policy pack is missing required entry: web.dictation.context_header"),
              std::string::npos)
        << log.text();

    // With an empty registry nothing is required and the pack store answers.
    serving.catalogue.registry = {};
    EXPECT_TRUE(prompt_pack_requires_serving_request(serving));
    auto from_store = registry_web_prompt_texts(serving);
    ASSERT_TRUE(from_store) << from_store.error();
    EXPECT_FALSE(*from_store);
    auto plain = resolve_serving_request_for_generation(serving, std::nullopt, "qwen3.5:4b");
    ASSERT_TRUE(plain) << plain.error();
    // The generation resolves without a request, and so without a contract to report.
    EXPECT_FALSE(plain->second);
}

} // namespace
} // namespace corvane::inference
