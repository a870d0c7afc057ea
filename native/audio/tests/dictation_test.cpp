// Dictation: the speech gate on generated tones and silence, the recording's
// limits and layout checks, strict base64, fuzz runs of both readers, the
// private temporary files, and dictations through the stand-in engine.
#include <gtest/gtest.h>

#include <future>
#include <random>

#include <sys/stat.h>

#include "app/all_commands.h"
#include "audio/dictation.h"
#include "audio/dictation_files.h"
#include "audio/tests/dictation_wav.h"
#include "db/tests/schema_test_support.h"

namespace corvane::audio {
namespace {

using namespace std::chrono_literals;
using namespace wav_fixtures;
namespace fs = std::filesystem;

// The square wave amplitude at the −45 dBFS edge: 480 × (A / 32768)² reaches
// 0.015178934 between 184 and 185.
constexpr std::int16_t kJustVoiced = 185;
// At 184 a frame sums to 480 × (184 / 32768)² ≈ 0.01513, just under the edge, while 185 gives
// about 0.01530, just over it. The pair pins the threshold to a single amplitude step.
constexpr std::int16_t kJustQuiet = 184;

// A frame is 480 samples, 30 ms at 16 kHz, and the gate reports speech once seven frames are
// voiced. The voiced frames are counted over the whole clip and need not touch: the "apart" case
// spreads them from frame 5 to frame 59 and still passes.
TEST(SpeechGate, SevenVoicedFramesOfThirtyMillisecondsAreSpeech)
{
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        bool speech;
        // Compared only when speech is expected. It is the index of the first voiced frame, so the
        // "apart" case expects 5 even though its next loud frame is 9.
        std::size_t onset_frame;
    } cases[] = {
        {"silence", std::vector<std::int16_t>(16000, 0), false, 0},
        {"shorter than one frame", sine(479, 440, 0.5), false, 0},
        {"six loud frames", frames_with(40, {3, 4, 5, 6, 7, 8}, 8000), false, 0},
        {"seven loud frames in a row", frames_with(40, {10, 11, 12, 13, 14, 15, 16}, 8000), true, 10},
        {"seven loud frames apart", frames_with(60, {5, 9, 20, 21, 33, 50, 59}, 8000), true, 5},
        {"seven frames just at -45 dBFS", frames_with(20, {2, 3, 4, 5, 6, 7, 8}, kJustVoiced), true, 2},
        {"seven frames just under -45 dBFS", frames_with(20, {2, 3, 4, 5, 6, 7, 8}, kJustQuiet), false, 0},
        {"a 440 Hz tone at -20 dBFS", sine(16000, 440, 0.1), true, 0},
        {"a 440 Hz tone at -50 dBFS", sine(16000, 440, 0.0032), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The gate takes raw little-endian sample bytes without a WAV header, so the samples go
        // through sample_bytes and not mono16_wav.
        const auto gate = gate_speech(sample_bytes(c.samples));
        EXPECT_EQ(gate.speech(), c.speech);
        if (c.speech) EXPECT_EQ(gate.first_voiced, c.onset_frame);
    }
    // A last partial frame does not count, however loud.
    auto partial = frames_with(6, {0, 1, 2, 3, 4, 5}, 8000);
    // Adds 479 samples, one short of a seventh frame. If the tail were counted, the total would
    // reach seven and the clip would wrongly pass as speech.
    partial.resize(partial.size() + 479, 8000);
    EXPECT_EQ(gate_speech(sample_bytes(partial)).voiced_frames, 6u);
}

// Base of the tests that touch the disk. The temporary home is a member of this base class, so it
// is built before the members of derived fixtures and destroyed after them; an engine state
// declared further down never outlives the folder it works in.
class DictationFiles : public ::testing::Test {
protected:
    db::testing::TempHome home;
    // Dereferences the result unchecked, so it may be called only while the folder can be had. The
    // test that expects a refusal calls private_audio_temp_folder itself.
    fs::path folder() { return *private_audio_temp_folder(); }
    std::vector<fs::path> leftovers()
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().starts_with("corvane_dictation_")) found.push_back(entry.path());
        return found;
    }
};

