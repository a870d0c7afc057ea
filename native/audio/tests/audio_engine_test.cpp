// The native side against engines over real pipes: the stand-in engine with
// its faults, random reply lines, and the real engine on a tiny generated
// Whisper model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/audio_engine.h"

namespace corvane::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path beside_tests(const char* name)
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / name;
}

// The stand-in with the given faults; the variables are read when it starts.
struct StandinFaults {
    // The environment belongs to the whole process and is inherited by the child, so this object
    // must exist before the engine is started, and two of them must not overlap. Tests that expect
    // a normal run pass an empty string.
    explicit StandinFaults(const char* faults, const char* delay_ms = nullptr)
    {
        ::setenv("CORVANE_AUDIO_STANDIN_FAULT", faults, 1);
        if (delay_ms) ::setenv("CORVANE_AUDIO_STANDIN_DELAY_MS", delay_ms, 1);
    }
    // Both variables go, even when no delay was set: unsetenv on an absent name is no error.
    // Without this a fault would carry over into the next test's engine.
    ~StandinFaults()
    {
        ::unsetenv("CORVANE_AUDIO_STANDIN_FAULT");
        ::unsetenv("CORVANE_AUDIO_STANDIN_DELAY_MS");
    }
};

AudioEngine start_standin(AudioEngineLimits limits = {})
{
    auto engine = AudioEngine::start(beside_tests("corvane-audio-standin"), limits);
    if (!engine) ADD_FAILURE() << engine.error();
    return std::move(*engine);
}

const auto kLong = AudioRequest::transcribe("/nowhere/interview.wav", "/nowhere/models");
const auto kShort = AudioRequest::transcribe_short("/nowhere/clip.wav", "/nowhere/models/whisper", "small.en");

TEST(AudioEngineStandin, ATranscriptionReportsItsProgressThenItsTranscript)
{
    StandinFaults none("");
    auto engine = start_standin();
    std::vector<std::uint64_t> done;
    // The observer runs while the call is still waiting, so the vector is complete once the call
    // returns.
    ReplyObserver observer{.on_progress = [&](const AudioResponse& r) { done.push_back(r.chunks_done); }};
    auto transcript = engine.call(kLong, 5s, observer);
    ASSERT_TRUE(transcript) << transcript.error().message;
    EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3}));
    ASSERT_EQ(transcript->segments.size(), 2u);
    // A missing label reads differently in the two lists: an empty string in a segment, nullopt in
    // the talk time.
    EXPECT_EQ(transcript->segments[1].label, "");
    EXPECT_EQ(transcript->talk_time[1].label, std::nullopt);
    EXPECT_EQ(transcript->total_duration_sec, 3.0);
    // The same engine serves the next request.
    auto clip = engine.call(kShort, 5s);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->text, "stand-in words");
    EXPECT_EQ(engine.shutdown(), AudioEngine::Stopped::Exited);
    // This is the raw wait status, the form the WIFSIGNALED macros take elsewhere; 0 means a
    // normal exit with code 0.
    EXPECT_EQ(engine.exit_status(), 0);
}

