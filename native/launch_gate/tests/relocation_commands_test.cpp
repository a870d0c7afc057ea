// The relocation commands, through the real dispatcher where they read the
// data folder, and the set-up step's replay of the gate's lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "app/tests/fresh_home.h"
#include "app/tests/log_capture.h"
#include "db/tests/open_state_support.h"
#include "launch_gate/gate_process.h"
#include "launch_gate/gate_replay.h"
#include "launch_gate/relocation_commands.h"
#include "launch_gate/tests/gate_support.h"
#include "platform/app_data_dir.h"

namespace corvane::launch_gate {
namespace {

namespace fs = std::filesystem;
using commands::Json;

class LaunchGateCommands : public ::testing::Test {
protected:
    fs::path data() const { return *platform::app_data_dir(harness_.context.config.bundle_identifier); }
    void SetUp() override
    {
        // The launch note is kept for the whole process, so one left by an earlier test would
        // otherwise be handed to this one.
        take_launch_note();
        // Made up front, because the tests put files and even a folder in here before a command
        // has run.
        fs::create_directories(data());
    }

    // Members are built in this order, so the fresh home is in place before the harness is made,
    // and it goes away after it.
    corvane::testing::FreshHome home_;
    db::testing::CommandHarness harness_;
};

struct VersionCase {
    const char* command;
    const char* version;
    bool ok;
    // Null in the refused rows, where the loop moves on before this is compared.
    const char* stored; // pendingUpdate afterwards
};

TEST_F(LaunchGateCommands, RecordAndRequestStoreTheNormalisedVersion)
{
    // A leading v and a version of two parts are refused, while a pre-release and build suffix is
    // stored in full.
    const VersionCase cases[] = {
        {"record_pending_update", "1.0.5", true, "1.0.5"},
        {"record_pending_update", "v1.0.5", false, nullptr},
        {"request_copy_on_restart", "1.0.6-beta.1+b2", true, "1.0.6-beta.1+b2"},
        {"request_copy_on_restart", "1.0", false, nullptr},
    };
    for (const auto& c : cases) {
        // Each row starts from a state that already has a block. That way one pass shows that
        // recording an update leaves the block alone, and that a refused version changes nothing.
        fs::remove(data() / kStateName);
        RelocationState before;
        before.open_blocked_for = "1.0.4";
        ASSERT_TRUE(save_relocation_state(data(), before));
        auto outcome = harness_.call(c.command, {{"version", c.version}});
        EXPECT_EQ(outcome.ok, c.ok) << c.command << " " << c.version;
        RelocationState after = load_relocation_state(data());
        if (!c.ok) {
            // A refusal is a plain string that repeats the input as it was given.
            EXPECT_EQ(outcome.value, Json(std::string("not a version: ") + c.version));
            EXPECT_EQ(after, before) << "nothing stored";
            continue;
        }
        EXPECT_EQ(outcome.value, Json(nullptr));
        EXPECT_EQ(after.pending_update, c.stored);
        // The expected side effects follow from the command: a recorded update only sets the
        // version, while a copy request also sets ask_on_launch and drops the block.
        const bool request = std::string(c.command) == "request_copy_on_restart";
        EXPECT_EQ(after.ask_on_launch, request);
        EXPECT_EQ(after.open_blocked_for.has_value(), !request) << "a copy request clears the block";
    }
}

TEST_F(LaunchGateCommands, UnsavableStateIsReported)
{
    // Unlike a read-only mode, a folder in the way stops root as well, so the test holds for any
    // user.
    fs::create_directories(data() / kStateName); // a folder where the file should go
    auto outcome = harness_.call("record_pending_update", {{"version", "1.0.5"}});
    EXPECT_FALSE(outcome.ok);
    // Only the start is compared; the rest of the message is left open.
    EXPECT_TRUE(outcome.value.get<std::string>().starts_with("could not save relocation state: ")) << outcome.value;
}

TEST_F(LaunchGateCommands, LaunchNoteIsGivenOnce)
{
    // With nothing stored the command answers null, which is also what it gives after a note has
    // been taken.
    EXPECT_EQ(harness_.call("take_relocation_note").value, Json(nullptr));
    store_launch_note(Note{Note::Kind::Copied, {}});
    // A note without a version has no version member at all, not a null one.
    EXPECT_EQ(harness_.call("take_relocation_note").value, Json::parse(R"({"kind":"copied"})"));
    EXPECT_EQ(harness_.call("take_relocation_note").value, Json(nullptr));
    store_launch_note(Note{Note::Kind::UpdatedFromIt, "1.0.4"});
    EXPECT_EQ(harness_.call("take_relocation_note").value, Json::parse(R"({"kind":"updatedFromIt","version":"1.0.4"})"));
}

TEST_F(LaunchGateCommands, OldCopyNoteIsGivenOncePerDataFolder)
{
    store_launch_note(Note{Note::Kind::OldCopyOpened, {}});
    EXPECT_EQ(harness_.call("take_relocation_note").value, Json::parse(R"({"kind":"oldCopyOpened"})"));
    // Taking this kind of note also writes to the saved state, so the answer is remembered across
    // processes and not just in this one.
    EXPECT_TRUE(load_relocation_state(data()).old_copy_note_shown);
    // A later start of the old copy hands over again; the note stays unsaid.
    store_launch_note(Note{Note::Kind::OldCopyOpened, {}});
    // The note was stored again just above, so null can only come from the saved flag and not from
    // an empty slot.
    EXPECT_EQ(harness_.call("take_relocation_note").value, Json(nullptr));
}

TEST_F(LaunchGateCommands, RelocatableOnlyWhereTheFolderCannotBeWritten)
{
    const fs::path personal = home_.root() / "Applications";
    const fs::path locked = home_.root() / "locked";
    // Every bundle is made before the chmod, since a folder with mode 0555 takes no new entries
    // from an ordinary user.
    testing::make_bundle(locked / "Corvane", "1.0.4");
    testing::make_bundle(personal / "Corvane", "1.0.4");
    testing::make_bundle(home_.root() / "open" / "Corvane", "1.0.4");
    // The write test itself, as the folder's mode decides it (root writes
    // everywhere, so there only the stand-in below shows the rule).
    ::chmod(locked.c_str(), 0555);
    if (::geteuid() != 0) {
        EXPECT_FALSE(is_folder_writable(locked));
        EXPECT_EQ(check_app_relocatable(locked / "Corvane", personal), Json::parse(R"({"needsCopy":true})"));
    }
    EXPECT_TRUE(is_folder_writable(home_.root() / "open"));
    ::chmod(locked.c_str(), 0755);

    // Judges a folder by its last name alone. The first row needs a copy only if the check passes
    // the folder holding the bundle, locked; given the bundle itself, named Corvane, this would
    // answer writable. The plus sign turns the lambda into a plain function pointer.
    auto writable_except_locked = +[](const fs::path& folder) { return folder.filename() != "locked" && folder.filename() != "Applications"; };
    // Just the first row needs a copy. Each of the others takes away one condition: the bundle
    // already lies in the personal folder, its folder is writable, there is no bundle, or there is
    // no personal folder to copy to.
    struct Case {
        std::optional<fs::path> bundle;
        std::optional<fs::path> personal;
        bool needs_copy;
    } cases[] = {
        {locked / "Corvane", personal, true},
        {personal / "Corvane", personal, false}, // inside ~/Applications, even unwritable
        {home_.root() / "open" / "Corvane", personal, false},
        {std::nullopt, personal, false},          // a bare executable
        {locked / "Corvane", std::nullopt, false}, // no home folder
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_app_relocatable(c.bundle, c.personal, writable_except_locked), (Json{{"needsCopy", c.needs_copy}}))
            << (c.bundle ? c.bundle->string() : "no bundle");
    // A read-only mount of the application folder itself: the folder it
    // lies in is writable, the bundle still cannot be replaced.
    auto mounted_read_only = +[](const fs::path& path) { return path.parent_path().filename() == "mounted"; };
    const fs::path mounted = home_.root() / "mounted" / "Corvane";
    EXPECT_EQ(check_app_relocatable(mounted, personal, writable_except_locked, mounted_read_only), Json::parse(R"({"needsCopy":true})"));
    // Lying in the personal folder outweighs both reasons at once: the folder is reported
    // unwritable and every path as a read-only mount.
    EXPECT_EQ(check_app_relocatable(personal / "Corvane", personal, writable_except_locked, +[](const fs::path&) { return true; }),
              Json::parse(R"({"needsCopy":false})"));
    // The answer of the running process: a build tree is no bundle.
    EXPECT_EQ(harness_.call("check_app_relocatable").value, Json::parse(R"({"needsCopy":false})"));
}

TEST(LaunchGateLocations, BundleAndPlaces)
{
    corvane::testing::FreshHome home;
    testing::make_bundle(home.root() / "opt" / "Corvane", "1.0.4");
    // The bundle is found from its executable, two levels up. No bundle was made around the second
    // path, so it has none.
    EXPECT_EQ(find_app_bundle(home.root() / "opt" / "Corvane" / "bin" / "corvane"), home.root() / "opt" / "Corvane");
    EXPECT_EQ(find_app_bundle(home.root() / "bin" / "corvane"), std::nullopt);
    EXPECT_EQ(personal_applications_dir(), home.root() / "Applications");
    EXPECT_TRUE(is_in_main_applications("/opt/Corvane"));
    EXPECT_TRUE(is_in_main_applications("/usr/lib/Corvane"));
    // The path /optional begins with the letters /opt but is a different folder, so whole path
    // components have to be compared, not text prefixes.
    EXPECT_FALSE(is_in_main_applications("/optional/Corvane"));
    EXPECT_FALSE(is_in_main_applications("/home/u/Applications/Corvane"));
    EXPECT_TRUE(lies_inside("/home/u/Applications/Corvane", "/home/u/Applications"));
    // The same trap at a deeper level: Applications2 starts with the folder's name without lying
    // in it.
    EXPECT_FALSE(lies_inside("/home/u/Applications2/Corvane", "/home/u/Applications"));
    // The same folder is ours or foreign depending on the identifier asked for; nothing on disk
    // changes between the two lines.
    EXPECT_TRUE(std::holds_alternative<PersonalCopy>(inspect_occupant(home.root() / "opt" / "Corvane", testing::kIdentifier)));
    EXPECT_TRUE(std::holds_alternative<ForeignOccupant>(inspect_occupant(home.root() / "opt" / "Corvane", "org.other")));
    // A link is foreign even when it leads to a valid bundle of ours: what counts is the thing
    // occupying the place, not where it points.
    fs::create_directory_symlink(home.root() / "opt" / "Corvane", home.root() / "link");
    EXPECT_TRUE(std::holds_alternative<ForeignOccupant>(inspect_occupant(home.root() / "link", testing::kIdentifier)));
    EXPECT_TRUE(std::holds_alternative<EmptyPlace>(inspect_occupant(home.root() / "nothing", testing::kIdentifier)));
}

TEST(LaunchGateLocations, RealCopyKeepsModesAndLinksAndVerifies)
{
    corvane::testing::FreshHome home;
    const fs::path from = home.root() / "opt" / "Corvane";
    testing::make_bundle(from, "1.0.4");
    // The link is relative, so it still resolves inside the copy, and the copy must keep it as a
    // link and not turn it into a second file.
    fs::create_symlink("corvane", from / "bin" / "corvane-link");
    ASSERT_TRUE(copy_bundle_tree(from, home.root() / "copy"));
    EXPECT_TRUE(fs::is_symlink(home.root() / "copy" / "bin" / "corvane-link"));
    EXPECT_EQ(fs::status(home.root() / "copy" / "bin" / "corvane").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(verify_staged_bundle(home.root() / "copy", testing::kIdentifier, *app::SemanticVersion::parse("1.0.4")));
    // The copy is 1.0.4, so asking for 1.0.5 is refused although the bundle is whole: the version
    // must be this build's. The message goes on to say what was found.
    auto other = verify_staged_bundle(home.root() / "copy", testing::kIdentifier, *app::SemanticVersion::parse("1.0.5"));
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().starts_with("staged bundle is not this build: Ours(")) << other.error();
    // The file keeps its name and place, so the manifest still lists it and only the hash gives
    // the change away.
    testing::write_text(home.root() / "copy" / "bin" / "corvane", "tampered");
    auto tampered = verify_files_manifest(home.root() / "copy");
    ASSERT_FALSE(tampered);
    EXPECT_NE(tampered.error().find("does not match its SHA-256"), std::string::npos);
    // Writes the listed files and the manifest afresh, so the altered bytes are gone before a file
    // that the manifest does not list is added.
    testing::make_bundle(home.root() / "copy", "1.0.4");
    testing::write_text(home.root() / "copy" / "bin" / "extra", "slipped in");
    EXPECT_FALSE(verify_files_manifest(home.root() / "copy"));
    // A copy without the figure renderer is not this build, even when its
    // files manifest agrees with it.
    const fs::path lacking = home.root() / "lacking";
    testing::make_bundle(lacking, "1.0.4");
    fs::remove(lacking / "bin" / "corvane-figure");
    std::string listed;
    std::istringstream lines(testing::slurp(lacking / kFilesManifestName));
    // Drops one line from the manifest and puts back the line ends that getline strips. The two
    // spaces are the separator between hash and path.
    for (std::string line; std::getline(lines, line);)
        if (!line.ends_with("  bin/corvane-figure")) listed += line + "\n";
    testing::write_text(lacking / kFilesManifestName, listed);
    // The manifest has to pass first. This shows that the refusal below comes from the missing
    // program and not from a listed file that is gone.
    ASSERT_TRUE(verify_files_manifest(lacking)) << listed;
    auto incomplete = verify_staged_bundle(lacking, testing::kIdentifier, *app::SemanticVersion::parse("1.0.4"));
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error(), "staged bundle has no executable bin/corvane-figure");
    // The source does not exist, so cp fails, and its exit status is handed on as the error text.
    auto failed = copy_bundle_tree(home.root() / "missing", home.root() / "copy2");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cp exited with exit status: 1");
}

TEST(LaunchGateLocations, TrashFollowsTheFreedesktopLayout)
{
    corvane::testing::FreshHome home;
    const fs::path item = home.root() / "Applications" / "Corvane";
    testing::write_text(item / "readme", "x");
    auto trashed = move_to_trash(item);
    ASSERT_TRUE(trashed) << trashed.error();
    const fs::path trash = home.root() / ".local" / "share" / "Trash";
    // The returned path is the item's new place, which a caller needs in order to put it back.
    EXPECT_EQ(*trashed, trash / "files" / "Corvane");
    const std::string info = testing::slurp(trash / "info" / "Corvane.trashinfo");
    // The info file has the item's name with .trashinfo added and records where the item came
    // from. The date changes from run to run, so the comparison stops before it.
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + item.string() + "\nDeletionDate=")) << info;
    // An item of the same name is put in the trash a second time. The first one must survive, so
    // the newcomer takes a numbered name, Corvane.2.
    testing::write_text(item / "readme", "y");
    auto second = move_to_trash(item);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, trash / "files" / "Corvane.2");
}

