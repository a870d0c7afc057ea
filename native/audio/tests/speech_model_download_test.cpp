// Speech-model downloads from Debian's nginx on loopback over HTTPS, with a
// test authority: the probe, the sources, verification, install, cancel,
// and a download process killed midway.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>

#include "audio/speech_model_download.h"
#include "downloads/tests/loopback_servers.h"
#include "http_client/http_client.h"
#include "http_client/tests/proxy_environment.h"

namespace corvane::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const char* kSmall = "whisper/ggml-small.en.bin";
// These sizes replace the catalogue's own for the paths listed, so a run moves a few megabytes
// instead of gigabytes. The paths have to match the built-in catalogue exactly, because
// catalogue() looks artifacts up by them.
const std::vector<std::pair<std::string, std::uint64_t>> kFiles = {
    {"whisper/ggml-small.en.bin", 3'000'000},
    {"parakeet-tdt-v2-int8/encoder-model.int8.onnx", 2'000'000},
    {"parakeet-tdt-v2-int8/decoder_joint-model.int8.onnx", 300'000},
    {"parakeet-tdt-v2-int8/vocab.txt", 9'384},
};

// Keeps every progress event with the moment it came.
class TimedEvents final : public app::EventSink {
public:
    // The download calls this from whichever thread it runs on, so the event is stored and stamped
    // under the lock. Stamping here gives the moment of arrival, which the rate test measures.
    void emit(std::string_view event, const Json& payload) override
    {
        std::lock_guard guard(lock_);
        events_.push_back({std::string(event), payload, Clock::now()});
        changed_.notify_all();
    }
    struct Event {
        std::string name;
        Json payload;
        Clock::time_point at;
    };
    // Returns a copy taken under the lock, so a test can walk the events while a download still
    // adds more.
    std::vector<Event> all()
    {
        std::lock_guard guard(lock_);
        return events_;
    }
    // Returns false when the limit passes first. The predicate is tested before waiting, so events
    // that came before the call count too and no wake-up is missed.
    bool wait_for_count(std::size_t count, std::chrono::milliseconds limit = 60s)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return events_.size() >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

class SpeechDownloadTest : public ::testing::Test {
protected:
    // The steps depend on each other: nginx needs the authority's certificate, and catalogue()
    // needs both the running server for its addresses and the good files for their digests. The
    // authority must be trusted before the first HTTPS request.
    void SetUp() override
    {
        scratch_ = testing::scratch_folder("speech-download");
        folder_ = scratch_ / "data" / "audio-models";
        authority_.emplace(scratch_ / "ca");
        http_client::trust_certificate_authorities(authority_->ca());
        std::uint32_t seed = 1;
        for (const auto& [path, size] : kFiles) {
            for (const char* kind : {"good", "bad-byte"}) fs::create_directories((www() / kind / path).parent_path());
            fs::create_directories((www() / "bad-size" / path).parent_path());
            testing::write_generated_file(www() / "good" / path, size, seed);
            // One byte longer than the catalogue says, for example 3,000,001 against 3,000,000, so
            // the size the probe reports is enough to reject this source.
            testing::write_generated_file(www() / "bad-size" / path, size + 1, seed);
            fs::copy_file(www() / "good" / path, www() / "bad-byte" / path);
            // Opening for both reading and writing keeps the copied contents; opening for writing
            // alone would truncate the file.
            std::fstream flip(www() / "bad-byte" / path, std::ios::in | std::ios::out | std::ios::binary);
            // The byte replaced is the one in the middle, offset 1,500,000 of the 3 MB file. The
            // length stays right, so the probe accepts this copy and the digest check is what has
            // to catch it.
            flip.seekp(static_cast<std::streamoff>(size / 2));
            flip.put('\x5a' ^ static_cast<char>(seed));
            ++seed;
        }
        testing::NginxExtras extras;
        // Each request becomes one line of path, Range header and status. nginx writes "-" for a
        // header that was not sent, so a whole-file request ends in "|-|200" and a one-byte probe
        // in "|bytes=0-0|206".
        extras.http = "  log_format probe '$uri|$http_range|$status';\n";
        // With max_ranges 0 nginx ignores the Range header and answers 200 with the whole file,
        // which gives the tests a source that cannot be probed.
        extras.server = "    access_log " + (scratch_ / "access.log").string() + " probe;\n" +
                        "    location /norange/ { alias " + www().string() + "/; max_ranges 0; }\n";
        nginx_.emplace(*authority_, www(), scratch_ / "nginx", "1m", extras);
        catalogue_ = catalogue("/files/good/", "/files/good/");
    }
    void TearDown() override { fs::remove_all(scratch_); }

    fs::path www() const { return scratch_ / "www"; }

    // The built-in catalogue serving the test's files: `primary` and
    // `mirror` are the path prefixes the two sources live under.
    SpeechCatalogue catalogue(const std::string& primary, const std::string& mirror)
    {
        // Digests are taken from the good files whatever the prefixes are, so pointing a source at
        // bad-byte or bad-size produces a real mismatch. Works on a copy, so each call starts
        // again from the built-in entries.
        SpeechCatalogue made = builtin_speech_models();
        for (auto& model : made)
            for (auto& artifact : model.artifacts) {
                auto file = std::ranges::find(kFiles, artifact.relative_path, &std::pair<std::string, std::uint64_t>::first);
                // Models without a test file, such as Whisper Medium.en, keep their built-in size
                // and get no address here, so tests must not download them.
                if (file == kFiles.end()) continue;
                artifact.size_bytes = file->second;
                artifact.sha256 = testing::sha256_of(www() / "good" / artifact.relative_path);
                artifact.primary_url = nginx_->url(primary + artifact.relative_path);
                artifact.mirror_url = nginx_->url(mirror + artifact.relative_path);
            }
        return made;
    }

    // The platform whose engine runs every model, the Parakeet export too.
    SpeechDownloadRun run(const SpeechCatalogue& with, std::string platform = "macos")
    {
        // The run holds pointers to the catalogue and to events_, so the catalogue passed in must
        // outlive the run; a temporary would leave the pointer dangling. The last timing value,
        // 100 ms, is the spacing the progress test checks.
        return {folder_, &with, std::move(platform), &events_, SpeechDownloadTiming{5s, 10s, 100ms}};
    }

    std::expected<void, std::string> download(std::vector<std::string> ids)
    {
        return download_audio_models(state_, run(catalogue_), ids);
    }

    bool ready(std::string_view id)
    {
        // Reads the disk afresh on each call and never asks the download state. The id must be in
        // the catalogue, because the lookup result is dereferenced unchecked.
        return speech_model_ready(folder_, *find_speech_model(catalogue_, id));
    }

    std::vector<std::string> access_log()
    {
        // nginx logs a request when it ends, so lines are in order of completion. A log that does
        // not exist yet reads as no lines.
        std::ifstream in(scratch_ / "access.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    bool staging_empty()
    {
        std::error_code error;
        // A staging folder that was never made counts as empty, since a run may end before it
        // needs one. What matters to the callers is that no partial file stays behind.
        return !fs::exists(folder_ / kDownloadStagingName, error) || fs::is_empty(folder_ / kDownloadStagingName);
    }

    fs::path scratch_;
    fs::path folder_;
    // Optional because both need paths under scratch_, which SetUp creates. Members are destroyed
    // in reverse order, so nginx goes before the authority whose certificate it serves with.
    std::optional<testing::TestAuthority> authority_;
    std::optional<testing::Nginx> nginx_;
    testing::ProxyEnvironment no_proxy_variables_;
    SpeechCatalogue catalogue_;
    TimedEvents events_;
    AudioDownloadState state_;
};

mode_t mode_of(const fs::path& path)
{
    // Zeroed first, so a path that does not exist yields mode 0 and fails the comparison instead
    // of reading garbage. lstat reports on a link itself, not on its target, and the mask drops
    // the file-type bits.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST_F(SpeechDownloadTest, ProbesWithARangeThenStreamsTheWholeFileIntoAPrivatePlace)
{
    auto done = download({"whisper-small-en"});
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(ready("whisper-small-en"));
    EXPECT_EQ(testing::sha256_of(folder_ / kSmall), testing::sha256_of(www() / "good" / kSmall));
    // Owner-only permissions are expected on the file and on both folders above it, including the
    // folders the download had to create.
    EXPECT_EQ(mode_of(folder_ / kSmall), 0600u);
    EXPECT_EQ(mode_of(folder_ / "whisper"), 0700u);
    EXPECT_EQ(mode_of(folder_), 0700u);
    EXPECT_TRUE(staging_empty());
    // The probe asks for one byte and gets 206; the body is asked for whole.
    EXPECT_EQ(access_log(), (std::vector<std::string>{"/files/good/whisper/ggml-small.en.bin|bytes=0-0|206",
                                                      "/files/good/whisper/ggml-small.en.bin|-|200"}));
    auto events = events_.all();
    ASSERT_FALSE(events.empty());
    const Json& last = events.back().payload;
    EXPECT_EQ(events.back().name, kAudioModelProgressEvent);
    EXPECT_EQ(last["file"], kSmall);
    EXPECT_EQ(last["downloaded_bytes"], 3'000'000u);
    EXPECT_EQ(last["total_bytes"], 3'000'000u);
    EXPECT_EQ(last["percent"], 100.0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : last.items()) keys.push_back(key);
    // Four keys are checked by name above; the count makes the test fail when a key is added to or
    // dropped from the payload.
    EXPECT_EQ(keys.size(), 5u);
}

TEST_F(SpeechDownloadTest, ProgressComesAtMostTenTimesASecondPlusTheLastOne)
{
    // 1 MB/s per connection: the 3 MB file takes about three seconds.
    catalogue_ = catalogue("/slow/good/", "/slow/good/");
    auto done = download({"whisper-small-en"});
    ASSERT_TRUE(done) << done.error();
    auto events = events_.all();
    // At least three events are needed, or the loop below would have no gap to measure: the first
    // has no predecessor and the last is exempt.
    ASSERT_GE(events.size(), 3u);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::uint64_t bytes = events[i].payload["downloaded_bytes"];
        EXPECT_GE(bytes, previous);
        previous = bytes;
        // The final event is sent when the file completes, however soon after the one before it,
        // so its gap is not checked. The bound is 99 ms and not 100 because the stamp is taken on
        // arrival, a little apart from the sender's own clock reading.
        if (i > 0 && i + 1 < events.size())
            EXPECT_GE(events[i].at - events[i - 1].at, 99ms) << "event " << i << " came too soon";
    }
    EXPECT_EQ(events.back().payload["percent"], 100.0);
}

TEST_F(SpeechDownloadTest, TheParakeetExportGetsItsMarkerAndBecomesReady)
{
    auto done = download({std::string(kParakeetModelId)});
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(ready(kParakeetModelId));
    // The expected marker is built from the test's catalogue, so it carries the digests of the
    // generated files and not the pinned ones.
    const auto& parakeet = *find_speech_model(catalogue_, kParakeetModelId);
    std::ifstream marker(folder_ / "parakeet-tdt-v2-int8" / kIntegrityMarkerName);
    // Stream-buffer iterators keep all whitespace, which the byte-for-byte comparison with
    // marker_text needs. The extra parentheses stop the line from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(marker)), {});
    EXPECT_EQ(text, marker_text(expected_parakeet_integrity(parakeet)));
    EXPECT_EQ(mode_of(folder_ / "parakeet-tdt-v2-int8"), 0700u);
    EXPECT_EQ(mode_of(folder_ / "parakeet-tdt-v2-int8" / "vocab.txt"), 0600u);
    EXPECT_TRUE(staging_empty());
    // One run's total covers the three files.
    EXPECT_EQ(events_.all().back().payload["total_bytes"], 2'309'384u);
}

struct SourceCase {
    const char* name;
    const char* primary;
    const char* mirror;
    std::optional<std::string> failure; // none: the mirror serves it
};
// googletest finds this by overload and prints the case name in failures instead of the raw bytes
// of the struct.
void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

class Sources : public SpeechDownloadTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(Sources, TheFirstSourceThatServesTheRightFileIsUsed)
{
    catalogue_ = catalogue(GetParam().primary, GetParam().mirror);
    auto done = download({"whisper-small-en"});
    if (!GetParam().failure) {
        ASSERT_TRUE(done) << done.error();
        EXPECT_TRUE(ready("whisper-small-en"));
        // In every case without a failure text the primary is unusable and the mirror is
        // /files/good/, so the last request logged has to be the whole file from there.
        EXPECT_EQ(access_log().back(), std::string("/files/good/") + kSmall + "|-|200");
    } else {
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), *GetParam().failure);
        EXPECT_FALSE(ready("whisper-small-en"));
        EXPECT_FALSE(fs::exists(folder_ / kSmall));
    }
    EXPECT_TRUE(staging_empty());
    // The slot is free again: the next run starts.
    catalogue_ = catalogue("/files/good/", "/files/good/");
    // Uses the same state_, so a slot left occupied would answer kAlreadyDownloadingText. After a
    // failure this run really downloads; after a success it finds the model ready and returns at
    // once.
    auto again = download({"whisper-small-en"});
    EXPECT_TRUE(again) << again.error();
}

// The first five cases are decided by the probe: no 206, a wrong size, or a 404 moves on to the
// mirror, and when both fail the answer is kNotDownloadedText. In one_wrong_byte the probe passes
// and the digest fails after the body has come. That ends the run with kNotVerifiedText even
// though the mirror holds a good copy: a failed verification does not fall back.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sources,
    ::testing::Values(SourceCase{"primary_ignores_ranges", "/norange/good/", "/files/good/", std::nullopt},
                      SourceCase{"primary_has_another_size", "/files/bad-size/", "/files/good/", std::nullopt},
                      SourceCase{"primary_is_missing", "/files/nothing/", "/files/good/", std::nullopt},
                      SourceCase{"neither_answers_a_range", "/norange/good/", "/norange/good/",
                                 std::string(kNotDownloadedText)},
                      SourceCase{"both_have_another_size", "/files/bad-size/", "/files/bad-size/",
                                 std::string(kNotDownloadedText)},
                      SourceCase{"one_wrong_byte", "/files/bad-byte/", "/files/good/", std::string(kNotVerifiedText)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpeechDownloadTest, AProbeThatReportsNoSizeIsRejectedAndTheMirrorTried)
{
    // Content-Range "bytes 0-0/*": the size is not reported.
    testing::Helper liar({testing::helper_script("misbehaving_server.py"), authority_->certificate().string(),
                          authority_->key().string(), (www() / "good" / kSmall).string()});
    // Index 1 is Whisper Small.en in the built-in order. Only the primary is redirected; the
    // mirror stays on nginx, so the log compared below holds the mirror's requests and not the
    // ones this helper received.
    auto& small = catalogue_[1].artifacts[0];
    small.primary_url = liar.https("/total-star/0/ggml-small.en.bin");
    auto done = download({"whisper-small-en"});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(access_log(), (std::vector<std::string>{std::string("/files/good/") + kSmall + "|bytes=0-0|206",
                                                      std::string("/files/good/") + kSmall + "|-|200"}));
    EXPECT_TRUE(ready("whisper-small-en"));
}

TEST_F(SpeechDownloadTest, ModelsAlreadyReadyAreNotFetchedAgain)
{
    fs::create_directories(folder_ / "whisper");
    fs::copy_file(www() / "good" / kSmall, folder_ / kSmall);
    auto done = download({"whisper-small-en"});
    ASSERT_TRUE(done) << done.error();
    // No event, no staging folder and no request: readiness is decided from the disk before the
    // run makes anything or contacts a source.
    EXPECT_TRUE(events_.all().empty());
    EXPECT_FALSE(fs::exists(folder_ / kDownloadStagingName));
    EXPECT_TRUE(access_log().empty());
}

TEST_F(SpeechDownloadTest, AnIdNotOfferedOnThePlatformStopsTheRunBeforeAnything)
{
    auto done = download_audio_models(state_, run(catalogue_, "windows"),
                                      std::vector<std::string>{"parakeet-tdt-v2-int8", "whisper-small-en"});
    ASSERT_FALSE(done);
    // The Parakeet export comes first in the list and is offered on Windows, yet nothing is
    // fetched. The whole list is checked before the first model starts, and the error names the id
    // that failed.
    EXPECT_EQ(done.error(), "unknown or unsupported audio model id: whisper-small-en");
    auto unknown = download({"whisper-tiny"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown or unsupported audio model id: whisper-tiny");
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_TRUE(access_log().empty());
}

TEST_F(SpeechDownloadTest, ACancelStopsWithinAPieceAndTheNextRunStartsFromTheFirstByte)
{
    catalogue_ = catalogue("/slow/good/", "/slow/good/");
    // Runs on its own thread so that this one can start a second run and cancel the first. Waiting
    // for one event makes sure the slot is taken and the body is arriving before either happens.
    auto running = std::async(std::launch::async, [&] { return download({"whisper-small-en"}); });
    ASSERT_TRUE(events_.wait_for_count(1));
    // A second run meanwhile is refused and leaves the first alone.
    auto second = download({"whisper-small-en"});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kAlreadyDownloadingText);
    cancel_audio_download(state_);
    // Must finish before catalogue_ is assigned again below, because the running download reads
    // that object through a pointer.
    auto done = running.get();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), kCancelledText);
    EXPECT_LT(events_.all().back().payload["downloaded_bytes"].get<std::uint64_t>(), 3'000'000u);
    EXPECT_FALSE(ready("whisper-small-en"));
    EXPECT_TRUE(staging_empty());

    catalogue_ = catalogue("/files/good/", "/files/good/");
    auto again = download({"whisper-small-en"});
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(ready("whisper-small-en"));
    // No Range on any body request: nothing of the cancelled run is resumed.
    for (const auto& line : access_log())
        if (line.find("bytes=") == std::string::npos) EXPECT_NE(line.find("|-|200"), std::string::npos) << line;
    // A cancel with nothing running answers too, and changes nothing.
    cancel_audio_download(state_);
    // An idle cancel must leave no slot behind, or the next run could find one that is already
    // occupied or cancelled.
    EXPECT_FALSE(state_.cancel_slot);
}

TEST_F(SpeechDownloadTest, TheOldParakeetExportStaysUntilTheNewOneVerifies)
{
    // An older export: other files and a marker of another revision.
    const fs::path installed = folder_ / "parakeet-tdt-v2-int8";
    fs::create_directories(installed);
    std::ofstream(installed / "vocab.txt") << "old vocabulary";
    // The marker parses but names another revision, so the export counts as not ready and the run
    // has to fetch it.
    std::ofstream(installed / kIntegrityMarkerName) << R"({"revision":"older","artifacts":[]})";
    ASSERT_FALSE(ready(kParakeetModelId));

    // The new vocabulary has one wrong byte at both sources.
    for (auto& artifact : catalogue_[3].artifacts)
        if (artifact.relative_path.ends_with("vocab.txt"))
            artifact.primary_url = artifact.mirror_url = nginx_->url("/files/bad-byte/" + artifact.relative_path);
    // The other two files are good. A run that put files in place one by one would leave a mix of
    // old and new here, so the checks below show that the export is replaced as a whole, after all
    // of it verifies.
    auto failed = download({std::string(kParakeetModelId)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kNotVerifiedText);
    std::ifstream old_vocab(installed / "vocab.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old_vocab)), {}), "old vocabulary");
    EXPECT_TRUE(fs::exists(installed / kIntegrityMarkerName));
    EXPECT_TRUE(staging_empty());

    catalogue_ = catalogue("/files/good/", "/files/good/");
    auto done = download({std::string(kParakeetModelId)});
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(ready(kParakeetModelId));
    EXPECT_EQ(testing::sha256_of(installed / "vocab.txt"),
              testing::sha256_of(www() / "good" / "parakeet-tdt-v2-int8/vocab.txt"));
    EXPECT_TRUE(staging_empty());
}

TEST_F(SpeechDownloadTest, AProcessKilledMidwayLeavesNothingReady)
{
    catalogue_ = catalogue("/slow/good/", "/slow/good/");
    // The driver is a separate process, so the test addresses and digests reach it through a file.
    // The authority is passed by path as well, because the trust set up in SetUp holds for this
    // process alone.
    Json list = Json::array();
    for (const auto& model : catalogue_) {
        Json artifacts = Json::array();
        for (const auto& a : model.artifacts)
            artifacts.push_back({{"primary_url", a.primary_url}, {"mirror_url", a.mirror_url},
                                 {"relative_path", a.relative_path}, {"sha256", a.sha256}, {"size_bytes", a.size_bytes}});
        Json entry{{"id", model.id}, {"artifacts", artifacts}};
        // Written only when the model has one, so the driver can tell a model with a marker from a
        // model without.
        if (model.integrity_dir) entry["integrity_dir"] = *model.integrity_dir;
        list.push_back(entry);
    }
    std::ofstream(scratch_ / "catalogue.json") << list.dump();
    for (const char* id : {"whisper-small-en", "parakeet-tdt-v2-int8"}) {
        testing::Child driver({CORVANE_SPEECH_DOWNLOAD_DRIVER, folder_.string(), (scratch_ / "catalogue.json").string(),
                               authority_->ca().string(), id});
        // The first progress line shows that the body is on its way. At 1 MB/s the kill below then
        // lands well before the 3 MB file is complete.
        auto line = driver.read_line();
        ASSERT_TRUE(line) << "the driver sent no progress";
        ASSERT_NE(line->find("audio-model://progress"), std::string::npos) << *line;
        // SIGKILL cannot be caught, so no destructor or handler in the driver gets to tidy up.
        // Whatever is on disk now is what a crash would leave.
        driver.kill(SIGKILL);
        Json status = Json::parse(audio_models_status(folder_, catalogue_, "macos").dump());
        EXPECT_FALSE(status["whisper_small_en"].get<bool>());
        EXPECT_FALSE(status["parakeet"].get<bool>());
        // Checking the final paths as well as the flags shows that unfinished bytes are kept
        // somewhere else and never under a name the readiness check reads.
        EXPECT_FALSE(fs::exists(folder_ / kSmall));
        EXPECT_FALSE(fs::exists(folder_ / "parakeet-tdt-v2-int8"));
    }
    // The next run clears what the killed one left and installs.
    catalogue_ = catalogue("/files/good/", "/files/good/");
    // Both models were interrupted above, so this one run meets the leftovers of two killed
    // processes and still has to end with an empty staging folder.
    auto done = download({"whisper-small-en", "parakeet-tdt-v2-int8"});
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(ready("whisper-small-en"));
    EXPECT_TRUE(ready(kParakeetModelId));
    EXPECT_TRUE(staging_empty());
}

} // namespace
} // namespace corvane::audio
