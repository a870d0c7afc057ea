// Interview audio conversion with Debian's ffmpeg on recordings that ffmpeg
// itself generates, and with fake converters that fail, are killed half-way
// or hang: whatever happens, only a complete WAV ever stands under the
// interview's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/tests/fresh_home.h"
#include "audio/interview_conversion.h"

namespace corvane::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so callers have to check the size or
// content themselves.
std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    // Goes from the highest byte down, shifting as it goes. The cast to unsigned char keeps bytes
    // of 0x80 and above from being sign-extended and spoiling the upper bits. All four bytes must
    // lie inside the string.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint16_t le16(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

unsigned mode_of(const fs::path& path)
{
    struct stat st{};
    // Uses lstat, so a link would show its own mode and not that of its target. A missing path
    // gives 0, which matches none of the modes expected here.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Everything in the interviews folder, staging files included.
std::set<std::string> entries_of(const fs::path& folder)
{
    std::set<std::string> names;
    // A missing folder counts as empty, so tests that expect no entries pass whether or not the
    // folder was ever created.
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

void write_script(const fs::path& path, const std::string& body)
{
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

class InterviewConversion : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs after the fresh home has been constructed, because `home_` is a member, so the data
        // folder is found inside it and not in the user's own home.
        auto found = current_conversion_setup();
        ASSERT_TRUE(found) << found.error();
        setup_ = *found;
        // The converter is an absolute path only if it was found on the search path, so this stops
        // the tests early with a clear reason.
        ASSERT_TRUE(setup_.converter.is_absolute()) << "ffmpeg is not on the search path";
        fs::create_directories(home_.root() / "picked");
    }

    // A tone of `seconds` made by ffmpeg in the file's format.
    fs::path tone(const std::string& name, const std::string& codec_options, double seconds = 2.5)
    {
        const fs::path file = home_.root() / "picked" / name;
        // The command goes through the shell, which splits the codec options into separate
        // arguments; the output path is quoted to stay in one piece.
        const std::string command = setup_.converter.string() +
                                    " -nostdin -hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=" +
                                    std::to_string(seconds) + " " + codec_options + " -y '" + file.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return file;
    }

    std::expected<std::string, std::string> convert(const fs::path& source, const std::string& id)
    {
        // Passes the setup's own data folder as the one named by the window, so these calls get
        // past the folder check. Tests of a foreign folder or a fake converter call the function
        // directly.
        return convert_interview_audio(source.string(), id, setup_.data_folder.string(), setup_);
    }

    fs::path interviews() const { return setup_.data_folder / "interviews"; }

    testing::FreshHome home_;
    ConversionSetup setup_;
};

TEST_F(InterviewConversion, RecordingsOfEveryKindBecomeMonoFloatWavAt16k)
{
    // name and encoder options of each recording
    const std::pair<const char*, const char*> recordings[] = {
        {"talk.mp3", "-ar 44100 -ac 2 -c:a libmp3lame"},
        {"talk.m4a", "-ar 48000 -ac 1 -c:a aac"},
        {"talk.wav", "-ar 22050 -ac 2 -c:a pcm_s16le"},
    };
    for (const auto& [file, options] : recordings) {
        SCOPED_TRACE(file);
        const fs::path source = tone(file, options);
        // Kept to show at the end that converting only reads the picked file.
        const std::string before = read_whole(source);
        // The id is the same for all three recordings, so from the second on the conversion has to
        // replace an existing file.
        auto converted = convert(source, "Ab-12");
        ASSERT_TRUE(converted) << converted.error();
        EXPECT_EQ(fs::path(*converted), interviews() / "interview_Ab-12.wav");

        const std::string wav = read_whole(*converted);
        // Guards the fixed offsets used below, which run to the end of a 44-byte header.
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(wav.substr(36, 4), "data");
        // The header's numbers: sizes, IEEE float (3), mono, 16 kHz, 64,000
        // bytes a second, 4-byte frames of 32 bits.
        struct Field {
            // `at` is the byte offset in the header, and `wide` picks a four-byte field over a
            // two-byte one. The two sizes are worked out from the real file length, so a header
            // left unfinished by the converter would fail.
            std::size_t at;
            bool wide;
            std::uint64_t value;
        } const fields[] = {{4, true, wav.size() - 8}, {16, true, 16},    {20, false, 3}, {22, false, 1},
                            {24, true, 16000},         {28, true, 64000}, {32, false, 4}, {34, false, 32},
                            {40, true, wav.size() - 44}};
        for (const auto& f : fields)
            EXPECT_EQ(f.wide ? le32(wav, f.at) : le16(wav, f.at), f.value) << "at byte " << f.at;
        // 2.5 s, give or take the encoder's padding.
        const double seconds = static_cast<double>(wav.size() - 44) / 64000.0;
        // At 16000 samples of 4 bytes, 2.5 seconds are 160000 data bytes; the margin of 0.1 s is
        // 6400 bytes either way.
        EXPECT_NEAR(seconds, 2.5, 0.1);
        // The tone is there: samples well away from silence, none out of range.
        float peak = 0;
        for (std::size_t at = 44; at + 4 <= wav.size(); at += 4) {
            float sample;
            // Copied and not cast, because bytes inside a string need not be aligned for a float.
            std::memcpy(&sample, wav.data() + at, 4);
            peak = std::max(peak, std::fabs(sample));
        }
        EXPECT_GT(peak, 0.05f);
        EXPECT_LE(peak, 1.0f);

        EXPECT_EQ(mode_of(*converted), 0600u);
        EXPECT_EQ(mode_of(interviews()), 0700u);
        // One entry exactly: the staging file is gone and the earlier conversion was replaced, not
        // kept beside the new one.
        EXPECT_EQ(entries_of(interviews()), std::set<std::string>{"interview_Ab-12.wav"});
        EXPECT_EQ(read_whole(source), before) << "the picked file was changed";
    }
}

TEST_F(InterviewConversion, RefusesIdsThatCouldNameAnotherFileBeforeLookingAtTheSource)
{
    // Letters, digits and hyphens pass, as in "Ab-12", while an underscore or an accented letter
    // is refused. The message quotes the id with quotes and newlines escaped. The literal with
    // \xC3\xA9 is split because a hex escape would otherwise take in the "1" after it.
    struct Case {
        const char* id;
        const char* text;
    } cases[] = {
        {"", R"(invalid interview id: "")"},
        {"a/b", R"(invalid interview id: "a/b")"},
        {"../x", R"(invalid interview id: "../x")"},
        {"abc_1", R"(invalid interview id: "abc_1")"},
        {"\xC3\xA9" "1", "invalid interview id: \"\xC3\xA9" "1\""},
        {"a\"b\n", R"(invalid interview id: "a\"b\n")"},
    };
    for (const auto& c : cases) {
        // The source does not exist either, so getting the id message and not "not found" proves
        // which check comes first.
        auto refused = convert(home_.root() / "picked" / "nothing-here.mp3", c.id);
        ASSERT_FALSE(refused) << c.id;
        EXPECT_EQ(refused.error(), c.text);
    }
    EXPECT_FALSE(fs::exists(interviews()));
}

TEST_F(InterviewConversion, NamesWhatIsMissingOrNotItsOwn)
{
    const fs::path gone = home_.root() / "picked" / "gone.m4a";
    EXPECT_EQ(convert(gone, "id-1").error(), "source audio file not found: " + gone.string());

    const fs::path source = tone("talk.wav", "-c:a pcm_s16le");
    // The source is real and the id valid, leaving the folder as the only thing to refuse.
    auto elsewhere = convert_interview_audio(source.string(), "id-1", (home_.root() / "other").string(), setup_);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), "The data folder the window named is not Corvane's own, so the recording was not "
                                 "imported. Restart Corvane and import the recording again.");
    // Neither refusal got as far as creating the interviews folder.
    EXPECT_FALSE(fs::exists(interviews()));
}

