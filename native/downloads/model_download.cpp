/*
 * Fetches one model file in chunks and hands it on for publishing once its digest is computed.
 * Between calls a download lives in two files beside the target: the part file with the bytes and
 * a JSON manifest with the count written in each chunk. run_in_download_turn takes the download
 * lock and clears the cancel flag, so the driver must run inside such a turn. DownloadState
 * carries progress figures out and the cancel request in: a flag for the running call, an epoch
 * for calls still waiting.
 */
#include "downloads/model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "base/log_targets.h"
#include "downloads/download_progress.h"
#include "downloads/part_manifest.h"
#include "downloads/verify_publish.h"
#include "base/private_files.h"

namespace corvane::downloads {
namespace {

constexpr std::uint64_t kChunkUnit = 5ull * 1024 * 1024;
constexpr std::uint64_t kOneGiB = 1073741824ull;
constexpr std::uint64_t kThreeGiB = 3221225472ull;
constexpr auto kConnectTimeout = std::chrono::seconds(20);

std::filesystem::path with_suffix(const std::filesystem::path& models_dir, const std::string& file, const char* suffix)
{
    return models_dir / (file + suffix);
}

bool is_lower_hex_digest(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

unsigned plan_chunk_count(std::uint64_t size_bytes)
{
    std::uint64_t cap = size_bytes < kOneGiB ? 4 : size_bytes < kThreeGiB ? 6 : 8;
    // The division counts full 5 MiB units: 12 MiB gives 2 chunks, while 2 GiB gives 409 and is
    // held to the cap of 6. Below 5 MiB it gives 0, which the next line raises to one chunk.
    std::uint64_t count = std::min(size_bytes / kChunkUnit, cap);
    return static_cast<unsigned>(std::max<std::uint64_t>(count, 1));
}

std::filesystem::path part_file_path(const std::filesystem::path& models_dir, const std::string& gguf_file)
{
    return with_suffix(models_dir, gguf_file, ".part");
}

std::filesystem::path part_manifest_path(const std::filesystem::path& models_dir, const std::string& gguf_file)
{
    return with_suffix(models_dir, gguf_file, ".part.json");
}

std::uint64_t recorded_download_bytes(const std::filesystem::path& models_dir, const ModelFile& model)
{
    if (model.gguf_file.empty()) return 0;
    auto manifest = read_part_manifest(part_manifest_path(models_dir, model.gguf_file));
    std::error_code error;
    // Without its part file a manifest resumes nothing: the next call starts
    // afresh, so it must not be shown as bytes already there.
    if (!manifest || !std::filesystem::is_regular_file(part_file_path(models_dir, model.gguf_file), error)) return 0;
    if (model.size_bytes && manifest->total_bytes != *model.size_bytes) return 0;
    return std::accumulate(manifest->written.begin(), manifest->written.end(), std::uint64_t{0});
}

std::expected<void, std::string> run_model_file_download(const ModelFile& model, ModelDownloadContext& context)
{
    DownloadState& state = context.state;
    if (model.gguf_file.empty())
        return std::unexpected("Model " + model.name +
                               " is downloaded on-demand by the sidecar; explicit download is not supported");
    std::error_code folder_error;
    std::filesystem::create_directories(context.models_dir, folder_error);
    if (folder_error) return std::unexpected("Failed to create models directory: " + folder_error.message());
    auto final_path = context.models_dir / model.gguf_file;
    auto part_path = part_file_path(context.models_dir, model.gguf_file);
    auto manifest_path = part_manifest_path(context.models_dir, model.gguf_file);

    // Cleared ahead of the checks below, so a call they refuse leaves zeros and not the figures of
    // the previous download.
    state.downloaded_bytes = 0;
    state.total_bytes = 0;
    state.speed_mbps = 0.0f;
    state.verifying = false;
    {
        std::lock_guard guard(state.active_model_lock);
        state.active_model = model.name;
    }

    auto client = http_client::build_http_client().connect_timeout(kConnectTimeout).build();
    if (!client) return std::unexpected("Failed to create HTTP client: " + client.error());
    if (!model.download_url) return std::unexpected("Model " + model.name + " has no download_url");
    if (!model.size_bytes) return std::unexpected("Model " + model.name + " has no pinned size_bytes");
    // Nothing without a pin: a file that cannot be checked is not fetched.
    if (!model.sha256_hash || !is_lower_hex_digest(*model.sha256_hash))
        return std::unexpected("Model " + model.name + " has no pinned sha256_hash");
    const std::uint64_t size = *model.size_bytes;

    std::vector<std::string> candidates{*model.download_url};
    if (model.mirror_url) candidates.push_back(*model.mirror_url);
    auto source = probe_download_source(*client, candidates, size, context.timing.wait_limit, state.cancel_requested);
    if (!source) return std::unexpected(source.error());

    const unsigned chunk_count = plan_chunk_count(size);
    std::vector<std::uint64_t> counts;
    auto manifest = read_part_manifest(manifest_path);
    std::error_code exists_error;
    // The counts are stored by chunk index, so they fit only the same size cut into the same
    // number of chunks: four counts cannot be laid over a plan of six.
    bool resume = manifest && manifest->total_bytes == size && manifest->written.size() == chunk_count &&
                  std::filesystem::is_regular_file(part_path, exists_error);
    if (resume) {
        // A count beyond its chunk cannot be true; the chunk starts over.
        counts = manifest->written;
        for (unsigned i = 0; i < chunk_count; ++i) {
            if (counts[i] > chunk_bounds(size, chunk_count, i).length()) counts[i] = 0;
        }
    } else {
        // O_TRUNC drops whatever an unusable part file held, and ftruncate then gives it the full
        // length at once. The length of a part file therefore says nothing of the progress; the
        // manifest's counts do.
        int fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, platform::kPrivateFileMode);
        if (fd < 0) return std::unexpected("Failed to create part file: " + std::string(std::strerror(errno)));
        // A part file left by an older attempt keeps its mode through O_TRUNC.
        int sized = ::fchmod(fd, platform::kPrivateFileMode) == 0 ? ::ftruncate(fd, static_cast<off_t>(size)) : -1;
        // Saved before close, which may set errno itself.
        int size_errno = errno;
        ::close(fd);
        if (sized != 0) return std::unexpected("Failed to pre-allocate file: " + std::string(std::strerror(size_errno)));
        counts.assign(chunk_count, 0);
        // The zero counts are recorded before the transfer begins, so that an old manifest does
        // not go on describing the file just emptied.
        if (auto written = write_part_manifest(manifest_path, PartManifest{size, counts}); !written)
            return std::unexpected(written.error());
    }

    std::uint64_t start_count = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
    emit_download_status(context.events, model.name, start_count > 0 ? "resuming" : "starting", start_count);
    std::atomic<std::uint64_t> byte_counter{start_count};
    state.downloaded_bytes = start_count;
    state.total_bytes = size;
    auto started = std::chrono::steady_clock::now();

    // Atomics can be neither copied nor moved, so the vector gets its final length here and is
    // filled in place. The job and the digest's callback both refer to it, so it must not be
    // resized. The digest is declared later and so destroyed first, before the counts it reads.
    std::vector<std::atomic<std::uint64_t>> written(chunk_count);
    for (unsigned i = 0; i < chunk_count; ++i) written[i] = counts[i];
    TransferJob job;
    job.source_url = *source;
    job.client = &*client;
    job.part_path = part_path;
    job.manifest_path = manifest_path;
    job.total_bytes = size;
    job.chunk_count = chunk_count;
    job.written = written;
    job.byte_counter = &byte_counter;
    job.state = &state;
    job.events = &context.events;
    job.name = model.name;
    job.timing = context.timing;
    // The digest follows the transfer through the part file, so that little
    // of it is left to compute once the last chunk is in.
    FollowingDigest digest(part_path, size, [&] { return written_from_start(size, chunk_count, written); });
    job.digest = &digest;
    // A cancel is told from other failures by the word "cancelled" in the error text, so rewording
    // that error would lose the event. The part file and manifest are not removed here, which lets
    // a later call resume.
    if (auto moved = transfer_chunks(job); !moved) {
        if (moved.error().find("cancelled") != std::string::npos)
            emit_download_status(context.events, model.name, "cancelled", byte_counter.load());
        return std::unexpected(moved.error());
    }

    state.verifying = true;
    emit_download_status(context.events, model.name, "verifying", size);
    auto computed = digest.finish();
    auto published = computed ? publish_if_digest_matches(part_path, final_path, *model.sha256_hash, *computed)
                              : std::expected<void, std::string>(std::unexpected(computed.error()));
    state.verifying = false;
    std::error_code ignored;
    if (!published) {
        // The manifest goes only when the part file is gone and nothing is left for it to
        // describe. Otherwise both stay, and the next call can resume from the counts.
        if (!std::filesystem::exists(part_path, ignored)) std::filesystem::remove(manifest_path, ignored);
        return std::unexpected(published.error());
    }
    std::filesystem::remove(manifest_path, ignored);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Only the bytes of this call count, in MiB per second: a file of 1000 MiB resumed at 400 and
    // done in 60 seconds gives 10. The min keeps the unsigned subtraction from wrapping.
    double speed = seconds > 0 ? static_cast<double>(size - std::min(size, start_count)) / 1048576.0 / seconds : 0.0;
    emit_download_progress(context.events, DownloadProgress{model.name, size, size, 100.0, speed, false});
    emit_download_status(context.events, model.name, "complete", size);
    return {};
}

std::expected<void, std::string> run_in_download_turn(DownloadState& state, const std::string& name,
                                                      const std::function<std::expected<void, std::string>()>& work)
{
    // Read before the wait and compared after it. If it was 3 on entry and a cancel made it 4
    // while another download held the lock, this call is refused; a cancel made before entry is
    // already in the value read.
    std::uint64_t epoch = state.cancel_epoch.load();
    state.download_lock.lock_for(name);
    // lock_for has already taken the lock; the guard adopts it, to release it on every way out, an
    // exception from the work included.
    std::lock_guard turn(state.download_lock, std::adopt_lock);
    {
        // The compare and the clearing share the lock that request_download_cancel takes, so a
        // cancel falls either before the compare, and is seen, or after the clearing, and stays
        // set.
        std::lock_guard guard(state.cancel_requested.lock);
        // A cancel made while this call waited for its turn is kept.
        if (state.cancel_epoch.load() != epoch) return std::unexpected("Download cancelled");
        state.cancel_requested.requested = false;
    }
    return work();
}

std::expected<void, std::string> download_model_file(const ModelFile& model, ModelDownloadContext& context)
{
    return run_in_download_turn(context.state, model.name, [&]() -> std::expected<void, std::string> {
        auto result = run_model_file_download(model, context);
        if (result) remove_superseded_models(context.models_dir);
        return result;
    });
}

void remove_superseded_models(const std::filesystem::path& models_dir)
{
    for (const char* name : kSupersededModelFiles) {
        std::error_code error;
        // A file that was not there makes remove return false without an error, so nothing is
        // logged. A real failure is logged and does not undo the download.
        if (std::filesystem::remove(models_dir / name, error)) {
            log::kModelManagerLog.debug("[model_manager] removed superseded merged model {}", name);
        } else if (error && error != std::errc::no_such_file_or_directory) {
            log::kModelManagerLog.warn("[model_manager] superseded merged model {} left on disk (cleanup failed): {}", name, error.message());
        }
    }
}

std::expected<void, std::string> request_download_cancel(DownloadState& state)
{
    std::lock_guard guard(state.cancel_requested.lock);
    // The epoch reaches calls waiting for their turn, the flag the running one. With no download
    // about, the request does not linger: the next turn starts from the new epoch and clears the
    // flag.
    ++state.cancel_epoch;
    state.cancel_requested.requested = true;
    return {};
}

} // namespace corvane::downloads
