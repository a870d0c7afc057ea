/*
 * Downloads speech models and installs the checked ones. A run takes the one slot in the shared
 * state, picks the models still needed and handles them in turn: each artifact's sources are
 * probed with a one-byte request, the first fitting one is streamed into a staging folder, and
 * size and SHA-256 are compared with the catalogue. Only when a model's artifacts have all passed
 * is it renamed into place. A cancel request sets a flag that is polled between steps and by the
 * transfers; the run itself then cleans its staging folder and frees the slot.
 */
#include "audio/speech_model_download.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "audio/speech_model_placement.h"
#include "base/log.h"
#include "downloads/staged_file.h"
#include "http_client/route_trace.h"

namespace corvane::audio {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Outcome = std::expected<void, std::string>;
using http_client::FailureKind;

constexpr log::Target kAudioLog{"corvane-audio"};
constexpr log::Target kModelManagerLog{"corvane_lib::model_manager"};
constexpr const char* kGenericModelFailure = "The AI model could not be downloaded. Retry the download.";

std::string system_text(int code) { return std::strerror(code); }

// Creates every missing folder of `path`, each readable by this user only.
std::expected<void, std::string> make_private_folders(const fs::path& path)
{
    // Works down from the top: for /a/b it tries /, /a and /a/b. A name that exists is fine if
    // stat finds a folder there, and since stat follows links, a link to a folder passes. Folders
    // that were already there keep their mode.
    fs::path built;
    for (const auto& part : path) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return std::unexpected(system_text(errno));
        struct stat info {};
        if (::stat(built.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::unexpected(system_text(ENOTDIR));
    }
    return {};
}

// A rename survives a crash only once its folder is synced.
void sync_folder(const fs::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes all of `bytes`; the error code of a failed write, else 0.
int write_all(int fd, std::string_view bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

void remove_quietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The size after the first "/" of a Content-Range value, as far as it can
// be read: visible ASCII, an unsigned decimal number with an optional "+".
std::optional<std::uint64_t> reported_size(const std::optional<std::string>& content_range)
{
    if (!content_range) return std::nullopt;
    for (char c : *content_range)
        if ((c < 0x20 || c > 0x7e) && c != '\t') return std::nullopt;
    auto slash = content_range->find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string_view digits = std::string_view(*content_range).substr(slash + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Wrap-around check: after 1844674407370955161 a further digit 6 gives 2^64, which wraps
        // to 0, and 0 / 10 is no longer the old value. The digit 5 gives the largest number that
        // fits and passes.
        std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (next / 10 != value) return std::nullopt;
        value = next;
    }
    return value;
}

std::string debug_form(const std::optional<std::uint64_t>& value)
{
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

// Takes the head of the probe and nothing of its body.
class HeadOnly final : public http_client::ResponseSink {
public:
    // False ends the transfer here; the probe still gets the status and the range from what get
    // returns.
    bool on_head(const http_client::ResponseHead&) override { return false; }
    bool on_piece(std::string_view) override { return false; }
};

// With chosen empty and cancelled false, both sources were turned down. proxy_failure is the first
// one met and may be set even when the mirror was then chosen, so it matters only without a
// choice.
struct ProbeResult {
    std::optional<std::string> chosen;
    std::optional<http_client::ProxyFailureKind> proxy_failure;
    bool cancelled = false;
};

ProbeResult probe_sources(const ArtifactFetch& fetch)
{
    ProbeResult result;
    const AudioArtifactSpec& artifact = *fetch.artifact;
    for (const std::string* source : {&artifact.primary_url, &artifact.mirror_url}) {
        std::optional<std::string> failure;
        if (source->empty()) {
            failure = "no address configured";
        } else {
            http_client::GetRequest request;
            request.url = *source;
            // One byte is enough: a server that honours ranges answers 206 and names the full size
            // in Content-Range, so a file of the wrong size is noticed before its body is fetched.
            request.headers = {"Range: bytes=0-0"};
            request.response_limit = fetch.timing.probe_limit;
            request.piece_limit = fetch.timing.probe_limit;
            request.cancelled = [cancel = fetch.cancel] { return cancel->load(); };
            HeadOnly sink;
            auto head = fetch.client->get(request, sink);
            if (!head) {
                const auto& error = head.error();
                if (error.kind == FailureKind::Cancelled) failure = "Download cancelled";
                else if (error.kind == FailureKind::NoResponse) failure = "no response";
                else {
                    failure = error.error.text;
                    auto kind = http_client::classify_proxy_failure(error.error);
                    if (kind && !result.proxy_failure) result.proxy_failure = kind;
                }
            } else if (head->status != 206) {
                failure = "expected 206 Partial Content, got " + head->status_text();
            } else if (auto size = reported_size(head->content_range); size != artifact.size_bytes) {
                // An unreadable or absent size is an empty optional, which equals no number, so it
                // is rejected like a wrong one.
                failure = "expected a " + std::to_string(artifact.size_bytes) + " byte file, server reports " +
                          debug_form(size);
            }
        }
        if (!failure) {
            result.chosen = *source;
            return result;
        }
        if (failure->find("cancelled") != std::string::npos) {
            result.cancelled = true;
            return result;
        }
        kModelManagerLog.warn("[model download] source {} rejected: {}", *source, *failure);
    }
    return result;
}

// Streams the body into the staged file, which writes it in large pieces
// and hashes it on a thread of its own.
class StagedBody final : public http_client::ResponseSink {
public:
    explicit StagedBody(const ArtifactFetch& fetch) : fetch_(fetch) {}

    bool on_head(const http_client::ResponseHead& head) override
    {
        // Set before the checks: stream_body uses it to tell a request that got no answer from a
        // stream that broke off later.
        head_seen = true;
        const std::string& path = fetch_.artifact->relative_path;
        if (head.status >= 400 && head.status <= 599) {
            failure = "download failed for " + path + ": HTTP status " + head.status_text();
            return false;
        }
        // A server may leave the length out; then the limit in on_piece and the final count in
        // stream_body do the checking.
        if (head.content_length && *head.content_length != fetch_.artifact->size_bytes) {
            failure = "content length mismatch for " + path + ": expected " +
                      std::to_string(fetch_.artifact->size_bytes) + ", got " + std::to_string(*head.content_length);
            return false;
        }
        if (auto made = make_private_folders(fetch_.staged.parent_path()); !made) {
            failure = "create staging directory: " + made.error();
            return false;
        }
        auto created = downloads::StagedFile::create(fetch_.staged);
        if (!created) {
            failure = "create staged artifact: " + created.error().text();
            return false;
        }
        staged_ = std::move(*created);
        file_made = true;
        return true;
    }

    bool on_piece(std::string_view piece) override
    {
        if (fetch_.cancel->load()) {
            cancelled = true;
            return false;
        }
        // Tested before the write, so the staged file does not outgrow the catalogue's size: with
        // 100 expected and 90 received, a piece of 10 is taken and one of 11 is refused.
        if (received + piece.size() > fetch_.artifact->size_bytes) {
            failure = "artifact exceeded expected " + std::to_string(fetch_.artifact->size_bytes) +
                      " bytes before validation";
            return false;
        }
        if (!staged_->append(piece)) {
            failure = "write staged artifact: " + staged_->failure().text();
            return false;
        }
        received += piece.size();
        // A fast loopback delivers thousands of pieces a second; the page
        // needs about ten events a second.
        if (Clock::now() - last_event_ >= fetch_.timing.progress_interval) report();
        return true;
    }

    void report()
    {
        last_event_ = Clock::now();
        // The amounts and the percentage cover the whole run: 300 bytes from finished files and
        // 100 of this one out of 800 give 50. The speed counts this file alone: 20,971,520 bytes
        // in 4 seconds give 5.0.
        const std::uint64_t downloaded = fetch_.finished_bytes + received;
        const double seconds = std::chrono::duration<double>(last_event_ - fetch_.started).count();
        nlohmann::ordered_json progress;
        progress["file"] = fetch_.artifact->relative_path;
        progress["downloaded_bytes"] = downloaded;
        progress["total_bytes"] = fetch_.total_bytes;
        progress["percent"] = fetch_.total_bytes == 0
                                  ? 100.0
                                  : 100.0 * static_cast<double>(downloaded) / static_cast<double>(fetch_.total_bytes);
        progress["speed_mbps"] = seconds > 0 ? static_cast<double>(received) / seconds / 1048576.0 : 0.0;
        fetch_.events->emit(kAudioModelProgressEvent, progress);
    }

    // Every byte written and synced, the file closed: their SHA-256.
    std::expected<std::string, std::string> finish()
    {
        // Needs the file made by on_head and can be called once, since the staged file is let go
        // whether or not the digest came.
        auto digest = staged_->finish();
        staged_.reset();
        if (digest) return *digest;
        if (digest.error().step == downloads::StagedFailure::Step::Sync)
            return std::unexpected("sync staged artifact: " + digest.error().text());
        return std::unexpected("write staged artifact: " + digest.error().text());
    }

    void close_file() { staged_.reset(); }

    bool head_seen = false;
    bool file_made = false;
    bool cancelled = false;
    std::optional<std::string> failure;
    std::uint64_t received = 0;

private:
    // Held by reference: the fetch must outlive this sink.
    const ArtifactFetch& fetch_;
    std::unique_ptr<downloads::StagedFile> staged_;
    Clock::time_point last_event_{};
};

std::expected<std::uint64_t, std::string> stream_body(const ArtifactFetch& fetch, const std::string& source)
{
    const std::string& path = fetch.artifact->relative_path;
    StagedBody body(fetch);
    http_client::GetRequest request;
    request.url = source;
    request.response_limit = fetch.timing.read_timeout;
    request.piece_limit = fetch.timing.read_timeout;
    request.cancelled = [cancel = fetch.cancel] { return cancel->load(); };
    auto answer = fetch.client->get(request, body);

    // Every failure after the request goes through here: the file is closed, then removed, but
    // only if this transfer made it; otherwise what is at that path is left alone.
    auto fail = [&](std::string text) -> std::expected<std::uint64_t, std::string> {
        body.close_file();
        if (body.file_made) remove_quietly(fetch.staged);
        return std::unexpected(std::move(text));
    };
    if (!answer) {
        const auto& error = answer.error();
        if (error.kind == FailureKind::Cancelled || body.cancelled) return fail(std::string(kCancelledText));
        if (error.kind == FailureKind::Stopped) return fail(body.failure.value_or("download stream failed: stopped"));
        // Without a head the request itself failed, which is where a proxy can be to blame; later
        // errors are reported as a broken stream.
        if (!body.head_seen) {
            if (auto kind = http_client::classify_proxy_failure(error.error))
                return fail(http_client::proxy_failure_text(*kind));
            if (error.kind == FailureKind::NoResponse) return fail("download failed for " + path + ": no response");
            return fail("download failed for " + path + ": " + error.error.text);
        }
        if (error.kind == FailureKind::Stalled)
            return fail("download stream failed: no data for " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(fetch.timing.read_timeout).count()) +
                        " s");
        return fail("download stream failed: " + error.error.text);
    }
    // A refusal in on_head can come back as an answer rather than an error, as it does for the
    // probe, so the sink's text is looked at here as well.
    if (body.failure) return fail(*body.failure);
    if (fetch.cancel->load()) return fail(std::string(kCancelledText));
    if (!body.file_made) return fail("create staged artifact: the server sent no answer");
    auto digest = body.finish();
    if (!digest) return fail(digest.error());
    body.report(); // the file's last event: all of it is on disk
    // Only too few bytes can show up here; on_piece has already refused too many.
    if (body.received != fetch.artifact->size_bytes) {
        kAudioLog.warn("artifact size mismatch: expected {} bytes, got {}", fetch.artifact->size_bytes, body.received);
        return fail(std::string(kNotVerifiedText));
    }
    // A plain text comparison, so the catalogue has to spell the digest just as finish does,
    // letter case included.
    if (*digest != fetch.artifact->sha256) {
        kAudioLog.warn("artifact checksum mismatch: expected {}, got {}", fetch.artifact->sha256, *digest);
        return fail(std::string(kNotVerifiedText));
    }
    return body.received;
}

// A single-file model: its file renamed over whatever was at its place, so
// the place never stands empty, then the folder synced.
Outcome install_single_file(const SpeechDownloadRun& run, const AudioModelSpec& model, const fs::path& staging)
{
    // Only the first artifact is installed here; a model of several files needs integrity_dir set
    // to take the other way.
    if (model.artifacts.empty()) return std::unexpected("model " + model.id + " has no artifacts");
    const AudioArtifactSpec& artifact = model.artifacts.front();
    const fs::path final_place = run.folder / artifact.relative_path;
    if (auto made = make_private_folders(final_place.parent_path()); !made)
        return std::unexpected("create model directory: " + made.error());
    struct stat info {};
    // rename cannot put a file over a folder, so a folder at that place goes first. lstat does not
    // follow a link: a link there is itself replaced by the rename, and its target stays
    // untouched.
    if (::lstat(final_place.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::error_code error;
        fs::remove_all(final_place, error);
        if (error) return std::unexpected("remove invalid model artifact: " + error.message());
    }
    const fs::path staged = staging / artifact_file_name(artifact.relative_path);
    if (::rename(staged.c_str(), final_place.c_str()) != 0)
        return std::unexpected("publish verified model artifact: " + system_text(errno));
    sync_folder(final_place.parent_path());
    return {};
}

Outcome write_marker(const fs::path& staging, const AudioModelSpec& model)
{
    const std::string text = marker_text(expected_parakeet_integrity(model));
    const fs::path path = staging / kIntegrityMarkerName;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("write Parakeet integrity marker: " + system_text(errno));
    int code = write_all(fd, text);
    // Synced only after a complete write; the descriptor is closed either way and the first error
    // is the one reported.
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    ::close(fd);
    if (code != 0) return std::unexpected("write Parakeet integrity marker: " + system_text(code));
    // Makes the names in the staging folder durable, the marker's among them, before the folder is
    // moved.
    sync_folder(staging);
    return {};
}

// The Parakeet export: marker written and the staging folder verified, then
// swapped with the installed folder in one step, so an older export stays
// in place until the new one is there, and a crash leaves one or the other.
Outcome install_export(const SpeechDownloadRun& run, const AudioModelSpec& model, const fs::path& staging)
{
    if (auto written = write_marker(staging, model); !written) return written;
    if (!parakeet_export_verified(staging, model))
        return std::unexpected(std::string("Parakeet export is incomplete or lacks verified integrity metadata"));
    const fs::path final_folder = run.folder / *model.integrity_dir;
    struct stat info {};
    // RENAME_EXCHANGE needs something at both names, so the swap is used only over an existing
    // export; a first install is a plain rename.
    if (::lstat(final_folder.c_str(), &info) == 0) {
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final_folder.c_str(), RENAME_EXCHANGE) != 0)
            return std::unexpected("publish verified Parakeet export: " + system_text(errno));
        sync_folder(run.folder);
        // The staging name now holds the old export.
        std::error_code error;
        fs::remove_all(staging, error);
        if (error) return std::unexpected("remove incomplete Parakeet export: " + error.message());
        return {};
    }
    if (::rename(staging.c_str(), final_folder.c_str()) != 0)
        return std::unexpected("publish verified Parakeet export: " + system_text(errno));
    sync_folder(run.folder);
    return {};
}

// Gives the slot back on every way out, unless another run's token is in it.
class SlotRelease {
public:
    SlotRelease(AudioDownloadState& state, AudioCancelToken token) : state_(state), token_(std::move(token)) {}
    ~SlotRelease()
    {
        std::lock_guard guard(state_.slot_lock);
        // Compares which token it is, not its flag: the slot is cleared only while it still holds
        // this run's own.
        if (state_.cancel_slot == token_) state_.cancel_slot.reset();
    }

private:
    AudioDownloadState& state_;
    AudioCancelToken token_;
};

Outcome download_model(const SpeechDownloadRun& run, const AudioModelSpec& model, const http_client::HttpClient& client,
                       const std::atomic<bool>& cancel, std::uint64_t& finished, std::uint64_t total)
{
    const fs::path staging = run.folder / kDownloadStagingName / model.id;
    // What a killed run left is thrown away: the download starts again from the first byte.
    remove_quietly(staging);
    if (auto made = make_private_folders(staging); !made)
        return std::unexpected("create model staging directory: " + made.error());

    // Wrapped in a lambda so that each return inside still passes the removal of the staging
    // folder below.
    Outcome result = [&]() -> Outcome {
        for (const auto& artifact : model.artifacts) {
            if (cancel.load()) return std::unexpected(std::string(kCancelledText));
            const std::string name = artifact_file_name(artifact.relative_path);
            if (name.empty()) return std::unexpected("invalid artifact path: " + artifact.relative_path);
            // finished is what earlier files brought, and the clock starts anew for each file,
            // before its sources are probed.
            ArtifactFetch fetch{&artifact, staging / name, &client, &cancel, finished, total, Clock::now(),
                                run.events, run.timing};
            auto fetched = fetch_speech_artifact(fetch);
            if (!fetched) {
                kAudioLog.warn("{}: {}", artifact.relative_path, fetched.error());
                return std::unexpected(fetched.error());
            }
            finished += artifact.size_bytes;
        }
        // The last look at the flag for this model: once installing begins, a cancel no longer
        // stops it.
        if (cancel.load()) return std::unexpected(std::string(kCancelledText));
        return model.integrity_dir ? install_export(run, model, staging) : install_single_file(run, model, staging);
    }();
    remove_quietly(staging);
    return result;
}

} // namespace

std::expected<std::uint64_t, std::string> fetch_speech_artifact(const ArtifactFetch& fetch)
{
    ProbeResult probe = probe_sources(fetch);
    if (!probe.chosen) {
        // A cancel outranks the rest, then a proxy failure, which tells the user more than the
        // general text.
        if (probe.cancelled || fetch.cancel->load()) return std::unexpected(std::string(kCancelledText));
        if (probe.proxy_failure) return std::unexpected(http_client::proxy_failure_text(*probe.proxy_failure));
        kAudioLog.warn("{}: no source served it: {}", fetch.artifact->relative_path, kGenericModelFailure);
        return std::unexpected(std::string(kNotDownloadedText));
    }
    return stream_body(fetch, *probe.chosen);
}

std::expected<void, std::string> download_audio_models(AudioDownloadState& state, const SpeechDownloadRun& run,
                                                       const std::optional<std::vector<std::string>>& model_ids)
{
    // A fresh flag for each run, shared with the slot so cancel_audio_download can reach it, and
    // kept alive here even if the slot is cleared.
    AudioCancelToken token = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard guard(state.slot_lock);
        if (state.cancel_slot) return std::unexpected(std::string(kAlreadyDownloadingText));
        state.cancel_slot = token;
    }
    // From here on every return frees the slot. The lock is not held during the download, or
    // cancel_audio_download would have to wait for its end.
    SlotRelease release(state, token);

    auto client = http_client::build_http_client().connect_timeout(std::chrono::seconds(20)).build();
    if (!client) return std::unexpected(client.error());

    // A model the platform's engine cannot run is never downloaded.
    auto offered = speech_models_for_platform(*run.catalogue, run.platform);
    std::erase_if(offered, [&](const AudioModelSpec& model) { return !speech_model_runs_on(model, run.platform); });
    std::vector<AudioModelSpec> kept;
    if (model_ids) {
        // One id that is not offered refuses the whole request before anything is downloaded.
        for (const auto& id : *model_ids)
            if (std::ranges::find(offered, id, &AudioModelSpec::id) == offered.end())
                return std::unexpected("unknown or unsupported audio model id: " + id);
        // Goes through the offered models, not the ids, so an id given twice counts once and the
        // order is that of the offered list. An empty id list keeps nothing, while no list at all
        // keeps all that is offered.
        for (const auto& model : offered)
            if (std::ranges::find(*model_ids, model.id) != model_ids->end()) kept.push_back(model);
    } else {
        kept = offered;
    }
    std::erase_if(kept, [&](const AudioModelSpec& model) { return speech_model_ready(run.folder, model); });
    // A file this build has no address for is put in place by hand.
    if (auto by_hand = hand_placement_text(run.folder, kept)) return std::unexpected(std::move(*by_hand));

    // Counted after the ready models are gone. With models of 300 and 500 bytes the total is 800,
    // and the second one starts at 37.5 percent.
    std::uint64_t total = 0;
    for (const auto& model : kept) total += model.size_bytes();
    std::uint64_t finished = 0;
    for (const auto& model : kept) {
        if (token->load()) return std::unexpected(std::string(kCancelledText));
        // The first failure ends the run; models installed before it stay installed.
        if (auto done = download_model(run, model, *client, *token, finished, total); !done) return done;
    }
    return {};
}

void cancel_audio_download(AudioDownloadState& state)
{
    // Only raises the flag. The run notices at its next check and frees the slot itself, so a new
    // download is refused until then; with no run there is nothing to do.
    std::lock_guard guard(state.slot_lock);
    if (state.cancel_slot) state.cancel_slot->store(true);
}

} // namespace corvane::audio
