#include "downloads/artifact_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "downloads/download_progress.h"
#include "downloads/verify_publish.h"

namespace corvane::downloads {
namespace {

using Clock = std::chrono::steady_clock;
using http_client::FailureKind;

constexpr const char* kArtifactCancelled = "Download cancelled";

std::string artifact_error_text(int code) { return std::strerror(code); }

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes the body into the part file as it comes, and stops it on a cancel,
// a failed write or more bytes than the registry lists.
class ArtifactSink final : public http_client::ResponseSink {
public:
    explicit ArtifactSink(const ArtifactJob& job) : job_(job) {}
    ~ArtifactSink() override
    {
        if (fd_ >= 0) ::close(fd_);
    }

    bool on_head(const http_client::ResponseHead& head) override
    {
        if (auto status = check_download_status(head.status); !status) {
            failure = status.error();
            return false;
        }
        fd_ = ::open(job_.part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            failure = "Failed to create temp file: " + artifact_error_text(errno);
            return false;
        }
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
        if (total + piece.size() > job_.registry_size) {
            failure = "Download failed: the server sent more than the " + std::to_string(job_.registry_size) +
                      " bytes the file has";
            return false;
        }
        for (std::size_t done = 0; done < piece.size();) {
            ssize_t wrote = ::write(fd_, piece.data() + done, piece.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) {
                failure = "Failed to write chunk: " + artifact_error_text(errno);
                return false;
            }
            done += static_cast<std::size_t>(wrote);
        }
        total += piece.size();
        if (Clock::now() - last_event_ >= job_.timing.progress_interval) report_progress();
        return true;
    }

    void report_progress()
    {
        double seconds = seconds_since(body_started);
        double speed = seconds > 0 ? static_cast<double>(total) / 1048576.0 / seconds : 0.0;
        job_.progress(total, speed);
        double percent = job_.registry_size > 0 ? static_cast<double>(total) / static_cast<double>(job_.registry_size) * 100.0 : 0.0;
        emit_download_progress(*job_.events, DownloadProgress{job_.display_name, total, job_.registry_size, percent, speed, false});
        last_event_ = Clock::now();
    }

    std::expected<void, std::string> finish()
    {
        if (::fsync(fd_) != 0) return std::unexpected("Failed to flush file: " + artifact_error_text(errno));
        ::close(fd_);
        fd_ = -1;
        return {};
    }

    bool has_file() const { return fd_ >= 0; }

    std::optional<std::string> failure;
    bool cancelled = false;
    std::uint64_t total = 0;
    Clock::time_point body_started = Clock::now();

private:
    const ArtifactJob& job_;
    int fd_ = -1;
    Clock::time_point last_event_;
};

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
        case FailureKind::Cancelled: return sink.has_file() || sink.total > 0 ? cancelled() : std::unexpected(kArtifactCancelled);
        case FailureKind::NoResponse: return std::unexpected("Download request got no response");
        case FailureKind::Stalled:
            return std::unexpected("Download stalled: no data for " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(job.timing.wait_limit).count()) + "s");
        case FailureKind::Stopped:
            if (sink.cancelled) return cancelled();
            return std::unexpected(sink.failure.value_or("Download stream error: stopped"));
        case FailureKind::Client:
            if (auto kind = http_client::classify_proxy_failure(failure.error))
                return std::unexpected(http_client::proxy_failure_text(*kind));
            if (sink.has_file()) return std::unexpected("Download stream error: " + failure.error.text);
            return std::unexpected("Download request failed: " + failure.error.text);
        }
    }
    if (sink.failure) return std::unexpected(*sink.failure); // refused at the head (a status)
    if (job.cancel->is_set()) return cancelled();
    if (auto flushed = sink.finish(); !flushed) return flushed;
    if (auto published = verify_and_publish(job.part_path, job.final_path, *job.expected_sha256); !published)
        return published;
    double seconds = seconds_since(sink.body_started);
    double speed = seconds > 0 ? static_cast<double>(sink.total) / 1048576.0 / seconds : 0.0;
    emit_download_progress(*job.events, DownloadProgress{job.display_name, sink.total, job.registry_size, 100.0, speed, false});
    return {};
}

} // namespace corvane::downloads