TEST_F(InterviewConversion, AFileFfmpegCannotReadLeavesNoInterviewFile)
{
    const fs::path good = tone("talk.wav", "-c:a pcm_s16le");
    // Puts a good file under the id first, so that the failed second import has something to leave
    // behind.
    ASSERT_TRUE(convert(good, "id-7"));
    const fs::path notes = home_.root() / "picked" / "notes.mp3";
    std::ofstream(notes) << "these are typed notes, not a recording\n";
    auto refused = convert(notes, "id-7");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The audio file could not be converted. Try another audio file.");
    // Not even the earlier conversion stays under the name.
    EXPECT_EQ(entries_of(interviews()), std::set<std::string>{});
}

TEST_F(InterviewConversion, AConverterThatFailsOrIsKilledHalfWayLeavesNothing)
{
    // Each fake writes part of its output (the last argument, a file: path)
    // first, as a real converter would.
    const std::string write_half = "out=$(eval echo \\${$#}); out=${out#file:}; head -c 100000 /dev/zero > \"$out\"\n";
    // Each script ends in a different way: a normal exit with an error code, or a signal sent to
    // itself, as $$ is the shell's own process id. In write_half the eval expands $# to fetch the
    // last argument, and the file: prefix is cut off to get a plain path.
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"fails", write_half + "echo 'Invalid data found when processing input' >&2\nexit 1\n"},
        {"killed", write_half + "kill -9 $$\n"},
        {"crashes", write_half + "kill -SEGV $$\n"},
    };
    const fs::path source = tone("talk.wav", "-c:a pcm_s16le");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the copy gets the fake converter, since `tone` needs the real one from `setup_`.
        ConversionSetup fake = setup_;
        fake.converter = home_.root() / c.name;
        write_script(fake.converter, c.body);
        auto failed = convert_interview_audio(source.string(), "id-3", setup_.data_folder.string(), fake);
        ASSERT_FALSE(failed);
        // The user sees the same words for an exit code and for a signal, and the converter's own
        // error output is not shown.
        EXPECT_EQ(failed.error(), "The audio file could not be converted. Try another audio file.");
        EXPECT_EQ(entries_of(interviews()), std::set<std::string>{});
    }
}

