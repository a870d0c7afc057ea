#pragma once
// The resume record of a model download, beside its part file: how many
// bytes of each chunk are in the part file and were synced before the record
// was written. {"total_bytes":3013027808,"written":[0,0,0,0,0,0]}
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::downloads {

struct PartManifest {
    std::uint64_t total_bytes = 0;
    std::vector<std::uint64_t> written;
    bool operator==(const PartManifest&) const = default;
};

// Writes the compact form through the temporary manifest (".json.tmp")
// and a rename.
std::expected<void, std::string> write_part_manifest(const std::filesystem::path& path, const PartManifest& manifest);

// The manifest, or none when it cannot be read or is not a valid manifest:
// an object with both keys (any order, unknown keys ignored, no key twice)
// or the array [total, [counts]], with unsigned whole numbers only.
std::optional<PartManifest> read_part_manifest(const std::filesystem::path& path);
std::optional<PartManifest> parse_part_manifest(std::string_view text);

// Snapshot of the counts, full sync of the part file, then the manifest:
// the manifest never records bytes that were not on stable storage.
std::expected<void, std::string> write_checkpoint(int part_fd, const std::filesystem::path& manifest_path,
                                                  std::uint64_t file_size,
                                                  std::span<const std::atomic<std::uint64_t>> written);

} // namespace corvane::downloads