TEST(AudioEngineStandin, FaultsEndTheRequestAsTheyShould)
{
    struct Case {
        const char* faults;
        AudioRequest request;
        // The time limit handed to the call. The hang rows use 300 ms because they have to wait it
        // out; the others get 5 s, which they should not come near.
        std::chrono::milliseconds silence;
        std::optional<ReplyFailure::Kind> failure; // none: the request's end arrives
        int bad_lines;                             // lines refused on the way
        int others;                                // replies that ended nothing
    } cases[] = {
        {"crash", kLong, 5s, ReplyFailure::Kind::Ended, 0, 0},
        {"crash", kShort, 5s, ReplyFailure::Kind::Ended, 0, 0},
        {"hang", kLong, 300ms, ReplyFailure::Kind::TimedOut, 0, 0},
        {"hang", kShort, 300ms, ReplyFailure::Kind::TimedOut, 0, 0},
        {"slow", kLong, 5s, std::nullopt, 0, 0},
        {"garbage", kLong, 5s, std::nullopt, 6, 1},
        {"garbage", kShort, 5s, std::nullopt, 6, 1},
        {"garbage", AudioRequest::preload("/m", "small.en"), 5s, std::nullopt, 6, 1},
        {"", AudioRequest::ping(), 5s, std::nullopt, 0, 0},
    };
    // Each case needs its own engine, since the faults are read at start. The trace adds the
    // fault's name to a failure message, but not the request, so two rows with the same fault look
    // alike there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        // The delay is 50 ms against a limit of 5 s, so the slow row must still reach its
        // transcript.
        StandinFaults faults(c.faults, "50");
        auto engine = start_standin();
        int bad = 0, others = 0;
        ReplyObserver observer{.on_other = [&](const AudioResponse&) { ++others; },
                               .on_bad_line = [&](const std::string&) { ++bad; }};
        // In a garbage row six lines are refused and one valid reply ends nothing, yet the call
        // succeeds: a bad line is reported to the observer and reading goes on.
        auto reply = engine.call(c.request, c.silence, observer);
        if (c.failure) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().kind, *c.failure);
        } else {
            ASSERT_TRUE(reply) << reply.error().message;
            EXPECT_TRUE(reply_ends_request(c.request.kind, reply->kind));
        }
        EXPECT_EQ(bad, c.bad_lines);
        EXPECT_EQ(others, c.others);
        // A kill works for every row, whereas an orderly shutdown would depend on an engine that
        // has crashed or hangs.
        engine.kill();
    }
}

TEST(AudioEngineStandin, ACrashIsToldByItsSignal)
{
    StandinFaults crash("crash");
    auto engine = start_standin();
    ASSERT_FALSE(engine.call(kShort, 5s));
    // The end of the output can be seen before the process has been collected, so the test waits
    // for the status instead of reading it at once.
    const auto status = engine.wait_exit(5s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGABRT);
}

TEST(AudioEngineStandin, APongIsNotTheEndOfAPreload)
{
    StandinFaults none("");
    auto engine = start_standin();
    // Only sent, its reply not read: the pong is now due in the pipe ahead of whatever the preload
    // brings.
    ASSERT_TRUE(engine.send(AudioRequest::ping()));
    int others = 0;
    auto ready = engine.call(AudioRequest::preload("/m", "small.en"), 5s, {.on_other = [&](const AudioResponse&) { ++others; }});
    ASSERT_TRUE(ready) << ready.error().message;
    EXPECT_EQ(ready->kind, AudioResponse::Kind::PreloadReady);
    // The unread pong came first, was passed to the observer and did not end the preload; without
    // that check the call would have returned it as its result.
    EXPECT_EQ(others, 1);
    EXPECT_EQ(engine.shutdown(), AudioEngine::Stopped::Exited);
}

TEST(AudioEngineStandin, AnEngineThatIgnoresShutdownIsKilledAfterTheGrace)
{
    StandinFaults stubborn("ignore_shutdown");
    // A short grace keeps the test quick, as the whole of it has to pass before the kill.
    auto engine = start_standin({.shutdown_grace = 300ms});
    // The answered ping shows that the engine is up and reading, so the kill that follows is due
    // to the ignored shutdown and not to a failed start.
    ASSERT_TRUE(engine.call(AudioRequest::ping(), 5s));
    EXPECT_EQ(engine.shutdown(), AudioEngine::Stopped::Killed);
    const auto status = engine.exit_status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    // SIGKILL cannot be caught or ignored, so it works on an engine that disregards requests.
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
}

TEST(AudioEngineStandin, AGreetingOfAnotherVersionIsRefused)
{
    StandinFaults old("bad_hello");
    // Started directly, because the helper would count the refused start as a test failure. The
    // version is compared inside start, before any request can be sent.
    auto engine = AudioEngine::start(beside_tests("corvane-audio-standin"));
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(),
              "[sidecar:corvane-audio] protocol version mismatch — host expects 3, sidecar reports 2. Reinstall required.");
}

