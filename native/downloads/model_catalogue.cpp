/*
 * Describes the models on offer and turns a model's name into what an engine needs to load it. The
 * catalogue is the built-in entries, adjusted to the deployment, followed by the composites of the
 * adapter registry. Resolving a name finds its entry, settles the runtime, then locates the model:
 * a repository name for mlx, a checked file in the models folder for llama.cpp. A composite takes
 * that location from its base model and adds a stored adapter file. Failures travel up as finished
 * texts for the user, and digests of files are remembered for the life of the process.
 */
#include "downloads/model_catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/app_identity.h"
#include "base/digit_grouping.h"
#include "commands/json_writer.h"
#include "config/deployment.h"
#include "downloads/adapter_registry.h"
#include "downloads/verify_publish.h"
#include "platform/app_data_dir.h"
#include "sidecar/infer_protocol.h"

namespace corvane::inference {

namespace fs = std::filesystem;

std::string_view runtime_json_name(ModelRuntime runtime)
{
    return runtime == ModelRuntime::Mlx ? "mlx" : "llama_cpp";
}

// The spelling used in error texts, such as "has no Mlx arm"; runtime_json_name has the one for
// JSON.
std::string_view runtime_name(ModelRuntime runtime) { return runtime == ModelRuntime::Mlx ? "Mlx" : "LlamaCpp"; }

std::string_view think_suppression_json_name(ThinkSuppression value)
{
    switch (value) {
    case ThinkSuppression::None: return "none";
    case ThinkSuppression::NoThinkSuffix: return "no_think_suffix";
    case ThinkSuppression::EmptyThinkPrefill: return "empty_think_prefill";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator is not handled.
    return "none";
}

// Widening 0.7f straight to a double would keep its 32-bit rounding error. Printing it short and
// parsing that text gives the double nearest to 0.7, which prints as 0.7 again.
nlohmann::json sampling_json(const SamplingDefaults& sampling)
{
    // Floats go out in their shortest 32-bit form (0.7, not 0.699999988).
    auto f32 = [](float value) { return nlohmann::json::parse(sidecar::format_f32(value)); };
    nlohmann::ordered_json ordered;
    ordered["temperature"] = f32(sampling.temperature);
    ordered["top_p"] = f32(sampling.top_p);
    ordered["repeat_penalty"] = f32(sampling.repeat_penalty);
    ordered["num_predict"] = sampling.num_predict;
    ordered["num_ctx"] = sampling.num_ctx;
    return nlohmann::json::parse(ordered.dump());
}

// Only works out the path and creates nothing, so a lookup leaves the disk as it was;
// ensure_models_dir is the one that creates the folder.
std::expected<fs::path, std::string> models_dir()
{
    const auto identifier = app_identity::get().value_or("com.corvane.app");
    auto data = platform::app_data_dir(identifier);
    if (!data) return std::unexpected(std::string("Could not resolve system data directory"));
    return *data / "models";
}

std::expected<fs::path, std::string> ensure_models_dir()
{
    auto dir = models_dir();
    if (!dir) return dir;
    std::error_code ec;
    // A folder that already exists is not an error here, so this can run before every use.
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected("Failed to create models directory: " + ec.message());
    return dir;
}

std::vector<ModelCatalogEntry> builtin_models()
{
    const SamplingDefaults sampling{0.7f, 0.8f, 1.08f, 2000, 4096};
    ModelCatalogEntry small;
    small.name = "qwen3.5:4b";
    small.display_name = "Corvane Lookout";
    small.template_name = "chatml";
    small.description = "Fast, and runs well on computers with 8 GB of RAM.";
    small.stability = "Stable";
    small.gguf_file = "Qwen_Qwen3.5-4B-Q4_K_M.gguf";
    small.size_bytes = 3013027808ull;
    small.size_mb = 3013;
    small.context_size = 16384;
    small.sampling = sampling;
    small.runtime = ModelRuntime::LlamaCpp;
    small.think_suppression = ThinkSuppression::EmptyThinkPrefill;

    // The large model starts as a copy of the small one, so template, stability, sampling, runtime
    // and think suppression are shared. A field added to the small entry also reaches the large
    // one unless it is set again below.
    ModelCatalogEntry large = small;
    large.name = "qwen3.5:9b";
    large.display_name = "Corvane Compass";
    large.description = "Higher quality writing. Best with 16 GB of RAM or more.";
    large.gguf_file = "Qwen_Qwen3.5-9B-Q4_K_M.gguf";
    large.size_bytes = 6169341984ull;
    large.size_mb = 6169;
    large.context_size = 32768;
    std::vector<ModelCatalogEntry> models{small, large};
    // Runs last, so that the deployment's address, digest and size replace the values written
    // above.
    for (auto& model : models) serve_from(config::deployment(), model);
    return models;
}

// Without a base address or a GGUF file name the entry stays as it is. Otherwise it gets a
// download address, even when the deployment does not list the model; digest and size change only
// for a listed one. The slash is added here, so the base address should not end in one.
void serve_from(const config::Deployment& deployment, ModelCatalogEntry& entry)
{
    if (deployment.model_base_url.empty() || !entry.gguf_file) return;
    entry.download_url = deployment.model_base_url + "/" + *entry.gguf_file;
    const config::ServedModel* served = config::served_model(deployment, entry.name);
    if (served == nullptr) return;
    entry.sha256_hash = served->sha256;
    if (served->size_bytes) {
        // Both size fields change together: 6169341984 bytes give 6169, and 400000 bytes would
        // give 0 but are shown as 1.
        entry.size_bytes = *served->size_bytes;
        // Decimal megabytes rounded down, as the catalogue gives them, at least 1.
        entry.size_mb = std::max<std::uint64_t>(1, *served->size_bytes / 1'000'000);
    }
}

// Built afresh on each call. Built-in entries come first, so a search from the front finds them
// before a composite of the same name.
std::vector<ModelCatalogEntry> model_catalogue()
{
    auto catalogue = builtin_models();
    const auto& composites = downloads::adapter_registry().composite_entries;
    catalogue.insert(catalogue.end(), composites.begin(), composites.end());
    return catalogue;
}

std::optional<ModelCatalogEntry> find_catalogue_entry(std::string_view name)
{
    // The entry is returned as a copy, because the catalogue it sits in is a temporary that ends
    // with this function.
    for (auto& entry : model_catalogue())
        if (entry.name == name) return entry;
    return std::nullopt;
}

// An mlx entry counts as present without a look at the disk. For llama.cpp an error means that the
// question could not be put (no file name, no folder), while false means that the file was not
// found. The call creates the models folder if needed.
std::expected<bool, std::string> gguf_file_present(const ModelCatalogEntry& entry)
{
    if (entry.runtime == ModelRuntime::Mlx) return true;
    if (!entry.gguf_file) return std::unexpected("llama.cpp base " + entry.name + " has no gguf_file configured");
    auto dir = ensure_models_dir();
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    (void)fs::status(*dir / *entry.gguf_file, ec);
    return !ec && fs::exists(*dir / *entry.gguf_file, ec);
}

namespace {

// 3013027808 as "3,013,027,808".

// The digests already computed, by path, for the size and time they had.
struct KnownDigest {
    std::uintmax_t size;
    fs::file_time_type modified;
    std::string sha256;
};

// A remembered digest counts only while size and modification time both match; a changed file is
// hashed again and its record replaced. The caller passes both values as read before the hashing.
std::optional<std::string> digest_of(const fs::path& file, std::uintmax_t size, fs::file_time_type modified)
{
    static std::mutex lock;
    static std::map<std::string, KnownDigest> known;
    {
        std::lock_guard guard(lock);
        auto found = known.find(file.native());
        if (found != known.end() && found->second.size == size && found->second.modified == modified)
            return found->second.sha256;
    }
    // Hashing runs outside the lock, so a file of several gigabytes does not hold up lookups of
    // others. Two threads may then hash the same file, and the later one overwrites the record. A
    // failed read is not remembered, so the next call tries again.
    auto digest = downloads::sha256_file_hex(file);
    if (!digest) return std::nullopt;
    std::lock_guard guard(lock);
    known[file.native()] = {size, modified, *digest};
    return *digest;
}

} // namespace

// Returns the user's text for a wrong file, or nothing when no fault was found. Nothing also
// covers a missing file, so callers that need the file must test for it themselves. The size is
// compared first because it costs no reading; the digest follows only on request.
std::optional<std::string> model_file_problem(const ModelCatalogEntry& entry, const fs::path& file, bool digest_too)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt; // nothing there to judge
    const auto modified = fs::last_write_time(file, ec);
    const std::string place = file.filename().string() + " in " + file.parent_path().string();
    const std::string remedy = " Replace it with the model's own file, then try again.";
    if (entry.size_bytes && size != *entry.size_bytes)
        return place + " is the wrong file for " + entry.display_name + ": it has " + digit_grouped(size) + " bytes instead of " +
               digit_grouped(*entry.size_bytes) + "." + remedy;
    // An entry without a known digest is judged by its size alone.
    if (!digest_too || !entry.sha256_hash) return std::nullopt;
    auto digest = digest_of(file, size, modified);
    if (!digest) return place + " could not be read to check it against " + entry.display_name + "'s file." + remedy;
    if (*digest != *entry.sha256_hash)
        return place + " is the wrong file for " + entry.display_name +
               ": its SHA-256 digest differs from that of the model's file." + remedy;
    return std::nullopt;
}

// Takes what follows the last slash, or the whole text if there is none: "a/b/x.bin" gives
// "x.bin", while "a/b/" leaves an empty name and fails.
std::expected<std::string, std::string> artifact_file_name(std::string_view model_name, std::string_view url)
{
    const auto slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (name.empty()) return std::unexpected("adapter for " + std::string(model_name) + " has a malformed artifact URL");
    return std::string(name);
}

std::expected<std::string, std::string> adapter_blob_path_checked(std::string_view model_name, std::string_view url,
                                                                  const fs::path& adapters_folder)
{
    auto file = artifact_file_name(model_name, url);
    if (!file) return file;
    std::string folder(model_name);
    // A model name may hold a colon, which Windows does not allow in folder names: "qwen3.5:4b"
    // becomes "qwen3.5-4b". Whatever stores the adapter has to use the same folder and the same
    // ending.
    std::replace(folder.begin(), folder.end(), ':', '-');
    const std::string stored = *file + ".cvenc";
    const fs::path path = adapters_folder / folder / stored;
    std::error_code ec;
    // The first test looks at a link itself, the second at its target, so a link that leads
    // nowhere counts as a missing file.
    if (!fs::exists(fs::symlink_status(path, ec)) || !fs::exists(path, ec))
        return std::unexpected("Model " + std::string(model_name) + " is missing adapter file " + stored +
                               ". Re-download required.");
    // The engine is told paths in JSON text, which holds only UTF-8.
    if (!commands::is_valid_utf8(path.native())) return std::unexpected(std::string("Invalid adapter path"));
    return path.string();
}

namespace {

// Ignores case, so "TRUE" and "On" count as set; other values, an empty one included, do not. The
// environment is read on each call.
bool force_llamacpp()
{
    const char* value = std::getenv("CORVANE_FORCE_LLAMACPP");
    if (value == nullptr) return false;
    std::string lower(value);
    // The cast to unsigned char is needed because std::tolower has undefined behaviour for
    // negative values other than EOF, which a plain char can hold.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

// The runtime that serves `entry` (true: mlx), or the forced llama.cpp
// refusal; `name` is the requested name.
std::expected<bool, std::string> catalogue_entry_runtime(const ModelCatalogEntry& entry, std::string_view name)
{
    const bool mlx = entry.runtime == ModelRuntime::Mlx;
    // Forcing does not move an mlx model to llama.cpp, it only refuses it; a llama.cpp entry
    // passes with or without the variable.
    if (mlx && force_llamacpp())
        return std::unexpected("CORVANE_FORCE_LLAMACPP is set but model " + std::string(name) +
                               " has no llama.cpp variant. Switch to a GGUF model or unset the env var.");
    return mlx;
}

} // namespace

std::expected<bool, std::string> choose_runtime(std::string_view name)
{
    return choose_runtime(name, model_catalogue());
}

// True means mlx and false llama.cpp. False is a valid answer, so callers must test for an error
// separately from the value.
std::expected<bool, std::string> choose_runtime(std::string_view name, const std::vector<ModelCatalogEntry>& catalogue)
{
    auto entry = std::find_if(catalogue.begin(), catalogue.end(), [&](auto& e) { return e.name == name; });
    if (entry == catalogue.end()) return std::unexpected("Unknown model: " + std::string(name));
    return catalogue_entry_runtime(*entry, name);
}

// For mlx the result is a repository name and the disk is not consulted; for llama.cpp it is the
// path of a file. The name serves the error texts only.
std::expected<std::string, std::string> model_location(const ModelCatalogEntry& entry, bool mlx, std::string_view name)
{
    if (mlx) {
        if (!entry.mlx_repo) return std::unexpected("MLX model " + std::string(name) + " has no mlx_repo configured");
        return *entry.mlx_repo;
    }
    if (!entry.gguf_file) return std::unexpected("llama.cpp model " + std::string(name) + " has no gguf_file configured");
    auto dir = models_dir();
    if (!dir) return std::unexpected(dir.error());
    const fs::path path = *dir / *entry.gguf_file;
    std::error_code ec;
    // Must come before model_file_problem, which reports no problem for a file that does not
    // exist.
    if (!fs::exists(fs::status(path, ec))) return std::unexpected("Model not downloaded: " + std::string(name));
    if (!commands::is_valid_utf8(path.native())) return std::unexpected(std::string("Invalid model path"));
    if (auto problem = model_file_problem(entry, path)) return std::unexpected(*problem);
    return path.string();
}

std::expected<ResolvedModel, std::string> resolve_model(std::string_view name)
{
    // Passes only the built-in models, because the overload appends the registry's composites
    // itself; the full catalogue would hold them twice.
    return resolve_model(name, builtin_models(), downloads::adapter_registry());
}

namespace {

// A composite: its base model's location plus its stored adapter file, after
// the registry's checks have been repeated against the full catalogue.
std::expected<ResolvedModel, std::string> resolve_composite_entry(const ModelCatalogEntry& entry, bool mlx,
                                                                  const std::vector<ModelCatalogEntry>& catalogue,
                                                                  const std::vector<downloads::AdapterDef>& adapters)
{
    // Expects an entry with its adapter set, which resolve_model tests before calling; the search
    // below dereferences it.
    if (auto valid = downloads::validate_composite_entry(entry, adapters, catalogue); !valid)
        return std::unexpected(valid.error());
    auto adapter = std::find_if(adapters.begin(), adapters.end(), [&](auto& a) { return a.name == *entry.adapter; });
    if (adapter == adapters.end())
        return std::unexpected("composite " + entry.name + ": unknown adapter " + *entry.adapter);
    if (auto valid = downloads::validate_adapter_arm(*adapter, catalogue); !valid) return std::unexpected(valid.error());

    const auto runtime = mlx ? ModelRuntime::Mlx : ModelRuntime::LlamaCpp;
    // The composite's own runtime picks the arm, and the arm names the base model, so one adapter
    // can have a different base for each runtime.
    const auto& arm = downloads::arm_for(*adapter, runtime);
    if (!arm)
        return std::unexpected("composite " + entry.name + ": adapter " + adapter->name + " has no " +
                               std::string(runtime_name(runtime)) + " arm");
    auto base = std::find_if(catalogue.begin(), catalogue.end(), [&](auto& e) { return e.name == arm->base_model; });
    if (base == catalogue.end())
        return std::unexpected("composite " + entry.name + ": unknown base model " + arm->base_model);

    // Passes the base model's name, so that a text such as "Model not downloaded" names the file
    // that is absent and not the composite.
    auto location = model_location(*base, mlx, arm->base_model);
    if (!location) return std::unexpected(location.error());
    auto models = models_dir();
    if (!models) return std::unexpected(models.error());
    // The folder is named after the composite, not the adapter, so two composites that share an
    // adapter look for separate copies.
    auto adapter_path = adapter_blob_path_checked(entry.name, arm->artifact.url, *models / "adapters");
    if (!adapter_path) return std::unexpected(adapter_path.error());

    ResolvedModel resolved;
    resolved.name = entry.name;
    resolved.model_path = *location;
    // The template comes from the composite's entry, not from its base model.
    resolved.template_name = entry.template_name;
    // An mlx arm pins the base revision the adapter was built against.
    if (mlx && arm->base_identity.kind == downloads::BaseIdentity::Kind::MlxRevision)
        resolved.model_revision = arm->base_identity.value;
    resolved.adapter_path = *adapter_path;
    resolved.runtime = runtime;
    return resolved;
}

} // namespace

// Works on the lists it is given, so it can run with others than the built-in ones. The composites
// join the base models in one catalogue, because a composite's base is looked up there too.
std::expected<ResolvedModel, std::string> resolve_model(std::string_view name,
                                                        const std::vector<ModelCatalogEntry>& base_models,
                                                        const downloads::AdapterRegistry& registry)
{
    std::vector<ModelCatalogEntry> catalogue = base_models;
    catalogue.insert(catalogue.end(), registry.composite_entries.begin(), registry.composite_entries.end());
    auto entry = std::find_if(catalogue.begin(), catalogue.end(), [&](auto& e) { return e.name == name; });
    if (entry == catalogue.end()) return std::unexpected("Unknown model: " + std::string(name));
    auto mlx = catalogue_entry_runtime(*entry, name);
    if (!mlx) return std::unexpected(mlx.error());
    // An entry with an adapter needs two locations and takes its own route; the rest resolve to a
    // single one.
    if (entry->adapter) return resolve_composite_entry(*entry, *mlx, catalogue, registry.adapters);

    auto location = model_location(*entry, *mlx, name);
    if (!location) return std::unexpected(location.error());
    ResolvedModel resolved;
    resolved.name = std::string(name);
    resolved.model_path = *location;
    resolved.template_name = entry->template_name;
    // A revision belongs to an mlx repository; for a llama.cpp file the field keeps its default.
    if (*mlx) resolved.model_revision = entry->mlx_revision;
    resolved.runtime = *mlx ? ModelRuntime::Mlx : ModelRuntime::LlamaCpp;
    return resolved;
}

} // namespace corvane::inference
