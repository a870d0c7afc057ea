#pragma once
// The adapter registry compiled into the executable: the fine-tuned adapters
// that layer on the built-in base models (one artifact per runtime arm), the
// composite models (a base plus one adapter on one runtime) that join the
// model catalogue, the policy packs, each serving exactly one adapter, and
// the prompt packs the program carries inside itself, one per built-in base
// model, pinned by digest and size like a downloaded pack.
//
// The document is parsed and checked once per process, on first access, and
// stays read-only from then on. A registry that fails its own checks is a
// defect of the build: the first access ends in a fatal internal error.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/model_catalogue.h"

namespace corvane::downloads {

using inference::ModelCatalogEntry;
using inference::ModelRuntime;

struct BaseIdentity {
    enum class Kind { GgufSha256, MlxRevision };
    Kind kind = Kind::GgufSha256;
    std::string value;
};

struct ArtifactRef {
    std::string url;
    std::string sha256; // 64 lower-case hexadecimal characters
    std::uint64_t bytes = 0;
};

struct AdapterArm {
    std::string base_model;
    BaseIdentity base_identity;
    ArtifactRef artifact;
    std::uint32_t artifact_version = 0; // the rollback pin, at least 1
};

struct AdapterDef {
    std::string name;
    std::string scope;
    std::string base_hf_revision;
    std::optional<AdapterArm> gguf;
    std::optional<AdapterArm> mlx;
    std::uint32_t serving_contract = 0;
};

struct CompositeDef {
    std::string name;
    std::string adapter;
    ModelRuntime runtime = ModelRuntime::LlamaCpp;
};

struct PolicyPackDef {
    std::string name;
    std::string url;
    std::string sha256;
    std::uint64_t bytes = 0;
    std::uint32_t artifact_version = 0;
    std::string compatible_adapter;
};

// A prompt pack carried inside the executable for one built-in base model:
// what serves that model when no pack of the registry's server does.
struct CarriedPackDef {
    std::string name;       // "corvane-policy-pack:…"
    std::string base_model; // a built-in base model
    std::string file;       // the carried file's name, ending in ".pack"
    std::string sha256;     // 64 lower-case hexadecimal characters
    std::uint64_t bytes = 0;
    std::uint32_t artifact_version = 0;
    std::string compatible_adapter;
    // The carried bytes (static storage), found by `file` when the registry
    // is built; checked against the pins only when the pack is opened.
    std::string_view content;
};

// One file compiled into the program, by name.
struct CarriedFile {
    std::string_view name;
    std::string_view bytes;
};
// The prompt pack files this program carries (native/registry/packs).
std::span<const CarriedFile> carried_pack_files();

struct AdapterRegistry {
    std::vector<AdapterDef> adapters;
    std::vector<ModelCatalogEntry> composite_entries;
    std::vector<PolicyPackDef> policy_packs;
    std::vector<CarriedPackDef> carried_packs;
};

inline constexpr std::uint32_t kRegistrySchemaVersion = 1;
inline constexpr std::uint32_t kServedContract = 9;

// The arm that serves a runtime: `mlx` for Mlx, `gguf` otherwise.
const std::optional<AdapterArm>& arm_for(const AdapterDef& adapter, ModelRuntime runtime);

// Builds a registry from a document against the built-in base models, with
// every check; the first failure is the reply. A carried pack's file is
// looked up among `carried` (this program's files unless given).
std::expected<AdapterRegistry, std::string> build_adapter_registry(std::string_view text,
                                                                   const std::vector<ModelCatalogEntry>& base_models);
std::expected<AdapterRegistry, std::string> build_adapter_registry(std::string_view text,
                                                                   const std::vector<ModelCatalogEntry>& base_models,
                                                                   std::span<const CarriedFile> carried);

// The registry of this build, built on first use. A failing build throws
// (a fatal internal error) and leaves nothing behind, so a later access
// builds again and fails again.
const AdapterRegistry& adapter_registry();
std::vector<AdapterDef> registry_adapters();
std::vector<PolicyPackDef> registry_policy_packs();
std::vector<CarriedPackDef> registry_carried_packs();
std::optional<AdapterDef> find_registry_adapter(std::string_view name);

// The checks that model resolution and the download driver repeat against
// the full catalogue before they use an adapter.
std::expected<void, std::string> validate_adapter_arm(const AdapterDef& adapter,
                                                      const std::vector<ModelCatalogEntry>& catalogue);
std::expected<void, std::string> validate_composite_entry(const ModelCatalogEntry& entry,
                                                          const std::vector<AdapterDef>& adapters,
                                                          const std::vector<ModelCatalogEntry>& catalogue);
std::expected<void, std::string> validate_composite_with_catalogue(const ModelCatalogEntry& entry,
                                                                   const std::vector<AdapterDef>& adapters);
std::expected<void, std::string> validate_adapter_with_catalogue(const AdapterDef& adapter);

// The base model of a composite entry: the `base_model` of the entry's
// adapter's arm for its runtime; none for a plain entry or a missing arm.
std::optional<std::string> composite_base_model(const ModelCatalogEntry& entry,
                                                const std::vector<AdapterDef>& adapters);

// The last path segment of the pack's URL, which must end in ".pack"
// (compared without case; the name keeps the case it has).
std::expected<std::string, std::string> pack_file_name(const PolicyPackDef& pack);

} // namespace corvane::downloads
