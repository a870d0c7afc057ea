// Interviews and their audio files through the dispatcher: the record, the
// path the native side accepts, the sweep and the clean-up after deletes.
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "interviews/interview_audio.h"
#include "interviews/interview_exemplars.h"
#include "sessions/tests/session_fixture.h"

namespace corvane::interviews::testing {
namespace {

using sessions::testing::SessionDatabases;
using commands::Json;
namespace fs = std::filesystem;

// Adds the managed interviews folder to the session fixture. The base set-up has to run first,
// because the databases and home_ used by the tests belong to it. Tests reach the managed data
// folder as the parent of folder_.
class InterviewDatabases : public SessionDatabases {
protected:
    void SetUp() override
    {
        SessionDatabases::SetUp();
        auto folder = interview_audio_folder();
        ASSERT_TRUE(folder.has_value());
        folder_ = *folder;
        fs::create_directories(folder_);
    }

    // Leaves audioPath out unless one is given. The student and creation time are the same for
    // each interview, so lists fall back on the order of the ids.
    Json interview(const std::string& id, const std::optional<std::string>& audio = std::nullopt)
    {
        Json i = {{"id", id}, {"studentId", "st1"}, {"createdAt", "2024-03-01T10:00:00Z"}, {"status", "imported"}};
        if (audio) i["audioPath"] = *audio;
        return i;
    }
    fs::path wav(const std::string& name)
    {
        db::testing::write_file(folder_ / name, "RIFF");
        return folder_ / name;
    }