// The check has three outcomes: an error, success holding nothing because no speech was found, and
// success holding a recording. This table covers the first two.
TEST_F(DictationFiles, TheRecordingCheckRefusesWhatIsNotA16kMono16BitWav)
{
    // Takes off the 44 header bytes and halves the rest, as a sample is two bytes: (9764096 − 44)
    // / 2 = 4882026 samples, about 305 seconds. The size assertion below would fail if the limit
    // were odd, since the division would round down.
    std::vector<std::uint8_t> largest = mono16_wav(std::vector<std::int16_t>((kMaxDictationWavBytes - 44) / 2, 0));
    ASSERT_EQ(largest.size(), kMaxDictationWavBytes);
    auto one_more = largest;
    one_more.push_back(0);
    // One second is 32000 data bytes. Cutting 100 off the end leaves the header's declared length
    // alone, so the header promises 32000 while 31900 follow.
    auto truncated = mono16_wav(sine(16000, 440, 0.5));
    truncated.resize(truncated.size() - 100);
    std::vector<std::uint8_t> text(200, 'x');
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string error; // empty: accepted
    } cases[] = {
        {"the largest", largest, ""},
        {"one byte more", one_more, "dictation audio is too large (9764097 bytes)"},
        {"not RIFF", text, "dictation audio must be a 16 kHz mono 16-bit WAV"},
        {"stereo", wav_bytes(std::vector<std::uint8_t>(1920), {1, 2, 16000, 16}),
         "dictation audio must be a 16 kHz mono 16-bit WAV (got 2 channel(s), 16000 Hz, 16-bit Int)"},
        {"44.1 kHz", wav_bytes(std::vector<std::uint8_t>(1920), {1, 1, 44100, 16}),
         "dictation audio must be a 16 kHz mono 16-bit WAV (got 1 channel(s), 44100 Hz, 16-bit Int)"},
        {"float", wav_bytes(std::vector<std::uint8_t>(1920), {3, 1, 16000, 32}),
         "dictation audio must be a 16 kHz mono 16-bit WAV (got 1 channel(s), 16000 Hz, 32-bit Float)"},
        {"truncated", truncated, "failed to read dictation WAV: the data chunk declares 32000 bytes but 31900 follow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_dictation_recording(c.bytes, folder());
        if (c.error.empty()) {
            ASSERT_TRUE(checked) << checked.error();
            // The outer result is a success and the inner one is empty, which is how a readable
            // recording without speech is told apart from a refused one.
            EXPECT_FALSE(*checked) << "silence is no speech";
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.error);
        }
    }
    // Holds for the accepted silent recording as well as the refused ones: no path through this
    // table may leave a dictation file behind.
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(DictationFiles, SpeechIsWrittenToANewPrivateFileThatGoesWithItsGuard)
{
    // Eight loud frames, one more than the gate needs. The first is frame 4, so the onset expected
    // below is 4 × 30 ms = 120 ms.
    const auto wav = mono16_wav(frames_with(30, {4, 5, 6, 7, 8, 9, 10, 11}, 6000));
    fs::path written;
    {
        auto checked = check_dictation_recording(wav, folder());
        ASSERT_TRUE(checked && *checked);
        // Refers into `checked`, which owns the file guard. The file therefore lasts exactly as
        // long as this inner block.
        const auto& recording = **checked;
        EXPECT_EQ(recording.speech_onset_ms, 120u);
        // Copied out because the guard and its path are gone by the time the file's absence is
        // checked after the block.
        written = recording.file.path();
        EXPECT_EQ(written.parent_path(), home.data() / "temp");
        EXPECT_TRUE(written.filename().string().starts_with("corvane_dictation_" + std::to_string(::getpid()) + "_"));
        struct stat info {};
        ASSERT_EQ(::stat(written.c_str(), &info), 0);
        // Masks off the file type bits so that only the permissions are compared: read and write
        // for the owner, nothing for group or others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        std::ifstream in(written, std::ios::binary);
        std::vector<std::uint8_t> back((std::istreambuf_iterator<char>(in)), {});
        // The whole WAV must come back byte for byte, header included, not just the samples.
        EXPECT_EQ(back, wav);
    }
    EXPECT_FALSE(fs::exists(written));
    struct stat folder_info {};
    ASSERT_EQ(::stat(folder().c_str(), &folder_info), 0);
    EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
}

