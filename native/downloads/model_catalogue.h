#pragma once
// Where model files live and which models the application knows: the two
// built-in base models, and the composites (base plus adapter) that the
// adapter registry adds. A model name resolves to what the engine is given:
// model file, template, revision, adapter, runtime.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sidecar/model_runtime.h"

namespace corvane::downloads {
struct AdapterRegistry;
}
namespace corvane::config {
struct Deployment;
}

namespace corvane::inference {

using sidecar::ModelRuntime;
std::string_view runtime_json_name(ModelRuntime runtime); // "llama_cpp", "mlx"
std::string_view runtime_name(ModelRuntime runtime);      // "LlamaCpp", "Mlx"

enum class ThinkSuppression { None = 0, NoThinkSuffix = 1, EmptyThinkPrefill = 2 };
std::string_view think_suppression_json_name(ThinkSuppression value);

struct SamplingDefaults {
    float temperature = 0;
    float top_p = 0;
    float repeat_penalty = 0;
    std::uint32_t num_predict = 0;
    std::uint32_t num_ctx = 0;
};
nlohmann::json sampling_json(const SamplingDefaults& sampling);

struct ModelCatalogEntry {
    std::string name;
    std::string display_name;
    std::string template_name;
    std::string description;
    std::string stability;
    std::optional<std::string> gguf_file;
    std::optional<std::string> mlx_repo;
    std::optional<std::string> mlx_revision;
    std::optional<std::string> hf_url;
    std::optional<std::string> download_url;
    std::optional<std::string> mirror_url; // tried after download_url
    std::optional<std::string> sha256_hash;
    std::optional<std::uint64_t> size_bytes;
    std::uint64_t size_mb = 0;
    std::uint32_t context_size = 0;
    SamplingDefaults sampling;
    ModelRuntime runtime = ModelRuntime::LlamaCpp;
    ThinkSuppression think_suppression = ThinkSuppression::None;
    std::optional<std::string> adapter;
};

struct ResolvedModel {
    std::string name;
    std::string model_path;
    std::string template_name;
    std::optional<std::string> model_revision;
    std::optional<std::string> adapter_path;
    ModelRuntime runtime = ModelRuntime::LlamaCpp;
};

// The data folder (the platform's, under the bundle identifier stored at
// start-up) joined with "models"; nothing is created.
std::expected<std::filesystem::path, std::string> models_dir();
// models_dir, created with its missing parents.
std::expected<std::filesystem::path, std::string> ensure_models_dir();

// The built-in base models, with the download address, digest and size that
// this program's deployment gives them (none when it names no model server).
std::vector<ModelCatalogEntry> builtin_models();
// An entry's address on the deployment's model server (its base joined with
// the entry's file name) and the pins of the file served there.
void serve_from(const config::Deployment& deployment, ModelCatalogEntry& entry);
// The built-ins followed by the adapter registry's composites.
std::vector<ModelCatalogEntry> model_catalogue();
std::optional<ModelCatalogEntry> find_catalogue_entry(std::string_view name);

// Whether an entry's GGUF file is in the models folder (an MLX entry counts
// as present).
std::expected<bool, std::string> gguf_file_present(const ModelCatalogEntry& entry);

// What is wrong with the file at a base model's place, measured against the
// catalogue's pins: its size, and with `digest` its SHA-256 when one is
// pinned (computed once for the file's size and modification time). None
// when it matches them; else a sentence that names the file, its folder and
// what differs, and says to replace it.
std::optional<std::string> model_file_problem(const ModelCatalogEntry& entry, const std::filesystem::path& file,
                                              bool digest = false);

std::expected<std::string, std::string> artifact_file_name(std::string_view model_name, std::string_view url);
std::expected<std::string, std::string> adapter_blob_path_checked(std::string_view model_name, std::string_view url,
                                                                  const std::filesystem::path& adapters_folder);

// True when the MLX runtime serves the model; refuses an unknown name and an
// MLX model while CORVANE_FORCE_LLAMACPP is set.
std::expected<bool, std::string> choose_runtime(std::string_view name);
// The same against a given catalogue.
std::expected<bool, std::string> choose_runtime(std::string_view name, const std::vector<ModelCatalogEntry>& catalogue);
std::expected<std::string, std::string> model_location(const ModelCatalogEntry& entry, bool mlx, std::string_view name);
std::expected<ResolvedModel, std::string> resolve_model(std::string_view name);
// The same against given base models and adapter registry (the catalogue is
// the bases followed by the registry's composites); the one-argument form
// uses the built-ins and the registry of this build. A composite resolves to
// its base model's file plus its stored adapter file.
std::expected<ResolvedModel, std::string> resolve_model(std::string_view name,
                                                        const std::vector<ModelCatalogEntry>& base_models,
                                                        const downloads::AdapterRegistry& registry);

} // namespace corvane::inference
