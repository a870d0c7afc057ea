/*
 * Fetches one file over several range requests at once, straight into place in an existing part
 * file, and can take up where an earlier attempt stopped. probe_download_source picks the source;
 * transfer_chunks then runs one thread per unfinished chunk and a ticker thread for progress and
 * checkpoints. The threads share the file descriptor, the job's byte_counter and its written
 * counts, one per chunk. A written count rises only after its bytes went into the file, so
 * retries, checkpoints and later attempts can start from it.
 */
#include "downloads/chunked_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log_targets.h"
#include "downloads/download_progress.h"
#include "downloads/part_manifest.h"
#include "downloads/verify_publish.h"

namespace corvane::downloads {
namespace {

using Clock = std::chrono::steady_clock;
using http_client::FailureKind;
using http_client::ResponseHead;

constexpr const char* kCancelled = "Download cancelled";
constexpr std::size_t kLargestWrite = 2147483647;
constexpr double kMiB = 1048576.0;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

std::string seconds_text(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
    return std::to_string(limit.count()) + "ms";
}

// "bytes 0-0/12345": the number after the last "/", or none.
std::optional<std::uint64_t> content_range_total(const std::optional<std::string>& header)
{
    if (!header) return std::nullopt;
    for (char c : *header) {
        if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
    }
    auto slash = header->rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string_view digits(*header);
    digits.remove_prefix(slash + 1);
    // from_chars does not take a leading "+", so one is stripped first. The end test afterwards
    // refuses trailing text, and a total of "*" gives none, as does a number too large for 64
    // bits.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// "bytes S-E/T" as (S, E), or none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> content_range_span(const std::optional<std::string>& header)
{
    if (!header || header->rfind("bytes ", 0) != 0) return std::nullopt;
    std::string_view rest(*header);
    rest.remove_prefix(6);
    auto dash = rest.find('-');
    auto slash = rest.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    auto a = std::from_chars(rest.data(), rest.data() + dash, first);
    auto b = std::from_chars(rest.data() + dash + 1, rest.data() + slash, last);
    if (a.ec != std::errc() || a.ptr != rest.data() + dash || b.ec != std::errc() || b.ptr != rest.data() + slash ||
        last < first)
        return std::nullopt;
    return std::pair{first, last};
}

// Sleeps `total` in slices of at most 250 ms; false when a cancel came.
bool sleep_unless_cancelled(std::chrono::milliseconds total, const CancelFlag& cancel)
{
    auto until = Clock::now() + total;
    while (true) {
        if (cancel.is_set()) return false;
        auto now = Clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(250), until - now));
    }
}

// Writes at a given offset without moving the file position, so chunk threads can share one
// descriptor. A short write goes on from where it stopped, and one broken off by a signal (EINTR)
// is tried again with the same bytes.
std::expected<void, std::string> write_all_at(int fd, const char* data, std::size_t length, std::uint64_t offset)
{
    while (length > 0) {
        ssize_t wrote = ::pwrite(fd, data, std::min(length, kLargestWrite), static_cast<off_t>(offset));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("pwrite failed: " + std::string(std::strerror(errno)));
        }
        if (wrote == 0) return std::unexpected(std::string("failed to write whole buffer"));
        data += wrote;
        length -= static_cast<std::size_t>(wrote);
        offset += static_cast<std::uint64_t>(wrote);
    }
    return {};
}

// Refuses the answer at its head, so no body is taken; the client still returns that head, and the
// probe reads the status and Content-Range from it.
class ProbeSink final : public http_client::ResponseSink {
public:
    bool on_head(const ResponseHead&) override { return false; }
    bool on_piece(std::string_view) override { return false; }
};

// One chunk's attempt: receives the body into the chunk's buffer, checks
// where the answer starts, and never takes more than the chunk still needs.
class ChunkSink final : public http_client::ResponseSink {
public:
    ChunkSink(const TransferJob& job, unsigned index, const ChunkPlan& plan, int fd, std::vector<char>& buffer)
        : job_(job), index_(index), plan_(plan), fd_(fd), buffer_(buffer)
    {
    }

    std::optional<std::string> failure; // why the sink stopped the attempt
    bool head_seen = false;

