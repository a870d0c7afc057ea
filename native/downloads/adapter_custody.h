#pragma once
// The adapter store's custody: entry folders the registry no longer names
// are swept away, and stored adapters are handed to the inference engine as
// private working copies in a folder of their own (".adapter-plain" beside
// the adapter store), which every engine start clears.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/adapter_registry.h"
#include "downloads/model_shelf.h"

namespace corvane::downloads {

inline constexpr std::uint64_t kStoredAdapterCap = 2147483648ull; // 2^31

// CORVANE_ADAPTER_TEMP_OVERRIDE/.adapter-plain when the variable is set,
// else the models folder's ".adapter-plain"; nothing is created.
std::expected<std::filesystem::path, std::string> adapter_plaintext_root();
// Removes the root with everything in it (a link is removed, never followed).
void remove_adapter_plaintext_root();
// Creates the root, private to this user (0700). A root that is a symbolic
// link or belongs to another user is refused: its contents would not be ours.
std::expected<std::filesystem::path, std::string> create_plaintext_root();

// Removes the entry folders of the adapter store that neither a composite
// model of the catalogue nor a registry pack names; files lying in the store
// itself stay. `before_removal`, when given, runs once before the first
// folder goes (and not at all when nothing is to go). Answers how many went.
std::size_t sweep_unregistered_adapter_folders(const ModelShelf& shelf, const std::vector<PolicyPackDef>& packs,
                                               const std::function<void()>& before_removal = {});

// A prepared adapter; dropping it removes the file, or the folder with
// everything in it.
class TempArtifact {
public:
    explicit TempArtifact(std::filesystem::path path) : path_(std::move(path)) {}
    TempArtifact(TempArtifact&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempArtifact& operator=(TempArtifact&&) = delete;
    ~TempArtifact();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A private copy (0600, a new name for every preparation) of a stored GGUF
// adapter inside the plaintext root, copied in the kernel, not through memory.
std::expected<TempArtifact, std::string> prepare_gguf_adapter(const std::filesystem::path& stored);

// One Zstandard stream, read from `next` (each call gives the next bytes, an
// empty view at the end) and handed to `sink` as it is decompressed. A frame
// that declares more than `cap` bytes is refused before anything is
// decompressed, and one that produces more is refused before the byte over
// the cap reaches the sink.
std::expected<void, std::string> decompress_zstd_capped(const std::function<std::string_view()>& next,
                                                       const std::function<void(std::string_view)>& sink,
                                                       std::uint64_t cap = kStoredAdapterCap);

// An MLX adapter (a Zstandard stream, at most 2^31 bytes once decompressed,
// holding a tar of plain files under bare names) unpacked into a private
// folder; it must hold "adapter_config.json" and "adapters.safetensors".
std::expected<TempArtifact, std::string> unpack_mlx_adapter(const std::filesystem::path& stored);

} // namespace corvane::downloads
