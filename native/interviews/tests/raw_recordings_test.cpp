// Raw interview recordings in a real data folder: saved from the page's bytes
// under a name made here, removed only when the path names one of them in
// the interviews folder, and cleared at start a week after they were made.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "db/tests/open_state_support.h"
#include "db/tests/schema_test_support.h"
#include "interviews/raw_recordings.h"

namespace corvane::interviews::testing {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::system_clock;

constexpr std::string_view kUuid = "0f8e6c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";

// The time goes into the name as whole milliseconds since the epoch, so a test sets a recording's
// age through its name alone. A time point 1,000 ms after the epoch gives
// "rec_0f8e6c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b_1000.m4a".
std::string raw_name(system_clock::time_point at, std::string_view uuid = kUuid)
{
    const auto ms = std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count();
    return "rec_" + std::string(uuid) + "_" + std::to_string(ms) + ".m4a";
}

// Directory iteration has no fixed order, so the names are sorted before they are compared with an
// expected list. A missing folder throws here and fails the test.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Members are built in the order they are declared, so the temporary home exists before the
// harness and outlives it.
class RawRecordings : public ::testing::Test {
protected:
    fs::path folder() const { return home_.data() / "corvane-data" / "interviews"; }
    // Writes the file directly instead of through the save command, so a test can plant any name,
    // including ones the command would not make.
    void put(const std::string& name, const std::string& content = "....ftypM4A ")
    {
        fs::create_directories(folder());
        db::testing::write_file(folder() / name, content);
    }
    // Sends the bytes as a raw body with no other arguments. The copy goes by iterators, so zero
    // bytes inside the string are kept.
    commands::CallOutcome save(std::string bytes)
    {
        return harness_.call_with_body("save_interview_recording",
                                       commands::RawBody{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}, {});
    }