TEST_F(InterviewConversion, AConverterPastItsTimeLimitIsStoppedAndLeavesNothing)
{
    ConversionSetup fake = setup_;
    fake.converter = home_.root() / "hangs";
    // Far below the 600 seconds that the script sleeps, so only the time limit can end the
    // conversion.
    fake.time_limit = 500ms;
    const fs::path pid_file = home_.root() / "hangs.pid";
    // Writes its process id first and ends with exec, which replaces the shell but keeps the id.
    // The number in the file is therefore that of the sleeping process itself.
    write_script(fake.converter, "echo $$ > '" + pid_file.string() +
                                     "'\nout=$(eval echo \\${$#}); out=${out#file:}; head -c 5000 /dev/zero > \"$out\"\n"
                                     "exec sleep 600\n");
    const fs::path source = tone("talk.wav", "-c:a pcm_s16le");
    auto failed = convert_interview_audio(source.string(), "id-4", setup_.data_folder.string(), fake);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The audio file took too long to convert. Try importing it again.");
    EXPECT_EQ(entries_of(interviews()), std::set<std::string>{});
    // The converter is gone, not left sleeping.
    const pid_t pid = std::stoi(read_whole(pid_file));
    // Signal 0 delivers nothing and only asks whether the process exists. A process that was
    // killed but not yet waited for would still be found, so this also shows that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(InterviewConversion, AConverterThatCannotStartIsNamed)
{
    ConversionSetup fake = setup_;
    // The path is absolute but nothing is there, so the start itself fails and the system's reason
    // is passed on, unlike a converter that runs and then fails.
    fake.converter = home_.root() / "no-such-ffmpeg";
    const fs::path source = tone("talk.wav", "-c:a pcm_s16le");
    auto failed = convert_interview_audio(source.string(), "id-5", setup_.data_folder.string(), fake);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to run ffmpeg: No such file or directory");
    EXPECT_EQ(entries_of(interviews()), std::set<std::string>{});
}

} // namespace
} // namespace corvane::audio