TEST(LaunchGateReplay, EarlierLaunchesComeBeforeOwnLines)
{
    corvane::testing::FreshHome home;
    corvane::testing::LogCapture capture;
    // Gate lines collect for the whole process; this empties out those left by earlier tests.
    take_gate_lines();
    // The first line ends in CR LF. The text expected below has a bare line feed after "exiting",
    // so the carriage return must not reach the log.
    testing::write_text(home.root() / kPendingLogName, "unix=1 pid=2 another Corvane is starting (gate busy); exiting\r\nunix=3 pid=4 b\n");
    // Pushed before the replay, yet it has to come out after the two lines of the earlier
    // launches.
    push_gate_line("decision: Continue (personal: Empty; read-only volume: false)");
    replay_launch_gate_log(home.root());
    // Once replayed the file is gone, so the next start does not log the same lines again.
    EXPECT_FALSE(fs::exists(home.root() / kPendingLogName));
    const std::string text = capture.text();
    // Each search starts after the previous match, so lines in the wrong order fail as surely as
    // missing ones.
    std::size_t at = 0;
    for (const char* line : {"[corvane_lib::launch_gate][INFO] [launch-gate] (earlier launch) unix=1 pid=2 another Corvane is starting (gate busy); exiting\n",
                             "[corvane_lib::launch_gate][INFO] [launch-gate] (earlier launch) unix=3 pid=4 b\n",
                             "[corvane_lib::launch_gate][INFO] [launch-gate] decision: Continue (personal: Empty; read-only volume: false)\n"}) {
        auto found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << text;
        at = found + 1;
    }
}

} // namespace
} // namespace corvane::launch_gate
