// The prompt packs the program carries: the registry compiled into this build
// pins each carried pack by the digest and size of its file in
// native/registry/packs, the carried bytes are those files, and with a model
// file in place and no server, a serving request of every AI task the
// product begins is served by the base model with its carried pack, whose
// texts also reach the pack store. A carried pack that fails its pins is
// refused with a sentence that says so; a stored pack of a deployment's
// registry is served before the carried one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "app/tests/fresh_home.h"
#include "downloads/tests/model_file.h"
#include "downloads/tests/registry_fixture.h"
#include "inference/carried_packs.h"
#include "inference/serving_requests.h"
#include "prompt_packs/pack_store.h"
#include "prompts/tests/test_pack.h"

namespace corvane::inference {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Taken from the source tree through a compile-time path, so the tests compare the build with the
// files as they lie in the repository.
const fs::path kPacks = fs::path(CORVANE_SOURCE_DIR) / "native" / "registry" / "packs";

// Every task the product begins a serving request for.
const char* const kTasks[] = {"digest",          "cross_session_summary", "cross_session_intervention",
                              "summary_narrative", "claim_extraction",    "hypothesis",
                              "editor_improve",  "editor_shorten",       "event_atom",
                              "session_paragraph"};

// Binary mode keeps line endings as they are; translated ones would change both the digest and the
// size. A file that cannot be opened gives an empty string and no error, so a caller that must
// tell the two apart checks for emptiness.
std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Two zero-padded lower-case digits per byte, so a byte of 10 becomes "0a" and the 32 bytes make
// 64 characters, the form the registry's sha256 pins have.
std::string sha256_of(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

TEST(CarriedPacks, EachBuiltInModelCarriesItsPinnedPackWhichServesEveryTask)
{
    const auto& registry = downloads::adapter_registry();
    const auto bases = builtin_models();
    // Equal counts, together with the lookup for each base below, rule out both a base without a
    // pack and a pack left over.
    ASSERT_EQ(registry.carried_packs.size(), bases.size());
    for (const auto& base : bases) {
        SCOPED_TRACE(base.name);
        const auto* carried = carried_pack_of(registry, base.name);
        ASSERT_NE(carried, nullptr);
        // The pin is the file's in the repository, and the carried bytes are that file.
        const std::string source = file_bytes(kPacks / carried->file);
        // Stops here when the file could not be read, before the comparisons below report a wrong
        // digest instead of a missing file.
        ASSERT_FALSE(source.empty()) << carried->file;
        EXPECT_EQ(carried->sha256, sha256_of(source));
        EXPECT_EQ(carried->bytes, source.size());
        // The two checks above tie the pins to the repository's file; this one ties the bytes
        // compiled into the program to it, which a stale build would fail.
        EXPECT_EQ(carried->content, source);
        auto pack = open_carried_pack(*carried);
        ASSERT_TRUE(pack) << pack.error();
        // The first star opens the expected, the second the pointer to the pack. EXPECT rather
        // than ASSERT lets one run name every task with a missing entry.
        for (const char* task : kTasks) EXPECT_TRUE(check_pack_for_task(task, **pack)) << task;
    }
}

// The program's own registry and bases, in a fresh home with the small model's file.
struct ShippedServing : ::testing::Test {
    // Declared first, so it is set up before the members below and torn down after them.
    corvane::testing::FreshHome home;
    ServingRequests serving;
    prompts::PackStore store;

    void SetUp() override
    {
        // Only the registry is set; base_models keeps its default, the built-in models.
        serving.catalogue.registry = downloads::adapter_registry();
        auto models = ensure_models_dir();
        ASSERT_TRUE(models) << models.error();
        // Only the 4b model gets a file. The 9b model has to stay absent, since a test below
        // expects it to be refused as not downloaded.
        corvane::testing::write_model_stand_in(*models / "Qwen_Qwen3.5-4B-Q4_K_M.gguf");
    }
};

TEST_F(ShippedServing, EveryTaskIsServedByTheBaseWithItsCarriedPack)
{
    const auto* carried = carried_pack_of(serving.catalogue.registry, "qwen3.5:4b");
    ASSERT_NE(carried, nullptr);
    EXPECT_TRUE(prompt_pack_requires_serving_request(serving)) << "carried packs need no serving request";
    // Ten requests are begun here and none is ended, which stays under kServingRequestLimit (64).
    for (const char* task : kTasks) {
        SCOPED_TRACE(task);
        auto begun = begin_serving_request(serving, task, "qwen3.5:4b", &store);
        ASSERT_TRUE(begun) << begun.error().dump();
        EXPECT_EQ((*begun)["model"], "qwen3.5:4b");
        // The base is served without an adapter, so both provenance fields are null. The 9 is
        // written out instead of using kServingContract, so changing the constant fails here until
        // the test is changed too.
        EXPECT_EQ((*begun)["identity"], (Json{{"adapter_name", nullptr}, {"artifact_version", nullptr}, {"serving_contract", 9}}));
        // The id in the reply is the key the request is registered under; the pack is held by the
        // registered request, so it is checked there.
        auto request = lookup_serving_request(serving, (*begun)["id"].get<std::string>());
        ASSERT_TRUE(request);
        ASSERT_TRUE((*request)->pack);
        EXPECT_EQ((*request)->pack->compatible_adapter, carried->compatible_adapter);
    }
    // The model's first use put its pack into the store as well.
    auto web = store.web.take();
    ASSERT_TRUE(web);
    EXPECT_EQ(web->size(), prompts::kWebPackKeys.size());
    ASSERT_TRUE(store.summary.take() && store.digest.take() && store.cross_session.take() && store.hypothesis.take());
    // A model whose file is not there is still refused as before.
    EXPECT_EQ(begin_serving_request(serving, "digest", "qwen3.5:9b").error(), Json("Model not downloaded: qwen3.5:9b"));
}

TEST_F(ShippedServing, ACarriedPackThatFailsItsPinsIsRefusedInWords)
{
    // Static, because a local would be destroyed at the end of the test body, before the fixture's
    // `serving`, whose registry is built from these bytes.
    static const std::string tampered = [] {
        std::string bytes = file_bytes(kPacks / "corvane-qwen3.5-4b-fba-v1-policy.pack");
        // Overwrites one character in place, so the size still matches its pin and the digest is
        // what fails. The pack has to contain "cross." for the index to be in range.
        bytes[bytes.find("cross.")] = 'X';
        return bytes;
    }();
    // Both files are supplied because building a registry refuses a pack whose file is not among
    // those given; only the 4b one is opened below.
    const downloads::CarriedFile files[] = {{"corvane-qwen3.5-4b-fba-v1-policy.pack", tampered},
                                            {"corvane-qwen3.5-9b-fba-v1-policy.pack", tampered}};
    const Json document = Json::parse(file_bytes(fs::path(CORVANE_SOURCE_DIR) / "native" / "registry" / "adapter_registry.json"));
    auto registry = downloads::build_adapter_registry(document.dump(), builtin_models(), files);
    // Building succeeds with the altered bytes: the digest is compared when a pack is opened for
    // use, not here.
    ASSERT_TRUE(registry) << registry.error();
    serving.catalogue.registry = std::move(*registry);
    const std::string refusal =
        "The AI prompt pack built into Corvane failed its check (Integrity check failed for "
        "corvane-qwen3.5-4b-fba-v1-policy.pack: expected SHA-256 " +
        serving.catalogue.registry.carried_packs[0].sha256 + ", got " + sha256_of(tampered) +
        "). Reinstall Corvane to repair it.";
    // The same sentence comes back by both routes, as a JSON text from beginning a request and as
    // a plain string from installing the pack.
    EXPECT_EQ(begin_serving_request(serving, "summary_narrative", "qwen3.5:4b", &store).error(), Json(refusal));
    EXPECT_EQ(install_carried_pack(store, serving.catalogue).error(), refusal);
    // Neither refused call may leave any web texts behind in the store.
    EXPECT_FALSE(store.web.take());
}

TEST(CarriedPacks, TheRegistryRefusesACarriedPackItCannotServe)
{
    // Well formed but not the digest of "{}". The first case still builds with it, as only the
    // pin's form is checked at this stage.
    const std::string good_sha(64, 'a');
    const downloads::CarriedFile files[] = {{"small.pack", "{}"}};
    // Makes an entry that is valid with good arguments, so each refused case differs from it in
    // one respect. The 2 is the length of "{}".
    auto carried = [&](std::string name, std::string base, std::string file, std::string sha, unsigned version = 1) {
        return Json{{"name", name}, {"base_model", base}, {"file", file}, {"sha256", sha}, {"bytes", 2},
                    {"artifact_version", version}, {"compatible_adapter", "corvane-adapter:x"}};
    };
    struct Case {
        const char* what;
        Json packs;
        const char* error; // none: builds
    };
    const Case cases[] = {
        {"one per base", Json::array({carried("p:a", "qwen3.5:4b", "small.pack", good_sha)}), nullptr},
        {"unknown base", Json::array({carried("p:a", "qwen9", "small.pack", good_sha)}),
         "carried pack p:a: unknown base model qwen9"},
        {"two for one base",
         Json::array({carried("p:a", "qwen3.5:4b", "small.pack", good_sha), carried("p:b", "qwen3.5:4b", "small.pack", good_sha)}),
         "carried pack p:b: base qwen3.5:4b already carries p:a"},
        {"a file the build does not carry", Json::array({carried("p:a", "qwen3.5:4b", "other.pack", good_sha)}),
         "carried pack p:a: this build carries no file other.pack"},
        {"a digest in capitals", Json::array({carried("p:a", "qwen3.5:4b", "small.pack", std::string(64, 'A'))}),
         "carried pack p:a: sha256 must be 64 lower-case hexadecimal characters"},
        {"no rollback pin", Json::array({carried("p:a", "qwen3.5:4b", "small.pack", good_sha, 0)}),
         "carried pack p:a: artifact_version must be >= 1 (it is the rollback pin)"},
        {"a key it does not define", Json::array({[&] {
             Json pack = carried("p:a", "qwen3.5:4b", "small.pack", good_sha);
             pack["url"] = "https://m.test/x.pack";
             return pack;
         }()}),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json document = {{"schema_version", 1}, {"adapters", Json::array()}, {"composites", Json::array()},
                         {"policy_packs", Json::array()}, {"carried_packs", c.packs}};
        auto registry = downloads::build_adapter_registry(document.dump(), builtin_models(), files);
        // This case also has a null error, so it must be handled before the branch for cases that
        // build. It is found by its `what` text, which has to stay the same in both places. Only
        // the start of the message is compared.
        if (std::string_view(c.what) == "a key it does not define") {
            ASSERT_FALSE(registry);
            EXPECT_TRUE(registry.error().starts_with("not a registry file: unknown field `url`")) << registry.error();
            continue;
        }
        if (!c.error) {
            ASSERT_TRUE(registry) << registry.error();
            EXPECT_EQ(registry->carried_packs[0].content, "{}");
            continue;
        }
        // Must stop the test when a registry was built, since error() may not be called on an
        // expected that holds a value.
        ASSERT_FALSE(registry);
        EXPECT_EQ(registry.error(), c.error);
    }
}

TEST(CarriedPacks, AStoredPackOfTheDeploymentIsServedBeforeTheCarriedOne)
{
    namespace fixture = corvane::testing::registry_fixture;
    corvane::testing::FreshHome home;
    const std::string carried_bytes = file_bytes(kPacks / "corvane-qwen3.5-4b-fba-v1-policy.pack");
    static std::string kept;
    // Assigned apart from the declaration, since a static's initialiser runs only once and a
    // repeated run would keep the earlier bytes.
    kept = carried_bytes;
    const downloads::CarriedFile files[] = {{"corvane-qwen3.5-4b-fba-v1-policy.pack", kept}};
    Json document = fixture::valid_document();
    document["carried_packs"] = Json::array({{{"name", "corvane-policy-pack:qwen3.5-4b-fba-v1"},
                                               {"base_model", "qwen3.5:4b"},
                                               {"file", "corvane-qwen3.5-4b-fba-v1-policy.pack"},
                                               {"sha256", sha256_of(carried_bytes)},
                                               {"bytes", carried_bytes.size()},
                                               {"artifact_version", 1},
                                               {"compatible_adapter", "corvane-adapter:qwen3.5-4b-fba-v1"}}});
    auto registry = downloads::build_adapter_registry(document.dump(), fixture::pinned_bases(), files);
    ASSERT_TRUE(registry) << registry.error();
    ServingRequests serving;
    // The same bases the registry was built against, so that its entries and the catalogue agree.
    serving.catalogue.base_models = fixture::pinned_bases();
    serving.catalogue.registry = std::move(*registry);
    auto models = ensure_models_dir();
    ASSERT_TRUE(models);
    corvane::testing::write_model_stand_in(*models / "Qwen_Qwen3.5-4B-Q4_K_M.gguf");

    // Begins a new request on each call, so the choice of pack is made afresh. A refusal or a
    // missing pack becomes text, which the comparison then shows instead of crashing on a null
    // pointer.
    auto served_pack = [&](const char* task) -> std::string {
        auto begun = begin_serving_request(serving, task, "qwen3.5:4b");
        if (!begun) return "refused " + begun.error().dump();
        auto request = lookup_serving_request(serving, (*begun)["id"].get<std::string>());
        return (*request)->pack ? (*request)->pack->entries.at("digest.system") : "none";
    };
    // Nothing fetched: the carried pack serves the base.
    const std::string carried_text = prompts::parse_policy_pack(carried_bytes)->entries.at("digest.system");
    EXPECT_EQ(served_pack("digest"), carried_text);
    // A fetched pack of the registry is stored: it serves instead.
    Json stored = prompts::testing::full_pack_json("corvane-adapter:qwen3.5-4b-fba-v1");
    // A text of its own, so the result tells which of the two packs was served.
    stored["entries"]["digest.system"] = "fetched digest system";
    const fs::path path = *models / "adapters" / "corvane-policy-pack-qwen3.5-4b-fba-v1" / "fba-av2-policy.pack";
    fs::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next request looks for it.
    std::ofstream(path) << stored.dump();
    // The registry and `serving` are unchanged since the first call; the file on disk alone
    // changes the outcome.
    EXPECT_EQ(served_pack("digest"), "fetched digest system");
}

} // namespace
} // namespace corvane::inference
