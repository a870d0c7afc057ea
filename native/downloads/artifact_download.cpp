/*
 * Streams one registry file over HTTP into a part file and publishes it under its final name only
 * when the digest agrees. download_artifact sets up the request and hands it an ArtifactSink; the
 * client calls on_head with the status, then on_piece for the body, and a false from either ends
 * the transfer. The sink leaves its reason in failure or cancelled, which download_artifact reads
 * afterwards to choose the message. The cancel flag is looked at during the transfer and once more
 * before the digest is taken.
 */
#include "downloads/artifact_download.h"

#include "downloads/download_progress.h"
#include "downloads/staged_file.h"
#include "downloads/verify_publish.h"

namespace corvane::downloads {
namespace {

using Clock = std::chrono::steady_clock;
using http_client::FailureKind;

constexpr const char* kArtifactCancelled = "Download cancelled";

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gathers the body into the part file as it comes (written and hashed on
// the part file's own thread), and stops it on a cancel, a failed write or
// more bytes than the registry lists.
class ArtifactSink final : public http_client::ResponseSink {
public:
    explicit ArtifactSink(const ArtifactJob& job) : job_(job) {}

    bool on_head(const http_client::ResponseHead& head) override
    {
        if (auto status = check_download_status(head.status); !status) {
            failure = status.error();
            return false;
        }
        auto created = StagedFile::create(job_.part_path);
        if (!created) {
            failure = "Failed to create temp file: " + created.error().text();
            return false;
        }
        staged_ = std::move(*created);
        // Speed is measured from here, so the time spent connecting and waiting for the head does
        // not lower it.
        body_started = Clock::now();
        last_event_ = body_started;
        return true;
    }

    bool on_piece(std::string_view piece) override
    {
        if (job_.cancel->is_set()) {
            cancelled = true;
            return false;
        }
        // Tested before the piece is written, so the part file does not grow past registry_size.
        // With 90 of 100 bytes taken, a piece of 10 passes and one of 11 is refused. A body that
        // ends short is not noticed here; the digest comparison in download_artifact turns it
        // away.
        if (total + piece.size() > job_.registry_size) {
            failure = "Download failed: the server sent more than the " + std::to_string(job_.registry_size) +
                      " bytes the file has";
            return false;
        }
        if (!staged_->append(piece)) {
            failure = "Failed to write chunk: " + staged_->failure().text();
            return false;
        }
        total += piece.size();
        if (Clock::now() - last_event_ >= job_.timing.progress_interval) report_progress();
        return true;
    }

    // The speed is the mean since the body began, not a recent rate: 52428800 bytes in 10 s give
    // 5.0. last_event_ is set at the end, so on_piece sends the next event a full
    // progress_interval later at the earliest.
    void report_progress()
    {
        double seconds = seconds_since(body_started);
        double speed = seconds > 0 ? static_cast<double>(total) / 1048576.0 / seconds : 0.0;
        job_.progress(total, speed);
        double percent = job_.registry_size > 0 ? static_cast<double>(total) / static_cast<double>(job_.registry_size) * 100.0 : 0.0;
        emit_download_progress(*job_.events, DownloadProgress{job_.display_name, total, job_.registry_size, percent, speed, false});
        last_event_ = Clock::now();
    }

    // Every byte on disk and synced: their digest.
    std::expected<std::string, std::string> finish()
    {
        // Needs the file made by on_head; download_artifact gets here only after a head that was
        // accepted.
        auto digest = staged_->finish();
        if (digest) return *digest;
        const auto& failed = digest.error();
        if (failed.step == StagedFailure::Step::Sync) return std::unexpected("Failed to flush file: " + failed.text());
        return std::unexpected("Failed to write chunk: " + failed.text());
    }

    bool has_file() const { return staged_ != nullptr; }

    std::optional<std::string> failure;
    bool cancelled = false;
    std::uint64_t total = 0;
    Clock::time_point body_started = Clock::now();

private:
    const ArtifactJob& job_;
    std::unique_ptr<StagedFile> staged_;
    Clock::time_point last_event_;
};

std::string too_slow_text(const ArtifactJob& job, std::chrono::milliseconds limit)
{
    return "Download stopped after " + http_client::duration_in_words(limit) + ": the server sent this " +
           http_client::size_in_words(job.registry_size) + " file at less than " +
           http_client::size_in_words(job.timing.floor_bytes_per_second) + " a second. Retry the download on a faster connection.";
}

} // namespace

std::expected<http_client::HttpClient, std::string> build_artifact_client()
{
    auto client = http_client::build_http_client().connect_timeout(std::chrono::seconds(20)).max_redirects(0).build();
    if (!client) return std::unexpected("Failed to create HTTP client: " + client.error());
    return client;
}

std::expected<void, std::string> download_artifact(const ArtifactJob& job)
{
    // Nothing without a pin: the registry always lists a digest, and a file
    // that could not be checked is never asked for.
    if (!job.expected_sha256) return std::unexpected(std::string("Download failed: the file has no pinned digest"));
    ArtifactSink sink(job);
    http_client::GetRequest request;
    request.url = job.url;
    request.response_limit = job.timing.wait_limit;
    request.piece_limit = job.timing.wait_limit;
    request.cancelled = [&job] { return job.cancel->is_set(); };
    // The time for the whole body grows with the file: at an allowance of 60 s, a floor of 1 MiB a
    // second and 600 MiB to fetch, the transfer may take 660 s. It catches a server that keeps
    // sending just enough to stay clear of piece_limit.
    request.whole_bound = http_client::WholeTransferBound{job.timing.whole_allowance, job.registry_size,
                                                          job.timing.floor_bytes_per_second};
    auto answer = job.client->get(request, sink);
    auto cancelled = [&]() -> std::expected<void, std::string> {
        // A cancelled download leaves nothing behind; other failures leave
        // the part file for the next attempt to truncate.
        std::error_code ignored;
        std::filesystem::remove(job.part_path, ignored);
        return std::unexpected(kArtifactCancelled);
    };
    if (!answer) {
        const auto& failure = answer.error();
        switch (failure.kind) {
        // With no file made and no byte taken, a part file on disk is from an earlier attempt and
        // is left where it is.
        case FailureKind::Cancelled: return sink.has_file() || sink.total > 0 ? cancelled() : std::unexpected(kArtifactCancelled);
        case FailureKind::NoResponse: return std::unexpected("Download request got no response");
        case FailureKind::Stalled:
            return std::unexpected("Download stalled: no data for " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(job.timing.wait_limit).count()) + "s");
        case FailureKind::Overdue:
            return std::unexpected(too_slow_text(job, failure.bound));
        case FailureKind::Stopped:
            // The sink ended the body itself; its flag tells a cancel, which removes the part
            // file, from a refusal, which keeps it.
            if (sink.cancelled) return cancelled();
            return std::unexpected(sink.failure.value_or("Download stream error: stopped"));
        case FailureKind::Client:
            if (auto kind = http_client::classify_proxy_failure(failure.error))
                return std::unexpected(http_client::proxy_failure_text(*kind));
            // A part file exists once the head was accepted, so it tells a broken body from a
            // request that failed before one.
            if (sink.has_file()) return std::unexpected("Download stream error: " + failure.error.text);
            return std::unexpected("Download request failed: " + failure.error.text);
        }
    }
    if (sink.failure) return std::unexpected(*sink.failure); // refused at the head (a status)
    if (job.cancel->is_set()) return cancelled();
    auto digest = sink.finish();
    if (!digest) return std::unexpected(digest.error());
    if (auto published = publish_if_digest_matches(job.part_path, job.final_path, *job.expected_sha256, *digest); !published)
        return published;
    double seconds = seconds_since(sink.body_started);
    double speed = seconds > 0 ? static_cast<double>(sink.total) / 1048576.0 / seconds : 0.0;
    // The last event states 100 percent outright. job.progress is not told, so a caller that
    // counts bytes has to add the finished size itself, as run_adapter_fetch does with
    // completed_bytes.
    emit_download_progress(*job.events, DownloadProgress{job.display_name, sink.total, job.registry_size, 100.0, speed, false});
    return {};
}

} // namespace corvane::downloads
