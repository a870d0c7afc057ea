#pragma once
// Moves a model file from the network into its pre-sized part file in up to
// 8 ranged chunks, one thread each, with positioned writes of 4 MiB,
// retries with back-off while a chunk keeps making progress, and a cancel
// seen within 250 ms. Every chunk answer must start where the request
// asked and a chunk never writes past its own end: the part file only ever
// holds bytes at the offsets they came for. A chunk holds received bytes
// for at most a second before it writes them, however slowly they come, so
// that each checkpoint records all but the last second of what arrived.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/event_sink.h"
#include "downloads/download_state.h"
#include "downloads/verify_publish.h"
#include "http_client/http_client.h"

namespace corvane::downloads {

// The limits of a transfer; the tests shorten them, the product never does.
struct TransferTiming {
    std::chrono::milliseconds wait_limit{std::chrono::seconds(30)};
    std::chrono::milliseconds backoff_base{std::chrono::seconds(1)};
    std::chrono::milliseconds progress_interval{500};
    int checkpoint_every_ticks = 10;
};

inline constexpr std::size_t kWriteBuffer = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kLongestBufferHold{1000};
inline constexpr int kRetriesWithoutProgress = 5;

// The first candidate URL that serves byte ranges of a file of exactly
// `expected_size` bytes, or the user's failure text.
std::expected<std::string, std::string> probe_download_source(const http_client::HttpClient& client,
                                                              std::span<const std::string> candidates,
                                                              std::uint64_t expected_size,
                                                              std::chrono::milliseconds wait_limit,
                                                              const CancelFlag& cancel);

struct ChunkPlan {
    std::uint64_t first = 0; // first byte
    std::uint64_t last = 0;  // last byte
    std::uint64_t length() const { return last - first + 1; }
};

// Chunk i of n over a file of `total` bytes; the last takes the remainder.
ChunkPlan chunk_bounds(std::uint64_t total, unsigned count, unsigned index);

struct TransferJob {
    std::string source_url;
    const http_client::HttpClient* client = nullptr;
    std::filesystem::path part_path;
    std::filesystem::path manifest_path;
    std::uint64_t total_bytes = 0;
    unsigned chunk_count = 1;
    std::span<std::atomic<std::uint64_t>> written; // one per chunk
    std::atomic<std::uint64_t>* byte_counter = nullptr;
    DownloadState* state = nullptr; // cancel flag, live numbers
    app::EventSink* events = nullptr;
    std::string name;
    TransferTiming timing;
    FollowingDigest* digest = nullptr; // told whenever a chunk has written more
};

// Bytes from the start of the file that are in the part file: every
// complete chunk in order, then what the first incomplete one has written.
std::uint64_t written_from_start(std::uint64_t total, unsigned count, std::span<const std::atomic<std::uint64_t>> written);

// Runs the unfinished chunks and the progress ticker; on success the part
// file's data is synced. Failure texts: "Failed to open part file: {}",
// "Download cancelled", the disk-full or generic text, "Failed to sync file: {}".
std::expected<void, std::string> transfer_chunks(const TransferJob& job);

} // namespace corvane::downloads
