// Installing an update archive over a real installed folder
// (<prefix>/lib/corvane with <prefix>/bin/corvane linking into it): what
// an archive may hold, the atomic swap, and an installer killed at each step.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "config/app_context.h"
#include "base/async_runtime.h"
#include "app/exit_protocol.h"
#include "base/state_registry.h"
#include "app/tests/recorders.h"
#include "db/tests/schema_test_support.h"
#include "launch_gate/bundle_files.h"
#include "updates/tests/minisign_keys.h"
#include "updates/tests/update_archive.h"
#include "updates/update_install.h"

namespace corvane::updates {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using Kind = ArchiveEntry::Kind;

// Gives each test its own scratch folder with version 1.0.4 installed under a prefix. install
// packs a list of entries and installs it over that copy; expect_installed then checks the
// outcome, and serves equally for a new version in place and for an old one left alone.
class UpdateInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing::scratch_folder("update-install");
        prefix_ = folder_ / "prefix";
        bundle_ = testing::install_application(prefix_, "1.0.4");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The default version matches the "1.1.0" entries that most tests pack; a test passes another
    // one to make the announced version differ from the one in the archive.
    std::expected<void, std::string> install(const std::vector<ArchiveEntry>& entries, const std::string& version = "1.1.0")
    {
        auto archive = testing::make_archive(entries, folder_);
        return install_update(archive, version, {bundle_, "com.corvane.app", {}});
    }
    // Whatever lies beside the application folder besides it.
    std::vector<std::string> beside_bundle() const
    {
        // Staging folders are made next to the application folder, so an install that leaves one
        // behind shows up in this list.
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(bundle_.parent_path()))
            if (item.path() != bundle_) names.push_back(item.path().filename().string());
        return names;
    }
    // The installed copy still runs at `version` and every file matches its list.
    void expect_installed(const std::string& version)
    {
        // Runs the program through <prefix>/bin/corvane, so the link is tested along with the
        // folder. The notes file below shows that data files changed together with the
        // executables.
        EXPECT_EQ(testing::run_installed(prefix_), "corvane " + version);
        EXPECT_TRUE(launch_gate::verify_files_manifest(bundle_));
        EXPECT_EQ(testing::read_file_text(bundle_ / "share/corvane/notes.txt"), "Notes of " + version + "\n");
        EXPECT_EQ(beside_bundle(), std::vector<std::string>{});
    }

    // Taken from a default AppContext, so the exit test installs under the identifier of the
    // application's own configuration and not a copy of it.
    static std::string context_identifier() { return app::AppContext{}.config.bundle_identifier; }

    fs::path folder_;
    fs::path prefix_;
    fs::path bundle_;
};