    fs::path folder_;
};

TEST_F(InterviewDatabases, RecordRoundTripWithSortedJsonAndNulls)
{
    Json record = interview("i1", (folder_ / "interview_i1.wav").string());
    record["segments"] = Json::parse(R"([{"teacher":"T","interviewer":"I"}])");
    record["proseRaw"] = "text";
    // An unknown member is accepted and dropped: the answer has the 15 members of the record, with
    // null for one not sent, such as document.
    record["foo"] = "dropped";
    ok("create_interview", {{"interview", record}});
    Json back = ok("get_interview", {{"id", "i1"}});
    EXPECT_EQ(back.size(), 15u);
    EXPECT_EQ(back["segments"], record["segments"]);
    EXPECT_TRUE(back["document"].is_null());
    EXPECT_FALSE(back.contains("foo"));
    // The stored text has its keys sorted, though teacher was sent first.
    EXPECT_EQ(text(false, "SELECT segments FROM interviews"), R"([{"interviewer":"I","teacher":"T"}])");

    // An update rewrites every column from the record it is given.
    record.erase("segments");
    ok("update_interview", {{"interview", record}});
    EXPECT_EQ(text(false, "SELECT COALESCE(segments, 'NULL') FROM interviews"), "NULL");

    // The text breaks off inside a string, so it is not JSON: it reads as null, and the quotation
    // must not reach the log.
    exec(false, "UPDATE interviews SET evidence = '[\"quote from Ada' WHERE id = 'i1'");
    EXPECT_TRUE(ok("get_interview", {{"id", "i1"}})["evidence"].is_null());
    EXPECT_EQ(logged().find("quote from Ada"), std::string::npos);

    ok("create_interview", {{"interview", interview("i0")}});
    Json list = ok("list_interviews_for_student", {{"studentId", "st1"}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "i0"); // same time: ascending id
    EXPECT_TRUE(ok("get_interview", {{"id", "none"}}).is_null());
}

TEST_F(InterviewDatabases, ArgumentRefusals)
{
    Json no_status = interview("i1");
    no_status.erase("status");
    Json null_status = interview("i1");
    null_status["status"] = nullptr;
    // An array is judged by its length: 14 values are one short of the record's 15 members.
    Json short_array = Json::array();
    for (int i = 0; i < 14; ++i) short_array.push_back("x");
    struct Case {
        Json value;
        std::string reason;
    };
    const Case cases[] = {
        {no_status, "missing field `status`"},
        {null_status, "invalid type: null, expected a string"},
        {short_array, "invalid length 14, expected struct Interview with 15 elements"},
        {"x", "invalid type: string \"x\", expected struct Interview"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refused("create_interview", {{"interview", c.value}}),
                  "invalid args `interview` for command `create_interview`: " + c.reason);
}

TEST_F(InterviewDatabases, AudioPathsOutsideTheManagedFolderAreRefused)
{
    fs::create_directories(home_.path() / "elsewhere");
    fs::create_symlink(home_.path() / "elsewhere", folder_ / "link");
    // In order: a folder outside, a dot-dot path that would lead back into the folder, a link
    // inside it that leads out, a relative path, and the folder itself. The second shows that the
    // spelling counts, not just the place it resolves to.
    const std::string refused_paths[] = {
        (home_.path() / "elsewhere" / "interview_i1.wav").string(),
        (folder_ / ".." / "interviews" / "interview_i1.wav").string(),
        (folder_ / "link" / "interview_i1.wav").string(),
        "interview_i1.wav",
        folder_.string(),
    };
    for (const auto& path : refused_paths) {
        SCOPED_TRACE(path);
        Json error = refused("create_interview", {{"interview", interview("i1", path)}});
        EXPECT_TRUE(error.is_string());
        EXPECT_NE(error.get<std::string>().find("interviews folder"), std::string::npos) << error;
    }
    EXPECT_EQ(text(false, "SELECT COUNT(*) FROM interviews"), "0");
    // The file does not exist, and the path is still accepted: the check concerns the place, not
    // the recording.
    ok("create_interview", {{"interview", interview("i1", (folder_ / "interview_i1.wav").string())}});
    Json moved = interview("i1", refused_paths[0]);
    refused("update_interview", {{"interview", moved}});
    EXPECT_NE(text(false, "SELECT audio_path FROM interviews"), refused_paths[0]);
}

TEST_F(InterviewDatabases, AStoredPathFromAnEarlierFolderStillLetsTheInterviewBeUpdated)
{
    // Written when the data folder lived elsewhere (a restored backup, a
    // renamed user): the row names a path outside today's folder.
    const std::string old_path = "/home/former-user/.local/share/com.corvane.app/corvane-data/interviews/interview_i1.wav";
    const std::string other_old = "/home/former-user/elsewhere/interview_i1.wav";
    // Written with SQL because create_interview refuses this path, and into both databases because
    // the loop below updates one after the other.
    for (bool demo : {false, true}) {
        exec(demo, "INSERT INTO interviews (id, student_id, created_at, status, audio_path) VALUES "
                   "('i1', 'st1', '2024-03-01T10:00:00Z', 'transcribing', '" + old_path + "')");
    }
    struct Case {
        const char* name;
        std::optional<std::string> path; // what the update carries
        bool accepted;
        std::optional<std::string> stored; // audio_path afterwards
    };
    // The cases build on each other, as each starts from the path the one before left. Sending
    // old_path is accepted while it is the stored one and refused once today's path has replaced
    // it; the last case clears the column to NULL.
    const Case cases[] = {
        {"the stored path unchanged", old_path, true, old_path},
        {"another path outside the folder", other_old, false, old_path},
        {"a path in today's folder", (folder_ / "interview_i1.wav").string(), true, (folder_ / "interview_i1.wav").string()},
        {"back to the old path", old_path, false, (folder_ / "interview_i1.wav").string()},
        {"no path", std::nullopt, true, std::nullopt},
    };
    for (bool demo : {false, true}) {
        int round = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (demo ? " (demo)" : " (live)"));
            Json record = interview("i1", c.path);
            // A fresh status for each case shows that an accepted update reached the row, not
            // merely that the call succeeded.
            record["status"] = "ready-" + std::to_string(++round);
            record["segments"] = Json::array({{{"text", "hello"}}});
            auto outcome = call("update_interview", {{"interview", record}, {"isDemo", demo}});
            EXPECT_EQ(outcome.ok, c.accepted) << outcome.value.dump();
            if (!c.accepted) EXPECT_NE(outcome.value.get<std::string>().find("interviews folder"), std::string::npos);
            EXPECT_EQ(text(demo, "SELECT COALESCE(audio_path, 'NULL') FROM interviews"), c.stored.value_or("NULL"));
            if (c.accepted) EXPECT_EQ(text(demo, "SELECT status FROM interviews"), record["status"]);
        }
    }
    // A new interview is still held to today's folder, even with a path that
    // another interview has stored.
    Json copy = interview("i2", old_path);
    EXPECT_FALSE(call("create_interview", {{"interview", copy}}).ok);
    // No row has the id i2, so there is no stored path to match, and the update is refused as
    // well.
    EXPECT_FALSE(call("update_interview", {{"interview", copy}}).ok);
}

TEST_F(InterviewDatabases, SweepRemovesOnlyUnusedInterviewFilesAndFollowsNoLink)
{
    // One row in the live database, one in the demo database, and one without a path: a file is
    // kept when either database names it.
    ok("create_interview", {{"interview", interview("live-1", (folder_ / "interview_live-1.wav").string())}});
    ok("create_interview", {{"interview", interview("demo-1", (folder_ / "interview_demo-1.wav").string())}, {"isDemo", true}});
    ok("create_interview", {{"interview", interview("no-audio")}});
    for (auto name : {"interview_live-1.wav", "interview_demo-1.wav", "interview_DEMO-1.wav", "interview_no-audio.wav", "interview_gone.wav",
                      "interview_.wav", "notes.wav", "interview_a.mp3", "Interview_a.wav"})
        wav(name);
    fs::create_directories(home_.path() / "outside");
    db::testing::write_file(home_.path() / "outside" / "keep.wav", "x");
    // The link's name fits the pattern and no row names it, yet neither the link nor its target is
    // removed, and it is not counted among the four.
    fs::create_symlink(home_.path() / "outside" / "keep.wav", folder_ / "interview_link.wav");

    auto managed = (folder_.parent_path()).string();
    Json removed = ok("sweep_interview_wavs", {{"appDataDir", managed}});
    EXPECT_EQ(removed, 4); // no-audio, gone, the empty id and another interview's letter case
    for (auto kept : {"interview_live-1.wav", "interview_demo-1.wav", "notes.wav", "interview_a.mp3", "Interview_a.wav"})
        EXPECT_TRUE(fs::exists(folder_ / kept)) << kept;
    for (auto gone : {"interview_no-audio.wav", "interview_gone.wav", "interview_.wav", "interview_DEMO-1.wav"})
        EXPECT_FALSE(fs::exists(folder_ / gone)) << gone;
    EXPECT_TRUE(fs::exists(home_.path() / "outside" / "keep.wav"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "interview_link.wav"));

    // A folder the page names elsewhere changes nothing about where it sweeps.
    fs::create_directories(home_.path() / "decoy" / "interviews");
    db::testing::write_file(home_.path() / "decoy" / "interviews" / "interview_x.wav", "x");
    // The one file the sweep removes is this one, in the managed folder; the decoy's file has a
    // matching name and stays.
    wav("interview_gone2.wav");
    EXPECT_EQ(ok("sweep_interview_wavs", {{"appDataDir", (home_.path() / "decoy").string()}}), 1);
    EXPECT_TRUE(fs::exists(home_.path() / "decoy" / "interviews" / "interview_x.wav"));
}

TEST_F(InterviewDatabases, NothingIsSweptThroughALinkedFolderOrWithoutOne)
{
    wav("interview_gone.wav");
    const auto real = home_.path() / "real-interviews";
    // The rename takes the unused file along: the first sweep finds no folder, the second a link
    // to the moved one, and both remove nothing.
    fs::rename(folder_, real);
    EXPECT_EQ(ok("sweep_interview_wavs", {{"appDataDir", folder_.parent_path().string()}}), 0);
    fs::create_symlink(real, folder_);
    EXPECT_EQ(ok("sweep_interview_wavs", {{"appDataDir", folder_.parent_path().string()}}), 0);
    EXPECT_TRUE(fs::exists(real / "interview_gone.wav"));
}

TEST_F(InterviewDatabases, DeletesRemoveAudioThatNoDatabaseStillNames)
{
    for (auto id : {"a1", "a2", "a3"}) {
        ok("create_interview", {{"interview", interview(id, (folder_ / ("interview_" + std::string(id) + ".wav")).string())}});
        wav("interview_" + std::string(id) + ".wav");
    }
    // The demo database still names a2: its file stays.
    ok("create_interview", {{"interview", interview("a2", (folder_ / "interview_a2.wav").string())}, {"isDemo", true}});
    ok("delete_interview", {{"id", "a1"}});
    EXPECT_FALSE(fs::exists(folder_ / "interview_a1.wav"));
    // Removes both remaining live rows, but the files are judged one by one: a3 goes and a2 stays.
    ok("delete_interviews_for_student", {{"studentId", "st1"}});
    EXPECT_TRUE(fs::exists(folder_ / "interview_a2.wav"));
    EXPECT_FALSE(fs::exists(folder_ / "interview_a3.wav"));
    EXPECT_EQ(text(false, "SELECT COUNT(*) FROM interviews"), "0");
    // Deleting an interview that is not stored succeeds with null.
    EXPECT_TRUE(ok("delete_interview", {{"id", "none"}}).is_null());
}

// The exemplar write-up: only <managed folder>/exemplars/interview-writeup.md,
// reached without a link, a regular UTF-8 file within the cap, trimmed.
TEST_F(InterviewDatabases, ExemplarWriteUpIsReadOnlyFromItsOwnFile)
{
    const auto exemplars = folder_.parent_path() / kExemplarsFolder;
    const auto file = exemplars / kInterviewExemplarFile;
    const auto outside = home_.path() / "outside";
    fs::create_directories(outside);
    // The outside files hold readable text, so a null for the linked cases shows that the link was
    // refused, not the content.
    db::testing::write_file(outside / "writeup.md", "Analysis\nSomeone else's file.");
    fs::create_directories(outside / "exemplars");
    db::testing::write_file(outside / "exemplars" / kInterviewExemplarFile, "Analysis\nThrough a linked folder.");
    // remove_all deletes a link itself and not what it points to, so clearing up after a linked
    // case leaves the outside files alone.
    const auto reset = [&] {
        fs::remove_all(exemplars);
        fs::create_directories(exemplars);
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        Json expected;
    };
    // The cap is inclusive: kInterviewExemplarMaxBytes bytes are read in full, and one more gives
    // null. The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. Opening a pipe for reading
    // without a writer normally waits, so the pipe case also shows that the command does not hang.
    // Trimming takes white space from the ends and keeps the line break inside.
    const std::vector<Case> cases = {
        {"no folder", [&] { fs::remove_all(exemplars); }, nullptr},
        {"no file", [&] { reset(); }, nullptr},
        {"empty", [&] { reset(); db::testing::write_file(file, ""); }, nullptr},
        {"only white space", [&] { reset(); db::testing::write_file(file, " \n\t\r\n "); }, nullptr},
        {"a link to a file outside", [&] { reset(); fs::create_symlink(outside / "writeup.md", file); }, nullptr},
        {"a linked folder", [&] { fs::remove_all(exemplars); fs::create_directory_symlink(outside / "exemplars", exemplars); }, nullptr},
        {"a folder in the file's place", [&] { reset(); fs::create_directory(file); }, nullptr},
        {"a named pipe", [&] { reset(); ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, nullptr},
        {"not UTF-8", [&] { reset(); db::testing::write_file(file, "Analysis\n\xff\xfe"); }, nullptr},
        {"over the cap", [&] { reset(); db::testing::write_file(file, std::string(kInterviewExemplarMaxBytes + 1, 'a')); }, nullptr},
        {"at the cap", [&] { reset(); db::testing::write_file(file, std::string(kInterviewExemplarMaxBytes, 'a')); },
         std::string(kInterviewExemplarMaxBytes, 'a')},
        {"a write-up", [&] { reset(); db::testing::write_file(file, "\n  Analysis\nAccording to Ms. Park, Jo reads well.\n\n"); },
         "Analysis\nAccording to Ms. Park, Jo reads well."},
    };
    for (const auto& c : cases) {
        c.make();
        EXPECT_EQ(ok("load_interview_exemplars"), c.expected) << c.name;
    }
    EXPECT_TRUE(fs::exists(outside / "writeup.md"));
}

TEST(InterviewFileNames, IdsAndNames)
{
    EXPECT_TRUE(is_valid_interview_id("0f8c-AB12"));
    for (auto bad : {"", "../x", "a b", "a/b", "a.b"}) EXPECT_FALSE(is_valid_interview_id(bad)) << bad;
    EXPECT_EQ(interview_id_of_file_name("interview_x.wav"), "x");
    // An empty id is a value, not the lack of one, so interview_.wav counts as an interview file,
    // and the sweep removes it although the id itself is not valid.
    EXPECT_EQ(interview_id_of_file_name("interview_.wav"), "");
    EXPECT_FALSE(interview_id_of_file_name("Interview_x.wav"));
    EXPECT_FALSE(interview_id_of_file_name("interview_x.mp3"));
}

} // namespace
} // namespace corvane::interviews::testing