    bool on_head(const ResponseHead& head) override
    {
        head_seen = true;
        if (head.status != 206) {
            failure = "Chunk " + std::to_string(index_) + " expected 206 Partial Content, got " + head.status_text() +
                      " — server may not support Range requests";
            return false;
        }
        // The buffer is empty when an attempt begins, so the next byte wanted is the chunk's start
        // plus its written count. An answer starting elsewhere would put bytes in the wrong place
        // and is refused, as is one reaching past the chunk or naming another total. One that ends
        // sooner is accepted; download_chunk then asks for the rest.
        std::uint64_t asked = plan_.first + job_.written[index_].load();
        auto span = content_range_span(head.content_range);
        if (!span || span->first != asked || span->second > plan_.last ||
            content_range_total(head.content_range) != job_.total_bytes) {
            failure = "Chunk " + std::to_string(index_) + " asked for bytes from " + std::to_string(asked) +
                      " but the server sent " + head.content_range.value_or("no Content-Range");
            return false;
        }
        return true;
    }

    bool on_piece(std::string_view piece) override
    {
        if (job_.state->cancel_requested.is_set()) {
            failure = kCancelled;
            return false;
        }
        // What the chunk still lacks after the bytes on file and in the buffer: of 100 bytes with
        // 60 written and 30 held, 10 are left, and a piece of 16 is cut to 10. Bytes past that
        // would land in the next chunk's range. The part that fits is kept although the attempt
        // fails.
        std::uint64_t room = plan_.length() - job_.written[index_].load() - buffer_.size();
        bool too_long = piece.size() > room;
        if (too_long) piece = piece.substr(0, static_cast<std::size_t>(room));
        // Counted on arrival, before the write, so progress runs ahead of the written counts by
        // what the buffers hold; flush takes the count back when a write fails.
        job_.byte_counter->fetch_add(piece.size());
        if (buffer_.empty()) first_buffered_ = Clock::now();
        buffer_.insert(buffer_.end(), piece.begin(), piece.end());
        if (buffer_.size() >= kWriteBuffer || held_too_long()) {
            if (auto flushed = flush(); !flushed) {
                failure = flushed.error();
                return false;
            }
        }
        if (too_long) {
            failure = "Chunk " + std::to_string(index_) + " sent more than its " + std::to_string(plan_.length()) +
                      " bytes";
            return false;
        }
        return true;
    }

    // Between waits for the network: bytes that came slowly are written
    // once they have been held for a second. False when that write failed
    // (`failure` says why).
    bool flush_if_held_too_long()
    {
        if (buffer_.empty() || !held_too_long()) return true;
        if (auto flushed = flush(); !flushed) {
            failure = flushed.error();
            return false;
        }
        return true;
    }

    // Writes the buffer at the chunk's first byte plus its written count.
    std::expected<void, std::string> flush()
    {
        if (buffer_.empty()) return {};
        std::uint64_t offset = plan_.first + job_.written[index_].load();
        auto wrote = write_all_at(fd_, buffer_.data(), buffer_.size(), offset);
        std::size_t length = buffer_.size();
        // The buffer is emptied even when the write failed. As the written count has not moved,
        // the next attempt asks the server for the same bytes again, and byte_counter gives them
        // up so that they are not counted twice.
        buffer_.clear();
        if (!wrote) {
            job_.byte_counter->fetch_sub(length);
            return std::unexpected("Write error in chunk " + std::to_string(index_) + ": " + wrote.error());
        }
        // Start writing these pages to the disk now, without waiting for
        // them: the disk then works while the network does, and a
        // download's dirty pages stay about one buffer per chunk. Left to
        // the page cache they pile up to gigabytes, and the sync of a
        // checkpoint, of a cancel or at the end writes them all at once
        // (a cancel then took half a second and more on a slow disk).
        ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
        // Raised only once the bytes are in the file, since checkpoints and retries rely on it,
        // and before the poke, so that whoever it wakes meets the new count.
        job_.written[index_].fetch_add(length);
        if (job_.digest != nullptr) job_.digest->poke();
        return {};
    }

private:
    bool held_too_long() const { return Clock::now() - first_buffered_ >= kLongestBufferHold; }

    const TransferJob& job_;
    unsigned index_;
    ChunkPlan plan_;
    int fd_;
    std::vector<char>& buffer_;
    Clock::time_point first_buffered_{};
};

