// Phone voice clips through the real converter (Debian's ffmpeg) and the
// stand-in voice engine over its pipes: the transcript comes back and is
// announced, every refusal and failure has its text, and no temporary file
// of a clip is left behind.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "app/tests/recorders.h"
#include "audio/voice_clip.h"

namespace corvane::audio {
namespace voice_clip_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Finds a program built next to the running test binary. /proc/self/exe is a Linux link to the
// executable, so the result does not depend on the working directory.
fs::path beside_tests(const char* name)
{
    // With the error code nothing is thrown: a failed read gives an empty path, and the result is
    // then the bare name, relative to the working directory.
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / name;
}

std::string base64(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes make one 24-bit group, and bytes past the end count as zero. A lone 0x11
        // gives n = 0x110000, whose first two sextets are 4 and 16, so the output is "EQ==".
        const std::uint32_t n = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        // The padding depends on how many bytes the group really has: two leave one '=', one
        // leaves two.
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// A file that cannot be opened reads as an empty vector, not as an error, so the tests check the
// size of a clip before they use it.
std::vector<std::uint8_t> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class VoiceClipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CORVANE_TEST_TMP moves the scratch directories elsewhere; set but empty, it counts as
        // not set.
        const char* base = std::getenv("CORVANE_TEST_TMP");
        fs::path parent = base && *base ? base : fs::temp_directory_path();
        fs::create_directories(parent);
        // mkdtemp writes the chosen name over the X's in place, so the string must be mutable, and
        // root_ is taken from it only afterwards.
        std::string pattern = (parent / "voice-clip-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The clips' own directory is kept apart from root_, where the source clips and fake
        // converters go, so that leftovers() sees nothing the fixture itself wrote.
        temp_ = root_ / "temp";
        fs::create_directory(temp_);
        fs::permissions(temp_, fs::perms::owner_all);
    }
    void TearDown() override
    {
        // The error code keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A clip of one second of tone, encoded by ffmpeg as the phone would send it.
    std::vector<std::uint8_t> make_clip(const char* format, const char* extension)
    {
        const fs::path out = root_ / (std::string("clip.") + extension);
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac -f " +
                                    std::string(format) + " '" + out.string() + "'";
        // A gtest ASSERT cannot be used in a function that returns a value, so a failed encoding
        // is only recorded here and the caller goes on with whatever read_file finds.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return read_file(out);
    }

    // A converter that stands where ffmpeg would, with the given script body.
    fs::path fake_converter(const std::string& body)
    {
        // Each script gets a number of its own because a table of cases creates several before the
        // first one runs; with a shared name they would all end up with the last body.
        const fs::path script = root_ / ("fake-ffmpeg-" + std::to_string(++scripts_));
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement. Linux refuses to execute a file that is still open for writing.
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    // Returns names instead of a count, so a failed comparison with the empty list shows which
    // file stayed behind.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp_)) names.push_back(entry.path().filename().string());
        return names;
    }

    // Runs one clip through process_voice_clip with the fixture's directory, engine and event
    // recorder. Default limits leave the choice of converter and timeout to ConversionLimits.
    std::expected<std::string, std::string> run(const VoiceClipRequest& request, ConversionLimits limits = {})
    {
        // The WAV is looked at inside the transcriber because this is the moment it must exist; by
        // the time run() returns, the tests expect it to be gone. file_size throws for a missing
        // file, hence the check before it.
        ClipTranscriber transcribe = [this](const fs::path& wav, const std::string& model_dir, VoiceDuration frame,
                                            VoiceDuration total) {
            wav_seen_ = fs::exists(wav);
            if (wav_seen_) wav_bytes_ = fs::file_size(wav);
            return transcribe_short_with_respawn(engine_, wav, model_dir, frame, total);
        };
        return process_voice_clip(request, {temp_, transcribe, events_, limits});
    }

    fs::path root_, temp_;
    VoiceSidecarState engine_{make_process_voice_engine_starter(beside_tests("corvane-audio-standin"))};
    ::corvane::testing::RecordedEvents events_;
    int scripts_ = 0;
    bool wav_seen_ = false;
    std::uintmax_t wav_bytes_ = 0;
};

TEST_F(VoiceClipTest, ClipsInBothContainersAreConvertedTranscribedAndAnnounced)
{
    struct Case {
        const char* format;
        const char* extension;
    };
    for (const Case& c : {Case{"adts", "aac"}, Case{"ipod", "m4a"}}) {
        SCOPED_TRACE(c.format);
        // The recorder lives through both rounds, and each round expects exactly one event.
        events_.seen.clear();
        const auto clip = make_clip(c.format, c.extension);
        ASSERT_FALSE(clip.empty());
        // byte_count is the size of the raw clip, not of its base64 text.
        auto text = run({.clip_id = 7, .data = base64(clip), .model_dir = (root_ / "whisper").string(),
                         .gatt_ms = 120, .byte_count = clip.size()});
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, "stand-in words");
        // One second of 16 kHz mono 32-bit float, after its header.
        EXPECT_TRUE(wav_seen_);
        // 16000 samples of 4 bytes are 64000 bytes. This is a lower bound, since the header comes
        // on top and AAC may pad the tone.
        EXPECT_GE(wav_bytes_, 16000u * 4);
        ASSERT_EQ(events_.seen.size(), 1u);
        EXPECT_EQ(events_.seen[0].first, "companion:voice_transcript");
        EXPECT_EQ(events_.seen[0].second, (nlohmann::json{{"clip_id", 7}, {"transcript", "stand-in words"}}));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    // The resident engine outlives each clip, so it is stopped here, with two seconds to leave by
    // itself.
    shutdown_voice_engine(engine_, 2s);
}

TEST_F(VoiceClipTest, ClipsTooLargeOrNotAsAnnouncedAreRefusedBeforeAnythingIsWritten)
{
    // Bytes of 0x11 look like neither an ADTS sync word nor an MP4 container, so this clip reaches
    // the last refusal once its size is accepted.
    const std::vector<std::uint8_t> small(600, 0x11);
    const std::vector<std::uint8_t> huge(kMaxVoiceClipBytes + 1, 0x11);
    struct Case {
        std::string name;
        VoiceClipRequest request;
        std::string error;
    };
    // The cap is 4194304 bytes. Both that size and one byte more encode to 5592408 base64
    // characters, so the encoded length alone cannot catch the extra byte and the decoded size is
    // checked too. Four more characters make 5592412, which is refused by length. Cases without a
    // byte_count skip the comparison with the announced size.
    const std::vector<Case> cases = {
        {"larger than announced", {.clip_id = 1, .data = base64(small), .model_dir = "m", .byte_count = 500},
         "voice clip has 600 bytes but the phone announced 500"},
        {"announced beyond the cap", {.clip_id = 1, .data = base64(small), .model_dir = "m", .byte_count = kMaxVoiceClipBytes + 1},
         "voice clip is too large (4194305 bytes declared)"},
        {"one byte beyond the cap", {.clip_id = 1, .data = base64(huge), .model_dir = "m"},
         "voice clip is too large (4194305 bytes)"},
        {"base64 too long to be a clip", {.clip_id = 1, .data = base64(huge) + "AAAA", .model_dir = "m"},
         "voice clip is too large (5592412 base64 bytes)"},
        {"not base64", {.clip_id = 1, .data = "abc", .model_dir = "m"}, "base64 decode failed: "},
        {"not AAC", {.clip_id = 1, .data = base64(small), .model_dir = "m"},
         "voice clip is not AAC audio (neither ADTS nor an MP4 container)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = run(c.request);
        ASSERT_FALSE(text);
        // Only the beginning is compared, because the decoder's own reason follows "base64 decode
        // failed: ".
        EXPECT_TRUE(text.error().starts_with(c.error)) << text.error();
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    EXPECT_TRUE(events_.seen.empty());
}

TEST_F(VoiceClipTest, AFailingConversionLeavesNoFilesAndSaysWhy)
{
    auto adts = make_clip("adts", "aac");
    // The broken clip below copies the first seven bytes, so a failed encoding must stop the test
    // here.
    ASSERT_GT(adts.size(), 100u);
    // A header that claims ADTS over bytes that are not audio.
    std::vector<std::uint8_t> broken(adts.begin(), adts.begin() + 7);
    // Seven bytes are an ADTS header without a checksum. Keeping them gets the clip past the
    // container check, so that the refusal comes from ffmpeg itself.
    broken.resize(2000, 0x5A);
    // Longer than the 4096 characters of diagnostics that are kept, so the message must be cut and
    // marked.
    const std::string many(5000, 'x');
    struct Case {
        std::string name;
        std::vector<std::uint8_t> clip;
        ConversionLimits limits;
        std::string error;
    };
    // The limits hold the timeout and then the converter to run; the empty ones use the real
    // ffmpeg. The hanging script uses exec so that sleep takes the shell's place: killing the
    // child then ends the sleep too, instead of leaving it behind with the pipes open.
    const std::vector<Case> cases = {
        {"ffmpeg refuses broken audio", broken, {}, "ffmpeg failed: "},
        {"a converter that hangs", adts, {300ms, fake_converter("exec sleep 30")}, "ffmpeg timed out after 300ms"},
        {"a converter that writes nothing", adts, {30s, fake_converter("exit 0")}, "ffmpeg succeeded without producing a WAV"},
        {"a silent failure", adts, {30s, fake_converter("exit 3")}, "ffmpeg failed: no diagnostics"},
        {"a flood of diagnostics", adts, {30s, fake_converter("printf '" + many + "' >&2; exit 1")},
         "ffmpeg failed: " + many.substr(0, 4096) + " [truncated]"},
        {"no converter at all", adts, {30s, root_ / "missing-ffmpeg"}, "failed to run ffmpeg: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = run({.clip_id = 9, .data = base64(c.clip), .model_dir = "m"}, c.limits);
        ASSERT_FALSE(text);
        // The flood case has an error of over 4000 characters, so the printed part is cut.
        EXPECT_TRUE(text.error().starts_with(c.error)) << text.error().substr(0, 200);
        // The real ffmpeg chooses its own words, so only its prefix is fixed; the other texts must
        // match to the last character.
        if (c.name != "ffmpeg refuses broken audio") EXPECT_EQ(text.error(), c.error);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    EXPECT_TRUE(events_.seen.empty());
}

TEST(VoiceClipTiming, TheLineShowsHyphensForWhatTheEngineDidNotSay)
{
    // The total is printed as given, not added up: 1 + 40 + 300 would be 341. With no figures from
    // the engine, the whole 300 ms of the sidecar count as overhead.
    VoiceClipTiming bare{.b64_ms = 1, .decode_ms = 40, .sidecar_ms = 300, .total_ms = 345};
    EXPECT_EQ(voice_timing_line(3, bare),
              "[voice_timing] clip=3 engine=? gatt=- b64=1 decode=40 sidecar=300 (load=- wav=- infer=- overhead=300) total=345 ms");
    // Overhead is what the engine's own figures leave of the sidecar time: 300 - 200 - 5 - 150 =
    // -55. It is signed and not raised to zero, so figures that do not fit together stay visible.
    VoiceClipTiming full{.gatt_ms = 80, .load_ms = 200, .wav_ms = 5, .infer_ms = 150, .engine = "whisper", .sidecar_ms = 300};
    EXPECT_EQ(voice_timing_line(4, full),
              "[voice_timing] clip=4 engine=whisper gatt=80 b64=0 decode=0 sidecar=300 (load=200 wav=5 infer=150 overhead=-55) total=0 ms");
}

TEST(VoiceClipConversion, FfmpegIsToldExactlyWhatToReadAndWrite)
{
    // The order matters, as ffmpeg applies options to the next file named. The file: prefix keeps
    // a path from being taken for another protocol, and -n refuses to overwrite an existing
    // output.
    EXPECT_EQ(clip_conversion_arguments("/usr/bin/ffmpeg", ClipContainer::Adts, "/t/a.aac", "/t/a.wav"),
              (std::vector<std::string>{"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                        "-protocol_whitelist", "file", "-f", "aac", "-i", "file:/t/a.aac", "-vn", "-ac",
                                        "1", "-ar", "16000", "-c:a", "pcm_f32le", "-f", "wav", "-n", "file:/t/a.wav"}));
}

} // namespace voice_clip_tests
} // namespace corvane::audio