    db::testing::TempHome home_;
    db::testing::CommandHarness harness_;
};

TEST_F(RawRecordings, SavedFromTheBytesUnderANameMadeHere)
{
    // Without this check, the folders and modes seen below could have been there before the save.
    ASSERT_FALSE(fs::exists(home_.data() / "corvane-data"));
    const auto before = system_clock::now();
    // The explicit length of 16 is needed because the literal starts with a zero byte and would
    // otherwise give an empty string. The literal is split after \x18 because the f of ftyp is a
    // hex digit and would be read as part of the escape. The whole is 16 + 70,000 = 70,016 bytes.
    const std::string audio = std::string("\0\0\0\x18" "ftypM4A \0\0\0\0", 16) + std::string(70'000, '\x5a');
    auto saved = save(audio);
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    const fs::path path(saved.value.get<std::string>());
    EXPECT_EQ(path.parent_path(), folder());
    std::smatch parts;
    const std::string name = path.filename().string();
    // The fixed 4 and the [89ab] hold the id to the version 4 UUID form. The match results point
    // into the name, so it has to be a named string that outlives them.
    ASSERT_TRUE(std::regex_match(name, parts, std::regex(R"(rec_([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})_(\d+)\.m4a)")))
        << name;
    const auto stamp = std::stoll(parts[2]);
    // Both sides are cut to whole milliseconds, so a save within the same millisecond as the start
    // still passes.
    EXPECT_GE(stamp, std::chrono::duration_cast<milliseconds>(before.time_since_epoch()).count());
    EXPECT_EQ(raw_recording_time_stamp(name), stamp);
    EXPECT_EQ(db::testing::read_file(path), audio);
    // The folders were made for it, and only the recording is in the folder.
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner alone may read or
    // write the recording.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{name});

    // A second recording never takes the first one's name.
    auto second = save("other");
    ASSERT_TRUE(second.ok);
    EXPECT_NE(second.value, saved.value);
    EXPECT_EQ(db::testing::read_file(path), audio);
}

TEST_F(RawRecordings, RefusesWhatIsNotARecording)
{
    auto empty = save("");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.value, "The recording is empty, so nothing was saved. Record the interview again.");
    // The same command given a JSON array instead of a raw body is refused with a message of its
    // own.
    auto as_json = harness_.call("save_interview_recording", Json::array({1, 2, 3}));
    EXPECT_FALSE(as_json.ok);
    EXPECT_EQ(as_json.value, "The recording reached Corvane in a form it cannot save, so it was not saved. Press Retry.");
    // Holds both when the folder was never made and when it was made but left empty.
    EXPECT_FALSE(fs::exists(folder()) && !fs::is_empty(folder()));
}

TEST_F(RawRecordings, ANonFolderInItsPlaceFailsWithTheReasonAndLeavesNothing)
{
    fs::create_directories(home_.data() / "corvane-data");
    // A plain file where the folder belongs makes the save fail whatever the user's permissions
    // are.
    db::testing::write_file(folder(), "not a folder");
    auto saved = save("audio");
    ASSERT_FALSE(saved.ok);
    EXPECT_TRUE(saved.value.get<std::string>().starts_with("The recording could not be saved (the interviews folder: "))
        << saved.value.dump();
    EXPECT_TRUE(saved.value.get<std::string>().ends_with("Free some disk space, then press Retry.")) << saved.value.dump();
    EXPECT_EQ(db::testing::read_file(folder()), "not a folder");
}

TEST_F(RawRecordings, RemovesOnlyARawRecordingInTheInterviewsFolder)
{
    auto saved = save("audio");
    ASSERT_TRUE(saved.ok);
    const std::string path = saved.value.get<std::string>();
    const std::string raw = fs::path(path).filename().string();
    put("interview_abc.wav", "RIFF");
    const fs::path outside = home_.root() / "outside.m4a";
    db::testing::write_file(outside, "keep");
    const std::string linked = raw_name(system_clock::now(), "11111111-2222-4333-8444-555555555555");
    // The link's name has the form of a real recording and its target exists, so neither its name
    // nor a missing file can account for the refusal.
    fs::create_symlink(outside, folder() / linked);

    const std::string refusal =
        "Only a raw interview recording in Corvane's interviews folder can be removed. Nothing was removed.";
    // The second and third entries spell the saved recording's own path with ".." and as a
    // relative path, so the path is judged as it is written. The fourth has a good name in the
    // wrong folder. In the sixth, substr(4) drops "rec_", so only the case of the prefix differs.
    const std::vector<std::string> refused = {
        (folder() / "interview_abc.wav").string(),
        (folder() / ".." / "interviews" / raw).string(),
        "corvane-data/interviews/" + raw,
        (home_.root() / raw).string(),
        (folder() / linked).string(),
        (folder() / ("REC_" + raw.substr(4))).string(),
        "",
    };
    for (const auto& given : refused) {
        auto outcome = harness_.call("remove_interview_recording", {{"path", given}});
        EXPECT_FALSE(outcome.ok) << given;
        EXPECT_EQ(outcome.value, refusal) << given;
    }
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(db::testing::read_file(outside), "keep");

    EXPECT_TRUE(harness_.call("remove_interview_recording", {{"path", path}}).ok);
    EXPECT_FALSE(fs::exists(path));
    // Gone already is done.
    EXPECT_TRUE(harness_.call("remove_interview_recording", {{"path", path}}).ok);
    EXPECT_TRUE(fs::exists(folder() / "interview_abc.wav"));
}

TEST_F(RawRecordings, ClearedAWeekAfterTheyWereMade)
{
    const auto now = system_clock::now();
    struct Case {
        std::string name;
        bool removed;
    };
    // The sweep gets the same now as these names, so the limit is exact: a stamp seven days old is
    // already expired, one a minute younger stays, and one in the future stays. The stamp 1000 in
    // two of the later names is one second after the epoch, so those files are kept for their form
    // and not for their age.
    const std::vector<Case> cases = {
        {raw_name(now - hours(24 * 8), "aaaaaaaa-0000-4000-8000-000000000001"), true},
        {raw_name(now - hours(24 * 7), "aaaaaaaa-0000-4000-8000-000000000002"), true},
        {raw_name(now - hours(24 * 7) + milliseconds(60'000), "aaaaaaaa-0000-4000-8000-000000000003"), false},
        {raw_name(now, "aaaaaaaa-0000-4000-8000-000000000004"), false},
        {raw_name(now + hours(1), "aaaaaaaa-0000-4000-8000-000000000005"), false},
        // A write a crash interrupted, whatever its age.
        {raw_name(now, "aaaaaaaa-0000-4000-8000-000000000006") + ".4242.0.tmp", true},
        // Not raw recordings.
        {"rec_AAAAAAAA-0000-4000-8000-000000000007_1000.m4a", false},
        {"rec_aaaaaaaa-0000-4000-8000-000000000008_.m4a", false},
        {"rec_aaaaaaaa-0000-4000-8000-000000000009_1000.wav", false},
        {"interview_a.wav", false},
        {"notes.txt", false},
    };
    // The files are all written now, so the old ones can be told only by the time in their names.
    for (const auto& c : cases) put(c.name);
    // A link is never followed, whatever its name says.
    const fs::path outside = home_.root() / "old.m4a";
    db::testing::write_file(outside, "keep");
    fs::create_symlink(outside, folder() / raw_name(now - hours(24 * 30), "bbbbbbbb-0000-4000-8000-000000000000"));

    // The three are the recordings of eight and seven days and the interrupted write. The link,
    // named as 30 days old, would have made four.
    EXPECT_EQ(remove_expired_raw_recordings(home_.data(), now), 3);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder() / c.name), !c.removed) << c.name;
    EXPECT_EQ(db::testing::read_file(outside), "keep");
    // No folder at all: nothing to do.
    fs::remove_all(home_.data() / "corvane-data");
    EXPECT_EQ(remove_expired_raw_recordings(home_.data(), now), 0);
}

} // namespace
} // namespace corvane::interviews::testing