// Runs attempts until the chunk is whole, a cancel comes or the retries run out. Each attempt asks
// only for what is missing, so bytes from a broken connection are kept. Failures of the request,
// the sink and the last flush are first gathered into attempt_failure, then handled in one place
// at the end of the loop.
std::expected<void, std::string> download_chunk(const TransferJob& job, unsigned index, int fd)
{
    ChunkPlan plan = chunk_bounds(job.total_bytes, job.chunk_count, index);
    const CancelFlag& cancel = job.state->cancel_requested;
    std::vector<char> buffer;
    buffer.reserve(kWriteBuffer + 512 * 1024);
    int retries = 0;
    while (true) {
        std::uint64_t before = job.written[index].load();
        if (cancel.is_set()) return std::unexpected(kCancelled);
        // Also the way out after a body that was too long: its surplus was cut and the chunk is
        // full, so the retry ends here without a new request.
        if (before >= plan.length()) return {};

        http_client::GetRequest request;
        request.url = job.source_url;
        // HTTP ranges include both ends: for a chunk of 250-499 with 100 bytes written the header
        // asks for 350-499.
        request.headers.push_back("Range: bytes=" + std::to_string(plan.first + before) + "-" + std::to_string(plan.last));
        request.response_limit = job.timing.wait_limit;
        request.piece_limit = job.timing.wait_limit;
        ChunkSink sink(job, index, plan, fd, buffer);
        // Asked between waits, on this thread: a failed write of held bytes
        // stops the attempt as well.
        request.cancelled = [&cancel, &sink] { return !sink.flush_if_held_too_long() || cancel.is_set(); };
        auto result = job.client->get(request, sink);

        std::optional<std::string> attempt_failure;
        if (!result) {
            const auto& failure = result.error();
            switch (failure.kind) {
            // The callback above also stops the request when a write of held bytes failed;
            // sink.failure is then set and tells that from a user's cancel.
            case FailureKind::Cancelled: attempt_failure = sink.failure.value_or(kCancelled); break;
            case FailureKind::Overdue: attempt_failure = failure.error.text; break;
            case FailureKind::NoResponse:
                attempt_failure = "Chunk " + std::to_string(index) + " request got no response";
                break;
            case FailureKind::Stalled:
                attempt_failure = "Chunk " + std::to_string(index) + " stalled: no data for " + seconds_text(job.timing.wait_limit);
                break;
            case FailureKind::Stopped: attempt_failure = sink.failure.value_or("stopped"); break;
            case FailureKind::Client:
                http_client::classify_proxy_failure(failure.error);
                attempt_failure = sink.head_seen ? "Stream error in chunk " + std::to_string(index) + ": " + failure.error.text
                                                 : "Chunk " + std::to_string(index) + " request failed: " + failure.error.text;
                break;
            }
        } else if (sink.failure) {
            attempt_failure = sink.failure; // the head was refused
        }
        // Whatever arrived is written before the failure is handled, so a
        // retry continues from the first byte not yet on disk.
        auto flushed = sink.flush();
        if (!attempt_failure) {
            if (!flushed) attempt_failure = flushed.error();
            else if (job.written[index].load() == plan.length()) return {};
            else
                attempt_failure = "Chunk " + std::to_string(index) + " ended early: " +
                                  std::to_string(job.written[index].load()) + " of " + std::to_string(plan.length()) + " bytes";
        }

        const std::string& failure = *attempt_failure;
        // Cancels are recognised by this word in the text, here and in transfer_chunks, so
        // kCancelled must keep it.
        if (contains(failure, "cancelled")) return std::unexpected(failure);
        // Any byte written since the attempt began earns a fresh set of retries, so a line that
        // keeps breaking can still finish, while a chunk that gets nothing gives up after
        // kRetriesWithoutProgress.
        if (job.written[index].load() > before) retries = 0;
        else if (retries >= kRetriesWithoutProgress) {
            log::kModelManagerLog.warn("[model download] Chunk {} gave up after {} retries without progress: {}", index,
                      kRetriesWithoutProgress, http_client::redact_userinfo_in_text(failure));
            return std::unexpected(model_download_failure_text(failure));
        }
        log::kModelManagerLog.info("[model download] Chunk {} will retry: {}", index, http_client::redact_userinfo_in_text(failure));
        // The wait doubles with each retry in a row without progress: one, two, then four times
        // backoff_base.
        if (!sleep_unless_cancelled(job.timing.backoff_base * (1LL << retries), cancel))
            return std::unexpected(kCancelled);
        ++retries;
    }
}