TEST_F(UpdateInstallTest, AGoodArchiveTakesThePlaceOfTheApplicationFolder)
{
    // Left by an install that was cut short: removed on the way.
    fs::create_directories(bundle_.parent_path() / (update_staging_prefix(bundle_) + "1.0.9-77") / "bin");
    auto entries = testing::application_entries("1.1.0");
    // Archives made from inside a folder often begin with "./" and put it before their names; both
    // forms must be accepted.
    entries.insert(entries.begin(), {"./", Kind::Folder, "", 0755});
    // After the insertion, index 0 is "./", 1 is bin and 2 is bin/corvane. The files list still
    // names it without "./", so the two spellings have to be treated as one file.
    entries[2].name = "./" + entries[2].name;
    auto installed = install(entries);
    ASSERT_TRUE(installed) << installed.error();
    expect_installed("1.1.0");
    EXPECT_EQ(fs::status(bundle_ / "bin/corvane").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// The exit sequence with the installer the application uses: quitting with
// "install" puts the downloaded update in place and still quits.
TEST_F(UpdateInstallTest, QuittingWithInstallPutsTheDownloadedUpdateInPlace)
{
    db::testing::TempHome home; // the clean-up's temporary files are the test's own
    app::StateRegistry states;
    auto exits = std::make_shared<testing::RecordedExits>();
    states.manage<app::ExitRequests>(exits);
    auto& pending = states.emplace<PendingUpdate>();
    // Only the downloaded part is filled in. The version and the bytes are what the installer
    // below takes from it.
    pending.downloaded = DownloadedUpdate{FoundUpdate{.version = "1.1.0"},
                                          testing::make_archive(testing::application_entries("1.1.0"), folder_)};
    testing::RecordedEvents events;
    app::AppContext context;
    app::ExitProtocol protocol;
    // The bundle lookup is replaced as well, so that the sequence works on the scratch copy and
    // not on the folder the test program runs from.
    protocol.updates.find_app_bundle = [this] { return std::optional<fs::path>(bundle_); };
    protocol.updates.install = [this](const DownloadedUpdate& downloaded) {
        return install_update(downloaded.bytes, downloaded.update.version, {bundle_, context_identifier(), {}});
    };

    // The sequence runs on the application's executor while get() blocks this thread and rethrows
    // what it throws. The wait also keeps the local objects passed by reference alive until the
    // sequence has ended.
    asio::co_spawn(runtime::async_executor(), app::run_exit_sequence({states, events, context}, true, false, protocol),
                   asio::use_future)
        .get();
    expect_installed("1.1.0");
    // The installed download must be gone from the state, and exactly one exit, with code 0, must
    // have been requested.
    EXPECT_FALSE(pending.downloaded);
    EXPECT_EQ(exits->seen(), std::vector<int>{0});
}

// One archive that must be refused: a good application with a single entry added, the version the
// update claims, and the reason expected.
struct RefusedCase {
    const char* name;
    ArchiveEntry entry; // added among the application's own entries
    std::string version; // of the update
    std::string error;   // the whole text, or its beginning when it ends in "…"
};

// The fixture's SetUp runs for each case, so a case cannot see what another one left.
class RefusedArchive : public UpdateInstallTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedArchive, LeavesTheInstalledFolderUntouched)
{
    const auto& c = GetParam();
    auto entries = testing::application_entries("1.1.0");
    // Position 2 is right after bin and bin/corvane. The hard link's target and the first of the
    // two equal names therefore come earlier in the archive, and since the files list was made
    // before this insertion, it does not mention the added entry.
    entries.insert(entries.begin() + 2, c.entry);
    auto installed = install(entries, c.version);
    ASSERT_FALSE(installed);
    // The ellipsis takes three bytes in UTF-8, which is why three are cut off before the
    // beginnings are compared.
    if (c.error.ends_with("…")) EXPECT_TRUE(installed.error().starts_with(c.error.substr(0, c.error.size() - 3))) << installed.error();
    else EXPECT_EQ(installed.error(), c.error);
    expect_installed("1.0.4");
    // Where the two names with ".." would land if they were followed from a staging folder in
    // <prefix>/lib: ../outside gives <prefix>/lib/outside, and bin/../../../outside gives
    // <prefix>/outside.
    EXPECT_FALSE(fs::exists(prefix_ / "lib" / "outside"));
    EXPECT_FALSE(fs::exists(prefix_ / "outside"));
}

const std::string kMayNot = ", which an update may not hold";

// In the last case the added folder is harmless; the refusal comes from claiming 1.2.0 for an
// archive whose manifest says 1.1.0. Case names become part of the test names, where GoogleTest
// accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedArchive,
    ::testing::Values(
        RefusedCase{"symbolic_link", {"bin/helper", Kind::Symlink, "/etc/passwd"}, "1.1.0",
                    "the update holds a symbolic link (bin/helper)" + kMayNot},
        RefusedCase{"hard_link", {"bin/again", Kind::Hardlink, "bin/corvane"}, "1.1.0",
                    "the update holds a hard link (bin/again)" + kMayNot},
        RefusedCase{"absolute_name", {"/tmp/corvane-update-outside", Kind::File, "x"}, "1.1.0",
                    "the update holds an absolute name (/tmp/corvane-update-outside)" + kMayNot},
        RefusedCase{"parent_folder", {"../outside", Kind::File, "x"}, "1.1.0",
                    "the update holds a name that is not plain (../outside)" + kMayNot},
        RefusedCase{"parent_folder_inside", {"bin/../../../outside", Kind::File, "x"}, "1.1.0",
                    "the update holds a name that is not plain (bin/../../../outside)" + kMayNot},
        RefusedCase{"device", {"dev/null", Kind::Device, ""}, "1.1.0", "the update holds a device (dev/null)" + kMayNot},
        RefusedCase{"named_pipe", {"run/pipe", Kind::Fifo, ""}, "1.1.0", "the update holds a named pipe (run/pipe)" + kMayNot},
        RefusedCase{"a_name_twice", {"bin/corvane", Kind::File, "#!/bin/sh\necho other\n", 0755}, "1.1.0",
                    "the update holds a name twice (bin/corvane)" + kMayNot},
        RefusedCase{"file_not_in_the_files_list", {"bin/extra", Kind::File, "x"}, "1.1.0", "files check: …"},
        RefusedCase{"another_version_inside", {"share/corvane/readme", Kind::Folder, "", 0755}, "1.2.0",
                    "staged bundle is not this build: …"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three bytes that form no gzip stream. Only the beginning of the message is compared, since the
// rest gives the detail of the failure.
TEST_F(UpdateInstallTest, WhatIsNoArchiveIsRefused)
{
    auto installed = install_update(std::vector<std::uint8_t>{'n', 'o', 't'}, "1.1.0", {bundle_, "com.corvane.app", {}});
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("the update is not a gzip-compressed tar archive: ")) << installed.error();
    expect_installed("1.0.4");
}

// Where the installer is stopped, as a step and a count, and which version must run after it is
// killed there.
struct KillCase {
    const char* name;
    const char* step;
    std::size_t count;
    const char* running_after_kill;
};

class InstallKilled : public UpdateInstallTest, public ::testing::WithParamInterface<KillCase> {};

// The installer runs in a process of its own, stopped at a step and killed
// there: the application folder is whole, old or new, and the next install
// clears what the killed one left and completes.
TEST_P(InstallKilled, LeavesAWholeApplicationFolder)
{
    const auto& c = GetParam();
    // The returned bytes are not needed: the call is made for the file it leaves in the scratch
    // folder, which the driver process reads.
    testing::make_archive(testing::application_entries("1.1.0"), folder_);
    const fs::path archive_file = folder_ / "made.tar.gz";
    // Starts the installer as a separate process. With a step and a count appended it pauses
    // there; with an empty list it runs to the end.
    auto driver = [&](std::vector<std::string> pause) {
        std::vector<std::string> argv = {CORVANE_UPDATE_INSTALL_DRIVER, bundle_.string(), archive_file.string(), "1.1.0",
                                         "com.corvane.app"};
        argv.insert(argv.end(), pause.begin(), pause.end());
        return testing::Child(argv, folder_ / "driver.err");
    };
    {
        auto child = driver({c.step, std::to_string(c.count)});
        // Reads the driver's progress until it says "paused", so the kill comes at the chosen step
        // and not at a chance moment. An early end or a reported failure fails the test instead of
        // leaving the loop waiting.
        for (;;) {
            auto line = child.read_line();
            ASSERT_TRUE(line) << "the driver ended before " << c.step << " " << c.count;
            ASSERT_FALSE(line->starts_with("failed")) << *line;
            if (*line == "paused") break;
        }
        child.kill();
    }
    EXPECT_EQ(testing::run_installed(prefix_), std::string("corvane ") + c.running_after_kill);
    // expect_installed would be too strict at this point, because the killed installer may have
    // left a folder beside the application.
    EXPECT_TRUE(launch_gate::verify_files_manifest(bundle_));

    auto child = driver({});
    std::optional<std::string> last;
    while (auto line = child.read_line()) last = line;
    // Compares the last line the second run printed; a run that printed nothing leaves last empty,
    // and the comparison fails.
    EXPECT_EQ(last, "installed");
    expect_installed("1.1.0");
}

// The expected version changes only between "staged" and "swapped": up to the swap the old
// application must still run, and after it the new one, even though the old folder has not been
// removed yet.
INSTANTIATE_TEST_SUITE_P(Cases, InstallKilled,
                         ::testing::Values(KillCase{"after_the_first_entry", "unpacked", 1, "1.0.4"},
                                           KillCase{"in_the_middle_of_unpacking", "unpacked", 3, "1.0.4"},
                                           KillCase{"staged_before_the_swap", "staged", 0, "1.0.4"},
                                           KillCase{"swapped_before_the_old_folder_went", "swapped", 0, "1.1.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane::updates