// Random lines, and lines made from fragments of good ones, through the reader:
// it never crashes, and it takes a line only when the parser does.
TEST(AudioReplyFuzz, RandomLinesNeverBreakTheReader)
{
    // The pieces include values at the edge: 18446744073709551616 is 2^64, one more than an
    // unsigned 64-bit integer holds, and the last one is an escaped lone surrogate, which is not a
    // character by itself.
    const std::vector<std::string> fragments = {
        "{", "}", "[", "]", ",", ":", "\"type\"", "\"transcript\"", "\"progress\"", "\"segments\"", "\"talk_time\"",
        "\"speaker_id\"", "\"label\"", "null", "-1", "0", "2.5", "18446744073709551616", "\"x\"", "true", " ",
        "\"chunks_done\"", "\"chunks_total\"", "\"short_transcript\"", "\"text\"", "\"duration_sec\"", "\\u0000", "\"\\ud800\""};
    // A fixed seed gives the same lines on every run. The numbers are reduced with % because the
    // standard fixes the generator's output but not that of its distributions.
    std::mt19937 random(4242);
    int taken = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string line;
        // Even rounds join 1 to 24 fragments, which gets further into the parser than pure noise
        // would.
        if (round % 2 == 0) {
            const int n = 1 + static_cast<int>(random() % 24);
            for (int i = 0; i < n; ++i) line += fragments[random() % fragments.size()];
        } else {
            const int n = static_cast<int>(random() % 64);
            // The characters run from 0x20 to 0x20 + 0x5e = 0x7e, printable ASCII only, so no line
            // feed can split the line in two.
            for (int i = 0; i < n; ++i) line += static_cast<char>(0x20 + random() % 0x5f);
        }
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const std::string sent = line + "\n" + R"({"type":"progress","chunks_done":1,"chunks_total":1})" + "\n";
        // Everything is written before anyone reads. That cannot block, because the longest text
        // is some hundreds of bytes and a pipe holds far more. Closing the write end afterwards is
        // what lets the reader see the end of the output.
        ASSERT_EQ(::write(pipe_fds[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        ::close(pipe_fds[1]);
        // The reader takes over the read end; the test does not close it itself.
        sidecar::LineReader reader{sidecar::UniqueFd(pipe_fds[0])};
        int refused = 0;
        auto reply = read_request_end(reader, AudioRequest::Kind::Transcribe, 1s,
                                      {.on_bad_line = [&](const std::string& why) { refused += !why.empty(); }});
        // The parser's own verdict on the same line is the yardstick for what the reader did.
        const bool parses = static_cast<bool>(parse_audio_response(line));
        const bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
        // The trailing progress line ends nothing, so the reader reaches the
        // end of the output unless the random line was itself an end.
        if (reply) {
            ++taken;
            EXPECT_TRUE(parses) << line;
        } else {
            EXPECT_EQ(reply.error().kind, parses ? ReplyFailure::Kind::EngineError : ReplyFailure::Kind::Ended) << line;
            // A line that does not parse must be reported exactly once. A blank one is passed over
            // without a report, although the parser alone would refuse it.
            if (reply.error().kind == ReplyFailure::Kind::Ended) EXPECT_EQ(refused, parses || blank ? 0 : 1) << line;
        }
    }
    // Goes into the test report for information; no particular number is required.
    RecordProperty("taken", taken);
}

// A WAV file of 16 kHz mono 16-bit samples: a second of a 440 Hz tone, then
// a second of silence.
void write_tone_then_silence(const fs::path& path)
{
    // 32000 samples at 16000 a second make two seconds. All start at zero, so the half the loop
    // leaves alone is the silence.
    std::vector<std::int16_t> samples(32000, 0);
    for (std::size_t i = 0; i < 16000; ++i)
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
    // The bytes go out in the machine's own order, which matches the little-endian WAV format on a
    // little-endian host.
    const auto u32 = [](std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [](std::ofstream& out, std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36. With 64000 bytes of samples it is 64036.
    u32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(out, 16);
    u16(out, 1);
    u16(out, 1);
    u32(out, 16000);
    // Bytes per second: 16000 samples of 2 bytes on one channel. It has to change together with
    // the rate, the block size and the sample width.
    u32(out, 32000);
    u16(out, 2);
    u16(out, 16);
    out.write("data", 4);
    u32(out, data_bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
}

// The real engine on the tiny model the test run writes first (its words are
// noise: what is checked is the road through loading and transcription).
class RealAudioEngine : public ::testing::Test {
protected:
    // A fatal failure here skips the test's body. The process id keeps test programs running side
    // by side apart; tests within one process share the folder name, so each depends on the
    // previous teardown, because copy_file throws when its target exists.
    void SetUp() override
    {
        ASSERT_TRUE(fs::is_regular_file(CORVANE_AUDIO_TINY_MODEL)) << CORVANE_AUDIO_TINY_MODEL;
        const char* base = std::getenv("CORVANE_TEST_TMP");
        folder_ = fs::path(base ? base : "/tmp") / ("real-audio-" + std::to_string(::getpid()));
        fs::create_directories(folder_ / "models" / "whisper");
        fs::copy_file(CORVANE_AUDIO_TINY_MODEL, folder_ / "models" / "whisper" / "ggml-small.en.bin");
        // A long transcription names no model size, so the same tiny file is laid down under the
        // second name as well as the one the short requests ask for.
        fs::copy_file(CORVANE_AUDIO_TINY_MODEL, folder_ / "models" / "whisper" / "ggml-medium.en.bin");
        write_tone_then_silence(folder_ / "clip.wav");
        ::setenv("CORVANE_AUDIO_THREADS", "2", 1);
    }
    void TearDown() override
    {
        ::unsetenv("CORVANE_AUDIO_THREADS");
        // With an error code a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    fs::path folder_;
};

TEST_F(RealAudioEngine, LoadsTheModelAndTranscribesAClip)
{
    auto engine = AudioEngine::start(beside_tests("corvane-audio"));
    ASSERT_TRUE(engine) << engine.error();
    const std::string whisper_dir = (folder_ / "models" / "whisper").string();

    auto ready = engine->call(AudioRequest::preload(whisper_dir, "small.en"), 60s);
    ASSERT_TRUE(ready) << ready.error().message;
    EXPECT_EQ(ready->model_size, "small.en");
    EXPECT_EQ(ready->engine, "whisper");

    auto clip = engine->call(AudioRequest::transcribe_short((folder_ / "clip.wav").string(), whisper_dir, "small.en"), 120s);
    ASSERT_TRUE(clip) << clip.error().message;
    EXPECT_EQ(clip->duration_sec, 2.0);
    EXPECT_EQ(clip->engine, "whisper");
    // Zero, not absent: the timing is reported even when nothing had to be loaded. It depends on
    // the folder and size being the same as in the preload.
    EXPECT_EQ(clip->model_load_ms, 0u); // loaded by the preload
    EXPECT_TRUE(clip->infer_ms.has_value());

    std::vector<std::uint64_t> done;
    // The long request takes the models folder, one level above the whisper folder that the short
    // one takes.
    auto whole = engine->call(AudioRequest::transcribe((folder_ / "clip.wav").string(), (folder_ / "models").string()), 120s,
                              {.on_progress = [&](const AudioResponse& r) { done.push_back(r.chunks_done); }});
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(done, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(whole->total_duration_sec, 2.0);
    // The model's words are noise, so neither their text nor the number of segments is fixed; only
    // the times are held to the clip's two seconds.
    for (const auto& segment : whole->segments) {
        EXPECT_LE(0.0, segment.start_sec);
        EXPECT_LE(segment.start_sec, segment.end_sec);
        EXPECT_LE(segment.end_sec, 2.0);
    }
    EXPECT_EQ(engine->shutdown(), AudioEngine::Stopped::Exited);
}

// The model whose decoder writes one sentence for any sound: the engine's
// words are known, so the whole reply can be checked.
TEST_F(RealAudioEngine, TheSpeakingModelsWordsComeBackAsOneUnlabelledSpeaker)
{
    ASSERT_TRUE(fs::is_regular_file(CORVANE_AUDIO_SPEAKING_MODEL)) << CORVANE_AUDIO_SPEAKING_MODEL;
    // The setup has already put the tiny model under this name, so the copy must be allowed to
    // replace it, and this has to happen before the engine loads anything.
    fs::copy_file(CORVANE_AUDIO_SPEAKING_MODEL, folder_ / "models" / "whisper" / "ggml-small.en.bin", fs::copy_options::overwrite_existing);
    fs::copy_file(CORVANE_AUDIO_SPEAKING_MODEL, folder_ / "models" / "whisper" / "ggml-medium.en.bin", fs::copy_options::overwrite_existing);
    auto engine = AudioEngine::start(beside_tests("corvane-audio"));
    ASSERT_TRUE(engine) << engine.error();
    const std::string whisper_dir = (folder_ / "models" / "whisper").string();
    auto clip = engine->call(AudioRequest::transcribe_short((folder_ / "clip.wav").string(), whisper_dir, "small.en"), 120s);
    ASSERT_TRUE(clip) << clip.error().message;
    EXPECT_EQ(clip->text, "The tiny model heard you.");

    auto whole = engine->call(AudioRequest::transcribe((folder_ / "clip.wav").string(), (folder_ / "models").string()), 120s);
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_EQ(whole->segments.size(), 1u);
    EXPECT_EQ(whole->segments[0].text, "The tiny model heard you.");
    // This engine tells no speakers apart: the stretch is nobody's in particular.
    EXPECT_EQ(whole->segments[0].speaker_id, 0u);
    EXPECT_EQ(whole->segments[0].label, "");
    EXPECT_EQ(whole->segments[0].start_sec, 0.0);
    // The one segment covers the whole clip, silence included, and so the talk time below is 2.0 -
    // 0.0 = 2.0 seconds.
    EXPECT_EQ(whole->segments[0].end_sec, 2.0);
    ASSERT_EQ(whole->talk_time.size(), 1u);
    EXPECT_FALSE(whole->talk_time[0].label.has_value());
    EXPECT_EQ(whole->talk_time[0].total_seconds, 2.0);
    EXPECT_EQ(whole->full_transcript, "The tiny model heard you.");
    EXPECT_EQ(engine->shutdown(), AudioEngine::Stopped::Exited);
}

TEST_F(RealAudioEngine, RefusesWhatItCannotServeAndGoesOn)
{
    auto engine = AudioEngine::start(beside_tests("corvane-audio"));
    ASSERT_TRUE(engine) << engine.error();
    const std::string whisper_dir = (folder_ / "models" / "whisper").string();
    fs::path not_wav = folder_ / "notes.wav";
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the engine opens it.
    std::ofstream(not_wav) << "plain text";
    struct Case {
        AudioRequest request;
        const char* message;
    } cases[] = {
        {AudioRequest::preload(whisper_dir, "../../etc/passwd"), "is not one this engine has"},
        {AudioRequest::preload((folder_ / "empty").string(), "small.en"), "The speech model is not installed."},
        {AudioRequest::transcribe_short("clip.wav", whisper_dir, "small.en"), "must be absolute"},
        {AudioRequest::transcribe_short(not_wav.string(), whisper_dir, "small.en"), "is not a WAV file"},
        {AudioRequest::transcribe_short((folder_ / "gone.wav").string(), whisper_dir, "small.en"), "could not be opened"},
        // The application never names it; an engine asked anyway refuses.
        {AudioRequest::transcribe((folder_ / "clip.wav").string(), (folder_ / "models").string(),
                                  (folder_ / "models/sortformer/diar_streaming_sortformer_4spk-v2.1.onnx").string()),
         "cannot run the speaker-separation model (Sortformer)"},
    };
    // All refusals go to one engine in turn, so a case also fails if the refusal before it left
    // the engine unable to answer.
    for (const auto& c : cases) {
        auto reply = engine->call(c.request, 60s);
        ASSERT_FALSE(reply) << c.message;
        // This kind means that the engine replied with an error, as opposed to ending or falling
        // silent.
        EXPECT_EQ(reply.error().kind, ReplyFailure::Kind::EngineError);
        EXPECT_NE(reply.error().message.find(c.message), std::string::npos) << reply.error().message;
    }
    // It still serves after every refusal.
    ASSERT_TRUE(engine->call(AudioRequest::ping(), 10s));
    EXPECT_EQ(engine->shutdown(), AudioEngine::Stopped::Exited);
}

} // namespace
} // namespace corvane::audio
