// Where models live and how a model name becomes what the engine is given:
// the built-in rows, resolution and its failure texts, the forced llama.cpp
// switch, adapter files and composites over a registry made here.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/tests/fresh_home.h"
#include "config/deployment.h"
#include "downloads/adapter_registry.h"
#include "downloads/model_catalogue.h"
#include "downloads/tests/model_file.h"
#include "downloads/tests/registry_fixture.h"

namespace corvane::inference {
namespace {

namespace fs = std::filesystem;

class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        // Copied into a string at once, because the pointer from getenv may no longer hold the old
        // value after the setenv or unsetenv below.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        // A variable that was unset before is removed again rather than left as an empty string,
        // which programs can tell apart.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the string literals passed
    // here do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ModelCatalogue, TheBuiltInRowsComeInOrder)
{
    // The size check has to be fatal: the loop below indexes want[] by the row number, and a third
    // row would read past its end.
    const auto rows = model_catalogue();
    ASSERT_EQ(rows.size(), 2u);
    struct Row {
        const char* name;
        const char* display_name;
        const char* gguf_file;
        std::uint64_t size_bytes;
        // Decimal megabytes, rounded down: 3013027808 bytes give 3013 and 6169341984 give 6169.
        std::uint64_t size_mb;
        std::uint32_t context_size;
    } want[] = {
        {"qwen3.5:4b", "Corvane Lookout", "Qwen_Qwen3.5-4B-Q4_K_M.gguf", 3013027808ull, 3013, 16384},
        {"qwen3.5:9b", "Corvane Compass", "Qwen_Qwen3.5-9B-Q4_K_M.gguf", 6169341984ull, 6169, 32768},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(row.name, want[i].name);
        EXPECT_EQ(row.display_name, want[i].display_name);
        EXPECT_EQ(row.gguf_file, want[i].gguf_file);
        EXPECT_EQ(row.size_bytes, want[i].size_bytes);
        EXPECT_EQ(row.size_mb, want[i].size_mb);
        EXPECT_EQ(row.context_size, want[i].context_size);
        EXPECT_EQ(row.template_name, "chatml");
        EXPECT_EQ(row.stability, "Stable");
        EXPECT_EQ(row.runtime, ModelRuntime::LlamaCpp);
        EXPECT_EQ(think_suppression_json_name(row.think_suppression), "empty_think_prefill");
        // Llama.cpp rows carry none of the MLX fields, and an adapter comes in through a
        // composite, not through a base row.
        EXPECT_FALSE(row.mlx_repo || row.mlx_revision || row.adapter) << row.name;
        // Floats in their shortest 32-bit form (0.7, not 0.699999988).
        EXPECT_EQ(sampling_json(row.sampling), nlohmann::json::parse(R"({"temperature":0.7,"top_p":0.8,
                  "repeat_penalty":1.08,"num_predict":2000,"num_ctx":4096})"));
    }
    EXPECT_EQ(find_catalogue_entry("qwen3.5:9b")->display_name, "Corvane Compass");
    EXPECT_FALSE(find_catalogue_entry("Qwen3.5:4b")) << "names compare exactly";
}

TEST(ModelCatalogue, TheDefaultBuildNamesNoModelServer)
{
    const auto& deployed = config::deployment();
    EXPECT_EQ(deployed.model_base_url, "");
    EXPECT_TRUE(deployed.served_models.empty());
    EXPECT_FALSE(deployed.certificate_authorities) << "the system's authorities";
    EXPECT_EQ(deployed.update_endpoint, "");
    // These are the fields serve_from fills from a deployment, so they must start empty here; a
    // preset digest would make the "no model server" case of the next test fail.
    for (const auto& row : builtin_models()) {
        EXPECT_FALSE(row.download_url || row.mirror_url) << row.name;
        EXPECT_FALSE(row.sha256_hash) << row.name;
    }
}

TEST(ModelCatalogue, ADeploymentGivesEachModelItsAddressAndPins)
{
    // 64 characters, the length of a SHA-256 digest in hexadecimal. Its value does not matter,
    // since the test only looks for it being carried over to the row.
    const std::string digest(64, 'a');
    struct Case {
        const char* what;
        config::Deployment deployment;
        std::optional<std::string> url;
        std::optional<std::string> sha256;
        std::uint64_t size_bytes;
        std::uint64_t size_mb;
    } cases[] = {
        {"no model server", {}, std::nullopt, std::nullopt, 3013027808ull, 3013},
        {"a server, the file's digest pinned",
         {"https://models.test/v2", {{"qwen3.5:4b", digest, std::nullopt}}, {}, {}, {}},
         "https://models.test/v2/Qwen_Qwen3.5-4B-Q4_K_M.gguf", digest, 3013027808ull, 3013},
        {"a server holding a smaller file of its own",
         {"https://127.0.0.1:8443", {{"qwen3.5:4b", digest, 36119680ull}}, {}, {}, {}},
         "https://127.0.0.1:8443/Qwen_Qwen3.5-4B-Q4_K_M.gguf", digest, 36119680ull, 36},
        {"megabytes rounded down, as the built-in rows give them",
         {"https://127.0.0.1:8443", {{"qwen3.5:4b", digest, 36999999ull}}, {}, {}, {}},
         "https://127.0.0.1:8443/Qwen_Qwen3.5-4B-Q4_K_M.gguf", digest, 36999999ull, 36},
        {"a tiny file still counts as a megabyte",
         {"https://127.0.0.1:8443", {{"qwen3.5:4b", digest, 1000ull}}, {}, {}, {}},
         "https://127.0.0.1:8443/Qwen_Qwen3.5-4B-Q4_K_M.gguf", digest, 1000ull, 1},
        {"a server pinning only another model",
         {"https://models.test", {{"qwen3.5:9b", digest, 1ull}}, {}, {}, {}},
         "https://models.test/Qwen_Qwen3.5-4B-Q4_K_M.gguf", std::nullopt, 3013027808ull, 3013},
    };
    for (const auto& c : cases) {
        // A copy for each case, because serve_from changes the entry in place. With a shared one,
        // the address and digest of one case would still be there in the next.
        auto small = builtin_models().front();
        // Pins are matched by model name, so the cases only mean what they say if the first row is
        // the 4B model.
        ASSERT_EQ(small.name, "qwen3.5:4b");
        serve_from(c.deployment, small);
        // The address is the base address, a slash and the row's gguf_file. It depends on the
        // server alone: the last case has no pin for this model and still gets an address, but no
        // digest.
        EXPECT_EQ(small.download_url, c.url) << c.what;
        EXPECT_FALSE(small.mirror_url) << c.what;
        EXPECT_EQ(small.sha256_hash, c.sha256) << c.what;
        EXPECT_EQ(small.size_bytes, c.size_bytes) << c.what;
        // A pinned size replaces both size fields. 36999999 bytes give 36, while 1000 bytes would
        // round down to 0 and are raised to 1. Without a pinned size the built-in figures stay.
        EXPECT_EQ(small.size_mb, c.size_mb) << c.what;
    }
    // An entry without a file of its own (fetched by the engine) gets no address.
    auto mlx = builtin_models().front();
    // The row is a llama.cpp one with its file name taken away, which is enough here: without a
    // file name there is nothing to append to the server's address.
    mlx.gguf_file.reset();
    serve_from({"https://models.test", {}, {}, {}, {}}, mlx);
    EXPECT_FALSE(mlx.download_url);
}

TEST(ModelCatalogue, NamesResolveToTheirFileOrFailWithTheirText)
{
    corvane::testing::FreshHome home;
    auto models = ensure_models_dir();
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(models->filename(), "models");
    // rfind with position 0 only matches at the start, so this is a prefix test: the folder must
    // lie under this test's own home and not the real user's.
    EXPECT_EQ(models->string().rfind((home.root() / ".local" / "share").string(), 0), 0u) << *models;
    // Only the 4B file is written. That makes the 9B row a known model without a file, which has
    // to fail with a different text from an unknown name.
    corvane::testing::write_model_stand_in(*models / "Qwen_Qwen3.5-4B-Q4_K_M.gguf", "weights");

    struct Case {
        const char* name;
        const char* error; // none: resolves to the file in the models folder
    } cases[] = {
        {"qwen3.5:4b", nullptr},
        {"qwen3.5:9b", "Model not downloaded: qwen3.5:9b"},
        {"qwen9:1b", "Unknown model: qwen9:1b"},
        {"", "Unknown model: "},
    };
    for (const auto& c : cases) {
        // An unknown name and a missing file both come back as an error value with its text, which
        // names the model exactly as it was asked for, even when that is empty.
        auto resolved = resolve_model(c.name);
        if (c.error) {
            ASSERT_FALSE(resolved) << c.name;
            EXPECT_EQ(resolved.error(), c.error);
            continue;
        }
        ASSERT_TRUE(resolved) << resolved.error();
        EXPECT_EQ(resolved->name, c.name);
        EXPECT_EQ(resolved->model_path, (*models / "Qwen_Qwen3.5-4B-Q4_K_M.gguf").string());
        EXPECT_EQ(resolved->template_name, "chatml");
        EXPECT_EQ(resolved->runtime, ModelRuntime::LlamaCpp);
        EXPECT_FALSE(resolved->model_revision);
        EXPECT_FALSE(resolved->adapter_path);
    }
    // choose_runtime refuses an unknown name by itself, with the same text as resolve_model.
    EXPECT_EQ(choose_runtime("qwen9:1b").error(), "Unknown model: qwen9:1b");
}

TEST(ModelCatalogue, PathsTheEngineCannotBeToldAreRefusedByName)
{
    corvane::testing::FreshHome home;
    // The engine is told paths in JSON text: a data folder whose name is not
    // UTF-8 cannot be named to it.
    const fs::path odd = home.root() / "data-\xff";
    ScopedVariable data("XDG_DATA_HOME", odd.c_str());
    auto models = ensure_models_dir();
    // Creating the folder must succeed, since the file system accepts such a name; the refusal
    // comes later, when the path would have to become text.
    ASSERT_TRUE(models) << models.error();
    corvane::testing::write_model_stand_in(*models / "Qwen_Qwen3.5-4B-Q4_K_M.gguf");
    // The folder is the model name with its colon turned into a hyphen, and the file is the
    // artifact's name with .cvenc added. Both must match what the lookup builds, or the error
    // would be about a missing file.
    const fs::path adapter = *models / "adapters" / "corvane-tuned-x" / "a.gguf.cvenc";
    fs::create_directories(adapter.parent_path());
    std::ofstream(adapter) << "sealed";
    // Both files exist at this point, so neither error can come from a failed download check.
    EXPECT_EQ(resolve_model("qwen3.5:4b").error(), "Invalid model path");
    EXPECT_EQ(adapter_blob_path_checked("corvane-tuned:x", "https://m.test/a.gguf", *models / "adapters").error(),
              "Invalid adapter path");
}

TEST(ModelCatalogue, TheForcedLlamaCppSwitchOnlyEverRefusesMlx)
{
    ModelCatalogEntry mlx;
    mlx.name = "mlx-model";
    mlx.runtime = ModelRuntime::Mlx;
    mlx.mlx_repo = "org/repo";
    // The built-in rows are llama.cpp ones: the switch changes nothing for them.
    struct Case {
        const char* value;
        bool set;
    } cases[] = {{"TRUE", true}, {"Yes", true}, {"1", true}, {"on", true}, {"2", false}, {"y", false}, {"", false},
                 {nullptr, false}};
    for (const auto& c : cases) {
        // The null case removes the variable, so a value set in the shell that runs the tests
        // cannot leak into it.
        ScopedVariable force("CORVANE_FORCE_LLAMACPP", c.value);
        auto runtime = choose_runtime("qwen3.5:4b");
        ASSERT_TRUE(runtime) << (c.value ? c.value : "(unset)");
        // Two things are checked: no error came back, and the value inside stays false for a
        // llama.cpp row whether or not the switch is on.
        EXPECT_FALSE(*runtime);
    }
    // The second argument picks the field to read, not the entry's own runtime: true gives
    // mlx_repo, false gives gguf_file. This entry is marked Mlx throughout, yet passing false
    // below yields the llama.cpp error.
    EXPECT_EQ(model_location(mlx, true, "mlx-model"), "org/repo");
    mlx.mlx_repo.reset();
    EXPECT_EQ(model_location(mlx, true, "mlx-model").error(), "MLX model mlx-model has no mlx_repo configured");
    EXPECT_EQ(model_location(mlx, false, "mlx-model").error(), "llama.cpp model mlx-model has no gguf_file configured");
    EXPECT_EQ(gguf_file_present(mlx), true) << "an MLX entry counts as present";
}

TEST(ModelCatalogue, AdapterFilesAreNamedAfterTheirArtifact)
{
    corvane::testing::FreshHome home;
    const fs::path adapters = home.root() / "adapters";
    struct Case {
        const char* url;
        std::expected<std::string, std::string> file;
    } cases[] = {
        {"https://example.test/a/fba-v1.gguf", "fba-v1.gguf"},
        {"fba-v1.gguf", "fba-v1.gguf"},
        {"https://example.test/a/", std::unexpected(std::string("adapter for m:1 has a malformed artifact URL"))},
        {"", std::unexpected(std::string("adapter for m:1 has a malformed artifact URL"))},
    };
    // The name is what follows the last slash, or the whole text when there is none. A trailing
    // slash or an empty address leaves no name and is an error.
    for (const auto& c : cases) EXPECT_EQ(artifact_file_name("m:1", c.url), c.file) << c.url;

    const std::string url = "https://example.test/a/fba-v1.gguf";
    const std::string name = "corvane-tuned:qwen3.5-4b-fba-v1";
    // Asked before the file exists; the same call after it is written returns the path, so
    // presence is all that differs between the two.
    EXPECT_EQ(adapter_blob_path_checked(name, url, adapters).error(),
              "Model corvane-tuned:qwen3.5-4b-fba-v1 is missing adapter file fba-v1.gguf.cvenc. Re-download required.");
    // Only the colon in the model name changes; its dots and hyphens are kept.
    const fs::path stored = adapters / "corvane-tuned-qwen3.5-4b-fba-v1" / "fba-v1.gguf.cvenc";
    fs::create_directories(stored.parent_path());
    std::ofstream(stored) << "sealed";
    EXPECT_EQ(adapter_blob_path_checked(name, url, adapters), stored.string());
}

// The test registry's fba adapter on the 4B base, plus one on the 9B base and
// one MLX adapter on an MLX base.
struct CompositeShelf {
    // The registry is built against these rows and names them as bases, so the two are passed to
    // resolve_model as a pair.
    std::vector<ModelCatalogEntry> bases;
    downloads::AdapterRegistry registry;
};

// Starts from the fixture's valid document and adds an adapter, a composite and a policy pack for
// each new id, then runs the result through the real registry builder. If that fails, the failure
// is recorded and the shelf comes back with an empty registry.
CompositeShelf composite_shelf()
{
    namespace fixture = corvane::testing::registry_fixture;
    CompositeShelf shelf{fixture::pinned_bases(), {}};
    // Copied so that fields such as the chat template carry over; the lines below swap the GGUF
    // file and digest for an MLX repository and revision.
    ModelCatalogEntry mlx_base = shelf.bases[0];
    mlx_base.name = "mlx-base:4b";
    mlx_base.runtime = ModelRuntime::Mlx;
    mlx_base.gguf_file.reset();
    mlx_base.sha256_hash.reset();
    mlx_base.mlx_repo = "org/mlx-base-4b";
    mlx_base.mlx_revision = std::string(40, 'f');
    // Must come before the build below, which is given these bases along with a document that
    // refers to this one.
    shelf.bases.push_back(mlx_base);

    fixture::Json document = fixture::valid_document();
    document["adapters"].push_back(fixture::adapter(
        "qwen3.5-9b-fba-v1", "fba", fixture::arm("qwen3.5:9b", fixture::kLargeSha, "fba9-av1-adapter.gguf", 1)));
    document["composites"].push_back(fixture::composite("qwen3.5-9b-fba-v1"));
    document["policy_packs"].push_back(fixture::pack("qwen3.5-9b-fba-v1", "fba9-av1-policy.pack"));
    fixture::Json mlx_arm = fixture::arm("mlx-base:4b", "", "mlx-av1-adapter.safetensors", 1);
    // Replaces the identity made from the empty digest above: an MLX base is identified by its
    // revision, and it has to be the one set on mlx_base.
    mlx_arm["base_identity"] = {{"MlxRevision", *mlx_base.mlx_revision}};
    // No GGUF arm: this is what leaves the composite without a llama.cpp variant when that runtime
    // is forced.
    fixture::Json mlx_adapter = fixture::adapter("mlx-fba-v1", "fba", nullptr);
    mlx_adapter["mlx"] = mlx_arm;
    document["adapters"].push_back(mlx_adapter);
    document["composites"].push_back(fixture::composite("mlx-fba-v1", "mlx"));
    document["policy_packs"].push_back(fixture::pack("mlx-fba-v1", "mlx-av1-policy.pack"));

    auto registry = downloads::build_adapter_registry(document.dump(), shelf.bases);
    // ASSERT macros return without a value and so cannot be used in a function that returns one.
    if (!registry) ADD_FAILURE() << registry.error();
    else shelf.registry = std::move(*registry);
    return shelf;
}

TEST(ModelCatalogue, CompositesResolveToTheirBaseAndStoredAdapter)
{
    corvane::testing::FreshHome home;
    auto models = ensure_models_dir();
    ASSERT_TRUE(models) << models.error();
    const fs::path small = *models / "Qwen_Qwen3.5-4B-Q4_K_M.gguf";
    corvane::testing::write_model_stand_in(small, "weights");
    const fs::path adapters = *models / "adapters";
    const fs::path fba = adapters / "corvane-tuned-qwen3.5-4b-fba-v1" / "fba-av1-adapter.gguf.cvenc";
    const fs::path fba9 = adapters / "corvane-tuned-qwen3.5-9b-fba-v1" / "fba9-av1-adapter.gguf.cvenc";
    const fs::path mlx = adapters / "corvane-tuned-mlx-fba-v1" / "mlx-av1-adapter.safetensors.cvenc";
    // The 9B adapter is stored though its base file is not, so that case can only fail on the
    // base. The narrative-v3 adapter is left out on purpose, with its base present.
    for (const auto& file : {fba, fba9, mlx}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "sealed";
    }

    using Change = std::function<void(downloads::AdapterRegistry&)>;
    const std::string fba_name = "corvane-tuned:qwen3.5-4b-fba-v1";
    const std::string fba_adapter = "corvane-adapter:qwen3.5-4b-fba-v1";
    struct Case {
        const char* what;
        std::string model;
        // Applied after the registry was built, so the resulting errors come from resolve_model's
        // own checks and not from the builder. Index 0 is the fba adapter on the 4B base.
        Change change;
        const char* force;
        std::expected<ResolvedModel, std::string> want;
    };
    const auto error = [](std::string text) { return std::unexpected(std::move(text)); };
    const std::vector<Case> cases = {
        {"llama.cpp composite", fba_name, nullptr, nullptr,
         ResolvedModel{fba_name, small.string(), "chatml", std::nullopt, fba.string(), ModelRuntime::LlamaCpp}},
        {"mlx composite", "corvane-tuned:mlx-fba-v1", nullptr, nullptr,
         ResolvedModel{"corvane-tuned:mlx-fba-v1", "org/mlx-base-4b", "chatml", std::string(40, 'f'), mlx.string(),
                       ModelRuntime::Mlx}},
        {"base beside composites", "qwen3.5:4b", nullptr, nullptr,
         ResolvedModel{"qwen3.5:4b", small.string(), "chatml", std::nullopt, std::nullopt, ModelRuntime::LlamaCpp}},
        {"base not downloaded", "corvane-tuned:qwen3.5-9b-fba-v1", nullptr, nullptr,
         error("Model not downloaded: qwen3.5:9b")},
        {"adapter not stored", "corvane-tuned:qwen3.5-4b-narrative-v3", nullptr, nullptr,
         error("Model corvane-tuned:qwen3.5-4b-narrative-v3 is missing adapter file n3-av3-adapter.gguf.cvenc. "
               "Re-download required.")},
        {"unknown adapter", fba_name, [](auto& r) { r.adapters.erase(r.adapters.begin()); }, nullptr,
         error("composite " + fba_name + ": unknown adapter " + fba_adapter)},
        {"missing arm", fba_name, [](auto& r) { r.adapters[0].gguf.reset(); }, nullptr,
         error("composite " + fba_name + ": adapter " + fba_adapter + " has no LlamaCpp arm")},
        {"unknown base", fba_name, [](auto& r) { r.adapters[0].gguf->base_model = "qwen9:1b"; }, nullptr,
         error("composite " + fba_name + ": unknown base model qwen9:1b")},
        {"adapter built on another base", fba_name,
         [](auto& r) { r.adapters[0].gguf->base_identity.value = corvane::testing::registry_fixture::kLargeSha; },
         nullptr,
         error("adapter " + fba_adapter +
               ": base hash mismatch for qwen3.5:4b — adapter was built against a different base artifact")},
        {"mlx composite with llama.cpp forced", "corvane-tuned:mlx-fba-v1", nullptr, "yes",
         error("CORVANE_FORCE_LLAMACPP is set but model corvane-tuned:mlx-fba-v1 has no llama.cpp variant. Switch to "
               "a GGUF model or unset the env var.")},
        {"llama.cpp composite with llama.cpp forced", fba_name, nullptr, "1",
         ResolvedModel{fba_name, small.string(), "chatml", std::nullopt, fba.string(), ModelRuntime::LlamaCpp}},
        {"unknown name", "corvane-tuned:nope", nullptr, nullptr, error("Unknown model: corvane-tuned:nope")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, because a change such as erasing an adapter would otherwise
        // spoil the cases after it.
        auto shelf = composite_shelf();
        if (c.change) c.change(shelf.registry);
        // A null force unsets the variable for this case; the old state returns at the end of each
        // pass, including through continue.
        ScopedVariable force("CORVANE_FORCE_LLAMACPP", c.force);
        auto resolved = resolve_model(c.model, shelf.bases, shelf.registry);
        if (!c.want) {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error(), c.want.error());
            continue;
        }
        ASSERT_TRUE(resolved) << resolved.error();
        // Compared field by field, so that a failure names the part that differs.
        EXPECT_EQ(resolved->name, c.want->name);
        EXPECT_EQ(resolved->model_path, c.want->model_path);
        EXPECT_EQ(resolved->template_name, c.want->template_name);
        EXPECT_EQ(resolved->model_revision, c.want->model_revision);
        EXPECT_EQ(resolved->adapter_path, c.want->adapter_path);
        EXPECT_EQ(resolved->runtime, c.want->runtime);
    }
}

} // namespace
} // namespace corvane::inference