// Writing has to create the file itself. A name that is already taken is refused, whether a
// regular file or a symbolic link holds it.
TEST_F(DictationFiles, FilesAreNeverWrittenOverOrThroughALink)
{
    const auto existing = folder() / "corvane_dictation_taken.wav";
    std::ofstream(existing) << "kept";
    const std::uint8_t byte = 1;
    EXPECT_FALSE(write_new_private_file(existing, {&byte, 1}));
    const auto link = folder() / "corvane_dictation_link.wav";
    // The link's target does not exist, so a plain open for writing would follow the link and
    // create it. The check for elsewhere.wav shows that nothing was written through the link.
    fs::create_symlink(home.root() / "elsewhere.wav", link);
    EXPECT_FALSE(write_new_private_file(link, {&byte, 1}));
    EXPECT_FALSE(fs::exists(home.root() / "elsewhere.wav"));
    // A link put in place of the folder is refused.
    fs::remove_all(home.data() / "temp");
    // The real temp folder was removed just above, so a link can take its name. The link's target
    // is a genuine directory, which means only a look at the link itself can tell the difference.
    fs::create_directory(home.root() / "other");
    fs::create_directory_symlink(home.root() / "other", home.data() / "temp");
    EXPECT_FALSE(private_audio_temp_folder());
}

// The sweep goes by file name. Both dictation files and the voice .aac file go, while notes.wav in
// the same folder stays.
TEST_F(DictationFiles, LeftoversOfAnEarlierRunAreSweptWithOneRecord)
{
    for (const char* name : {"corvane_dictation_1_0.wav", "corvane_dictation_1_1.wav", "corvane_voice_7_0.aac", "notes.wav"})
        std::ofstream(folder() / name) << "x";
    // The return value counts the removed files: two dictation files and one voice file make 3.
    // The second sweep below finds nothing and returns 0.
    EXPECT_EQ(remove_leftover_dictation_files(), 3);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(fs::exists(folder() / "corvane_voice_7_0.aac"));
    EXPECT_TRUE(fs::exists(folder() / "notes.wav"));
    EXPECT_EQ(remove_leftover_dictation_files(), 0);
}