// Measures the speed over the last 5 seconds, reports twice a second and
// writes a checkpoint every tenth tick. A stop wakes it at once; the tick
// that was under way still ends with its event.
class ProgressTicker {
public:
    ProgressTicker(const TransferJob& job, int fd) : job_(job), fd_(fd), thread_([this] { run(); }) {}
    ~ProgressTicker() { stop(); }

    void stop()
    {
        {
            // Set under the lock so that the ticker cannot miss it between its test and its wait.
            // The join is skipped on a second call, as the destructor also runs after an explicit
            // stop.
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run()
    {
        std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;
        int ticks = 0;
        while (true) {
            {
                std::unique_lock guard(lock_);
                if (stopping_) return;
                wake_.wait_for(guard, job_.timing.progress_interval, [&] { return stopping_; });
            }
            auto now = Clock::now();
            std::uint64_t bytes = job_.byte_counter->load();
            samples.emplace_back(now, bytes);
            while (samples.size() > 1 && now - samples.front().first > std::chrono::seconds(5)) samples.pop_front();
            // The window's oldest sample is the base of the speed: 10 MiB then and 40 MiB 5 s
            // later give 6 MiB a second. The first tick has only itself to compare with and
            // reports 0, as does a count that fell after a failed write.
            auto [oldest_at, oldest_bytes] = samples.front();
            double seconds = oldest_at < now ? std::chrono::duration<double>(now - oldest_at).count() : 0.0;
            double speed = seconds > 0 ? static_cast<double>(bytes > oldest_bytes ? bytes - oldest_bytes : 0) / kMiB / seconds : 0.0;
            job_.state->downloaded_bytes.store(bytes);
            job_.state->speed_mbps.store(static_cast<float>(speed));
            double percent = job_.total_bytes == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(job_.total_bytes) * 100.0;
            emit_download_progress(*job_.events, DownloadProgress{job_.name, bytes, job_.total_bytes, percent, speed, false});
            if (++ticks % job_.timing.checkpoint_every_ticks == 0) {
                auto written = write_checkpoint(fd_, job_.manifest_path, job_.total_bytes, job_.written);
                if (!written) log::kModelManagerLog.warn("[model download] checkpoint failed: {}", written.error());
            }
        }
    }

    const TransferJob& job_;
    int fd_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Declared last: members are initialised in this order, so the lock, the condition variable
    // and the flag exist before the thread uses them.
    std::thread thread_;
};

} // namespace

// The length of the unbroken run of bytes from the start of the file. For 1000 bytes in 4 chunks
// with 250, 100, 250 and 0 written it is 350: the third chunk is whole but lies behind a gap.
std::uint64_t written_from_start(std::uint64_t total, unsigned count, std::span<const std::atomic<std::uint64_t>> written)
{
    for (unsigned index = 0; index < count; ++index) {
        ChunkPlan plan = chunk_bounds(total, count, index);
        std::uint64_t done = std::min(written[index].load(), plan.length());
        if (done < plan.length()) return plan.first + done;
    }
    return total;
}

ChunkPlan chunk_bounds(std::uint64_t total, unsigned count, unsigned index)
{
    // The last chunk takes the remainder: 10 bytes in 4 chunks give 0-1, 2-3, 4-5 and 6-9. count
    // must not be 0 and total must be at least count; a length of 0 would put the last byte before
    // the first.
    std::uint64_t length = total / count;
    std::uint64_t first = index * length;
    std::uint64_t end = index + 1 == count ? total : (index + 1) * length;
    return ChunkPlan{first, end - 1};
}

std::expected<std::string, std::string> probe_download_source(const http_client::HttpClient& client,
                                                              std::span<const std::string> candidates,
                                                              std::uint64_t expected_size,
                                                              std::chrono::milliseconds wait_limit,
                                                              const CancelFlag& cancel)
{
    std::optional<http_client::ProxyFailureKind> proxy_kind;
    for (const std::string& url : candidates) {
        http_client::GetRequest request;
        request.url = url;
        // One byte is enough: a 206 shows that the server serves ranges, which the chunks need,
        // and the total in its Content-Range gives the file's size without fetching it.
        request.headers.push_back("Range: bytes=0-0");
        request.response_limit = wait_limit;
        request.piece_limit = wait_limit;
        request.cancelled = [&cancel] { return cancel.is_set(); };
        ProbeSink sink;
        auto answer = client.get(request, sink);
        std::string failure;
        std::optional<http_client::ProxyFailureKind> kind;
        if (!answer) {
            if (answer.error().kind == FailureKind::Cancelled) return std::unexpected(kCancelled);
            if (answer.error().kind == FailureKind::NoResponse) failure = "no response";
            else {
                failure = answer.error().error.text;
                kind = http_client::classify_proxy_failure(answer.error().error);
            }
        } else if (answer->status == 407 && answer->route && answer->route->proxied) {
            // A proxy in front of an http source asked for a sign-in.
            http_client::HttpError error{"proxy authorization required", answer->route, false, true, url};
            kind = http_client::classify_proxy_failure(error);
            failure = "expected 206 Partial Content, got " + answer->status_text();
        } else if (answer->status != 206) {
            failure = "expected 206 Partial Content, got " + answer->status_text();
        } else {
            auto total = content_range_total(answer->content_range);
            // The first candidate that fits wins, so the order of candidates is the order of
            // preference. A missing total does not equal expected_size and is a rejection too.
            if (total == expected_size) return url;
            failure = "expected a " + std::to_string(expected_size) + " byte file, server reports " +
                      (total ? "Some(" + std::to_string(*total) + ")" : std::string("None"));
        }
        log::kModelManagerLog.warn("[model download] source {} rejected: {}", http_client::redact_userinfo(url),
                  http_client::redact_userinfo_in_text(failure));
        if (!proxy_kind) proxy_kind = kind;
    }
    if (proxy_kind) return std::unexpected(http_client::proxy_failure_text(*proxy_kind));
    return std::unexpected(kGenericFailureText);
}

std::expected<void, std::string> transfer_chunks(const TransferJob& job)
{
    // Opened without O_CREAT or O_TRUNC: the file must exist already, and the bytes of an earlier
    // attempt stay in it.
    int fd = ::open(job.part_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("Failed to open part file: " + std::string(std::strerror(errno)));
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_part{fd};

    std::vector<std::string> errors;
    bool cancelled = false;
    {
        ProgressTicker ticker(job, fd);
        // One slot per chunk, sized before the threads start, so each thread writes its own slot
        // without a lock. The slots are read after the joins; a chunk that was already whole has
        // no thread and its slot stays empty.
        std::vector<std::optional<std::expected<void, std::string>>> results(job.chunk_count);
        std::vector<std::thread> chunks;
        for (unsigned index = 0; index < job.chunk_count; ++index) {
            if (job.written[index].load() >= chunk_bounds(job.total_bytes, job.chunk_count, index).length()) continue;
            chunks.emplace_back([&job, &results, index, fd] { results[index] = download_chunk(job, index, fd); });
        }
        for (auto& chunk : chunks) chunk.join();
        for (auto& result : results) {
            if (!result || *result) continue;
            if (contains(result->error(), "cancelled")) cancelled = true;
            else errors.push_back(result->error());
        }
        // Stopped before the checkpoint below, so the ticker cannot write the same manifest at the
        // same time.
        ticker.stop();
    }

    if (cancelled || job.state->cancel_requested.is_set() || !errors.empty()) {
        auto checkpoint = write_checkpoint(fd, job.manifest_path, job.total_bytes, job.written);
        if (!checkpoint) log::kModelManagerLog.warn("[model download] checkpoint failed: {}", checkpoint.error());
        if (cancelled || job.state->cancel_requested.is_set()) return std::unexpected(kCancelled);
        std::string joined;
        for (const auto& error : errors) joined += (joined.empty() ? "" : "; ") + error;
        log::kModelManagerLog.warn("[model download] {}", http_client::redact_userinfo_in_text(joined));
        for (const auto& error : errors) {
            // An error that mentions disk space reaches the caller as it is; others give way to
            // the generic text after being logged.
            if (contains(error, "disk space")) return std::unexpected(error);
        }
        return std::unexpected(kGenericFailureText);
    }
    // Success is reported only after the sync, so the caller does not build on bytes that are
    // still in the page cache alone.
    if (::fsync(fd) != 0) return std::unexpected("Failed to sync file: " + std::string(std::strerror(errno)));
    return {};
}

} // namespace corvane::downloads
