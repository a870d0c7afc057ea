#pragma once
// The download of one model file into the models folder: probe the sources,
// plan the chunks, resume from the part manifest or start afresh, transfer,
// verify and publish. A file without a pinned size and SHA-256 digest is
// never downloaded.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/event_sink.h"
#include "downloads/chunked_transfer.h"
#include "downloads/download_state.h"

namespace corvane::downloads {

// What the download needs of a catalogue entry.
struct ModelFile {
    std::string name;      // catalogue name
    std::string gguf_file; // file name in the models folder
    std::optional<std::string> download_url;
    std::optional<std::string> mirror_url;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> sha256_hash; // lower-case hexadecimal
};

struct ModelDownloadContext {
    DownloadState& state;
    app::EventSink& events;
    std::filesystem::path models_dir;
    TransferTiming timing{};
};

// 4 chunks below 1 GiB, 6 below 3 GiB, 8 from there; at least 5 MiB each.
unsigned plan_chunk_count(std::uint64_t size_bytes);

// "F.part" and "F.part.json" beside F ("x.gguf" -> "x.gguf.part").
std::filesystem::path part_file_path(const std::filesystem::path& models_dir, const std::string& gguf_file);
std::filesystem::path part_manifest_path(const std::filesystem::path& models_dir, const std::string& gguf_file);

// The bytes a later call would resume from: the manifest's counts, or 0 when
// there is no manifest, no part file, or the manifest is for another size.
std::uint64_t recorded_download_bytes(const std::filesystem::path& models_dir, const ModelFile& model);

// The driver for one file (the caller holds the download lock).
std::expected<void, std::string> run_model_file_download(const ModelFile& model, ModelDownloadContext& context);

// One download at a time, in the order asked: waits for the download lock,
// refuses with "Download cancelled" when a cancel came while it waited, then
// runs `work` while holding it.
std::expected<void, std::string> run_in_download_turn(DownloadState& state, const std::string& name,
                                                      const std::function<std::expected<void, std::string>()>& work);

// The driver in its turn; after a success, the superseded model files go.
std::expected<void, std::string> download_model_file(const ModelFile& model, ModelDownloadContext& context);

// Merged-model files that newer models replace, removed from the models
// folder after every successful download.
inline constexpr const char* kSupersededModelFiles[] = {"corvane-qwen3-4b-v2-q6_k.gguf"};
void remove_superseded_models(const std::filesystem::path& models_dir);

// Cancels the running download and every call waiting for the lock.
std::expected<void, std::string> request_download_cancel(DownloadState& state);

} // namespace corvane::downloads