// The limit is 30 seconds plus a quarter of the recording's length, which stops growing at 305
// seconds. A 10 s clip gets 30 + 2.5 = 32.5, and 305 s gets 30 + 76.25 = 106.25, the same as 400
// s.
TEST(DictationLimits, TheEngineTimeGrowsWithTheRecording)
{
    struct Case {
        std::uint64_t duration_ms;
        double seconds;
    } cases[] = {{0, 30}, {1000, 30.25}, {10'000, 32.5}, {305'000, 106.25}, {400'000, 106.25}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(dictation_timeout(c.duration_ms).count(), c.seconds) << c.duration_ms;
}

// Besides foreign symbols and misplaced padding, the decoder refuses unused bits that are not
// zero. In "TR==" the R is 17, binary 010001, whose low four bits belong to no byte; only "TQ=="
// may stand for "M". "TWF=" fails in the same way on its low two bits, where "TWE=" is right.
TEST(StrictBase64, RefusesWhatIsNotStandardPaddedBase64)
{
    struct Case {
        const char* text;
        // Symbols are reported by character code, so '-' is 45 and '_' is 95, and offsets count
        // from zero. A length that is not a multiple of four is reported as such, as with the
        // trailing newline.
        const char* error; // null: decodes to `bytes`
        const char* bytes;
    } cases[] = {
        {"", nullptr, ""},
        {"TWFu", nullptr, "Man"},
        {"TWE=", nullptr, "Ma"},
        {"TQ==", nullptr, "M"},
        {"TQ", "Invalid input length.", nullptr},
        {"TWFu\n", "Invalid input length.", nullptr},
        {"TW-u", "Invalid symbol 45, offset 2.", nullptr},
        {"TW_u", "Invalid symbol 95, offset 2.", nullptr},
        {"T=Fu", "Invalid padding at offset 1.", nullptr},
        {"TR==", "Invalid last symbol 82, offset 1.", nullptr},
        {"TWF=", "Invalid last symbol 70, offset 2.", nullptr},
        {"====", "Invalid padding at offset 0.", nullptr},
    };
    for (const auto& c : cases) {
        auto decoded = decode_base64_strict(c.text);
        if (c.error) {
            ASSERT_FALSE(decoded) << c.text;
            EXPECT_EQ(decoded.error(), c.error) << c.text;
        } else {
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
        }
    }
}

// Strictness makes the encoding one to one: every byte string has one accepted text. The first
// half of each run checks the round trip, the second that no altered text is accepted as another
// spelling of the same bytes.
TEST(StrictBase64, FuzzDecodesExactlyTheCanonicalTexts)
{
    // A fixed seed makes the generator repeat the same sequence, so a failing run can be
    // reproduced.
    std::mt19937 random(40);
    for (int run = 0; run < 20'000; ++run) {
        std::vector<std::uint8_t> bytes(random() % 40);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        std::string text = base64(bytes);
        auto decoded = decode_base64_strict(text);
        ASSERT_TRUE(decoded) << text;
        ASSERT_EQ(*decoded, bytes);
        // One changed character: refused, or decoded to bytes that encode
        // back to exactly the changed text.
        if (text.empty()) continue;
        // The new character may equal the old one or be a control character. Both are fine,
        // because the check below accepts either a refusal or an exact round trip.
        text[random() % text.size()] = static_cast<char>(random() % 128);
        auto changed = decode_base64_strict(text);
        if (changed) ASSERT_EQ(base64(*changed), text);
    }
}

// Damaged headers may be accepted or refused, but an accepted layout has to lie inside the buffer
// and have at least one channel.
TEST(WavLayout, FuzzedHeadersAreReadOrRefusedNeverOverrun)
{
    std::mt19937 random(41);
    // 960 samples make a file of 44 + 1920 = 1964 bytes. That holds two full frames at most, too
    // few for speech, so the folder named in the check below is never needed for a file.
    const auto good = mono16_wav(sine(960, 440, 0.5));
    for (int run = 0; run < 20'000; ++run) {
        auto bytes = good;
        const int flips = 1 + static_cast<int>(random() % 4);
        // The first 48 bytes are the 44-byte header and the first two samples, so most changes
        // land in fields that the reader depends on.
        for (int i = 0; i < flips; ++i) bytes[random() % 48] = static_cast<std::uint8_t>(random());
        // About a quarter of the runs also cut the file to between 0 and 1963 bytes, which covers
        // headers that end in the middle of a field.
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        auto layout = read_wav_layout(bytes);
        if (!layout) continue;
        ASSERT_LE(layout->data_offset, bytes.size());
        ASSERT_GT(layout->channels, 0);
        // The check never reads past the end either.
        (void)check_dictation_recording(bytes, "/nonexistent-folder");
    }
    // Unknown chunks before "data" are skipped.
    auto with_list = good;
    // The declared length is 3, which is odd, so a padding byte follows that the length does not
    // count. A reader that skipped only 8 + 3 bytes would look for the next chunk one byte early.
    const std::vector<std::uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Offset 36 is where "data" begins, after 12 bytes of RIFF header and 24 of "fmt ". The 12
    // inserted bytes move the samples from 44 to 56 and leave their length at 960 × 2 = 1920.
    with_list.insert(with_list.begin() + 36, list.begin(), list.end());
    auto layout = read_wav_layout(with_list);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->data_offset, 56u);
    EXPECT_EQ(layout->data_length, 1920u);
}

class StandinDictation : public DictationFiles {
protected:
    // Must stay declared before `state`, which is initialized from it.
    std::shared_ptr<VoiceEngineStarter> starter = make_process_voice_engine_starter(beside_test_binary("corvane-audio-standin"));
    VoiceSidecarState state{starter};
    // Stops the engine before the members and the temporary home are destroyed, so no helper
    // process is left running after a test.
    void TearDown() override { shutdown_voice_engine(state, 2s); }

    DictationRequest request(const std::vector<std::uint8_t>& wav)
    {
        return {base64(wav), "/nowhere/whisper", 2000, 40, 12};
    }
};

// Silence has to come first: the check that no engine was started means something only while the
// state is fresh, and the speech that follows starts one.
TEST_F(StandinDictation, SpeechIsTranscribedAndSilenceNeverReachesTheEngine)
{
    auto silence = run_dictation(state, request(mono16_wav(std::vector<std::int16_t>(32000, 0))), folder());
    ASSERT_TRUE(silence) << silence.error();
    EXPECT_FALSE(silence->text);
    {
        // The slot is shared with the code that runs the engine, so it is read only with its lock
        // held. An empty slot means that no engine has been started.
        std::lock_guard guard(state.stdin_lock);
        EXPECT_FALSE(state.stdin_slot) << "the engine was started for silence";
    }
    auto speech = run_dictation(state, request(mono16_wav(sine(32000, 300, 0.3))), folder());
    ASSERT_TRUE(speech) << speech.error();
    EXPECT_EQ(speech->text, "stand-in words");
    EXPECT_TRUE(leftovers().empty());
}

// Both requests fail before any audio is looked at, so neither needs a real recording or a running
// engine.
TEST_F(StandinDictation, RefusedDataNamesItsFault)
{
    DictationRequest too_long = request({});
    // The longest accepted text is the largest WAV in base64: 9764096 bytes take 3254699 groups of
    // four, or 13018796 characters. One more is also not a multiple of four, so the expected
    // message shows that the size is checked before decoding.
    too_long.data.assign(kMaxDictationBase64Chars + 1, 'A');
    auto refused = run_dictation(state, too_long, folder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "dictation audio is too large (13018797 base64 bytes)");
    DictationRequest not_base64 = request({});
    // Eight characters long, so it passes the length check and the decoder gets as far as the '*'
    // at offset 5, code 42.
    not_base64.data = "UklGR*==";
    refused = run_dictation(state, not_base64, folder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "base64 decode failed: Invalid symbol 42, offset 5.");
}

TEST_F(StandinDictation, TwoDictationsGoThroughTheFenceAndLeaveNoFiles)
{
    ::setenv("CORVANE_AUDIO_STANDIN_FAULT", "slow", 1);
    ::setenv("CORVANE_AUDIO_STANDIN_DELAY_MS", "50", 1);
    const auto wav = mono16_wav(sine(32000, 300, 0.3));
    // The async policy gives each dictation its own thread. Without it the library may defer the
    // call until get(), and the two would simply run one after the other.
    auto first = std::async(std::launch::async, [&] { return run_dictation(state, request(wav), folder()); });
    auto second = std::async(std::launch::async, [&] { return run_dictation(state, request(wav), folder()); });
    // Both results are collected before the variables are unset, as the engine may be started at
    // any time during either call and the environment should not change while the threads run.
    auto a = first.get();
    auto b = second.get();
    ::unsetenv("CORVANE_AUDIO_STANDIN_FAULT");
    ::unsetenv("CORVANE_AUDIO_STANDIN_DELAY_MS");
    // Asserted only after the variables are unset; a fatal failure returns at once and would
    // otherwise leave the fault set for later tests.
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a->text, "stand-in words");
    EXPECT_EQ(b->text, "stand-in words");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(StandinDictation, AFailedTranscriptionStillRemovesItsFile)
{
    ::setenv("CORVANE_AUDIO_STANDIN_FAULT", "crash", 1);
    // The fault stays in the environment for the whole call, so each restarted engine crashes too
    // and the retries run out. That is why the error expected below speaks of retries.
    auto failed = run_dictation(state, request(mono16_wav(sine(32000, 300, 0.3))), folder());
    ::unsetenv("CORVANE_AUDIO_STANDIN_FAULT");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Voice sidecar closed unexpectedly after retries");
    // The file is removed on the error path as well, not only after a transcript has come back.
    EXPECT_TRUE(leftovers().empty());
}

} // namespace
} // namespace corvane::audio

namespace corvane::audio {
namespace {

// The real engine on the tiny model the test run writes first: its words are
// noise, so what is checked is the road from the page's base64 through the
// gate, the temporary file and the engine's load and transcription.
class RealVoiceEngine : public DictationFiles {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so a missing model is reported by its path and
        // not as an engine error later on.
        ASSERT_TRUE(fs::is_regular_file(CORVANE_AUDIO_TINY_MODEL)) << CORVANE_AUDIO_TINY_MODEL;
        models_ = home.data() / "corvane-data" / "audio-models" / "whisper";
        fs::create_directories(models_);
        // The engine looks for the model by name inside the folder it is given, so the tiny model
        // is stored as ggml-small.en.bin.
        fs::copy_file(CORVANE_AUDIO_TINY_MODEL, models_ / "ggml-small.en.bin");
        ::setenv("CORVANE_AUDIO_THREADS", "2", 1);
    }
    void TearDown() override
    {
        shutdown_voice_engine(state, 10s);
        ::unsetenv("CORVANE_AUDIO_THREADS");
    }
    fs::path models_;
    // Built before SetUp runs, which is early enough: the engine process starts with the first
    // request, by which time the model and the thread setting are in place.
    VoiceSidecarState state{make_process_voice_engine_starter(beside_test_binary("corvane-audio"))};
};

TEST_F(RealVoiceEngine, TheHelperAnswersADictation)
{
    const auto wav = mono16_wav(sine(32000, 300, 0.3));
    // The clip straight through the engine, with the preload of this call.
    const auto clip_path = home.root() / "clip.wav";
    // The stream is a temporary that closes at the end of the statement, so the clip is completely
    // on disk before the engine is asked to open it.
    std::ofstream(clip_path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    // What the tiny model hears is not known beforehand, so this direct call sets the expectation
    // for the dictation of the same clip. Either it finds words, or it fails with the blank-audio
    // text and nothing else.
    auto direct = transcribe_short_with_respawn(state, clip_path, models_.string(), VoiceDuration(120), VoiceDuration(120));
    if (!direct) ASSERT_EQ(direct.error(), kBlankAudioText);
    else std::printf("the tiny model heard \"%s\" in %.2f s\n", direct->text.c_str(), direct->duration_sec);

    DictationRequest request{base64(wav), models_.string(), 2000, 30, 10};
    auto reply = run_dictation(state, request, folder());
    ASSERT_TRUE(reply) << reply.error();
    if (direct) {
        EXPECT_EQ(direct->engine, "whisper");
        // 32000 samples at 16000 a second are exactly 2 seconds.
        EXPECT_EQ(direct->duration_sec, 2.0);
        // This was the first request to a new engine, so the model had to be loaded and the time
        // taken must be reported.
        EXPECT_TRUE(direct->model_load_ms.has_value());
        ASSERT_TRUE(reply->text) << "the engine's words were not passed on";
        EXPECT_EQ(*reply->text, direct->text);
    } else {
        // The direct call reports a blank clip as an error, but a dictation turns it into a
        // success without text, the same answer that silence gets from the gate.
        EXPECT_FALSE(reply->text) << "a blank transcript is no speech";
    }
    EXPECT_TRUE(leftovers().empty());

    // A model folder without the model: the preload's refusal leaves the
    // engine running, and the clip sent to it on the next attempt comes back
    // with the engine's own words.
    DictationRequest missing{base64(wav), (home.root() / "empty").string(), 2000, 30, 10};
    shutdown_voice_engine(state, 10s);
    // The shutdown is over, so the flag is cleared by hand to let the same state start a new
    // engine. That engine has no model loaded from the earlier calls and must look in the folder
    // named by this request.
    state.closing = false;
    auto refused = run_dictation(state, missing, folder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Transcription failed: The speech model is not installed. Download it in Settings › Transcription.");
    EXPECT_TRUE(leftovers().empty());
}

} // namespace
} // namespace corvane::audio

#include "base/state_registry.h"
#include "app/tests/recorders.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"

namespace corvane::audio {
namespace {

// The two commands as the page calls them: the model folder must be
// Corvane's own, and the replies have the page's shapes.
class VoiceCommands : public DictationFiles {
protected:
    void SetUp() override
    {
        // Commands find the engine state in the registry by its type, so it has to be registered
        // before the first call. TearDown fetches it back in the same way to stop the engine.
        states.manage(std::make_shared<VoiceSidecarState>(
            make_process_voice_engine_starter(beside_test_binary("corvane-audio-standin"))));
    }
    void TearDown() override { shutdown_voice_engine(*states.try_get<VoiceSidecarState>(), 2s); }

    // Sends one command through the production table and waits for its reply. The recorder and app
    // handle are locals, so the wait also keeps them alive until the command has answered.
    // Failures use EXPECT because gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    commands::CallOutcome call(const char* name, commands::Json args)
    {
        corvane::testing::CallRecorder recorder;
        commands::AppHandle app{states, events, context};
        EXPECT_TRUE(commands::dispatch_command_in(commands::production_command_table(), app, recorder.call(name, std::move(args))));
        EXPECT_TRUE(recorder.wait_for(1));
        return recorder.only();
    }
    std::string model_dir() { return (home.data() / "corvane-data" / "audio-models" / "whisper").string(); }
    commands::Json dictation(const std::vector<std::int16_t>& samples, std::string folder)
    {
        return {{"data", base64(mono16_wav(samples))}, {"modelDir", folder}, {"durationMs", 2000}, {"startDelayMs", 50},
                {"micOpenMs", 20}};
    }

    app::StateRegistry states;
    corvane::testing::RecordedEvents events;
    app::AppContext context;
};

// Replies are compared as whole JSON values, so an extra or missing key fails the test.
TEST_F(VoiceCommands, RepliesHaveThePagesShapesAndForeignFoldersAreRefused)
{
    auto text = call("transcribe_dictation", dictation(sine(32000, 300, 0.3), model_dir()));
    ASSERT_TRUE(text.ok) << text.value.dump();
    EXPECT_EQ(text.value, (commands::Json{{"kind", "text"}, {"text", "stand-in words"}}));
    // A trailing slash names the same folder and must be accepted; the comparison is of folders,
    // not of exact strings.
    auto quiet = call("transcribe_dictation", dictation(std::vector<std::int16_t>(32000, 0), model_dir() + "/"));
    ASSERT_TRUE(quiet.ok) << quiet.value.dump();
    EXPECT_EQ(quiet.value, (commands::Json{{"kind", "no_speech"}}));
    auto preload = call("preload_voice_model", {{"modelDir", model_dir()}});
    ASSERT_TRUE(preload.ok) << preload.value.dump();
    EXPECT_EQ(preload.value, 7);

    // The second path begins with the right folder but climbs three levels out to the data folder,
    // so a check of the prefix alone would let it through. The last one is relative, and sharing
    // the folder's final name is not enough.
    for (const std::string foreign : {std::string("/etc"), model_dir() + "/../../..", std::string("whisper")}) {
        auto refused = call("transcribe_dictation", dictation(sine(32000, 300, 0.3), foreign));
        ASSERT_FALSE(refused.ok) << foreign;
        EXPECT_NE(refused.value.get<std::string>().find("is not Corvane's speech-model folder"), std::string::npos);
        // Preloading takes a folder from the page as well, so it has to apply the same refusal.
        auto refused_preload = call("preload_voice_model", {{"modelDir", foreign}});
        ASSERT_FALSE(refused_preload.ok) << foreign;
    }
    EXPECT_TRUE(leftovers().empty());
}

} // namespace
} // namespace corvane::audio
