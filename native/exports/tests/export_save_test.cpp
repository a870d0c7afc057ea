// Saving exports: only to a place the save panel handed out, never through a
// link or onto a folder, and never leaving a half-written file, even when the
// saving process is killed in the middle.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "commands/parameters.h"
#include "db/tests/db_test_support.h"
#include "exports/export_save.h"

namespace corvane::exports {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// Exercises export saving, opening and folder showing against real files in a temporary folder
// made for each test. A path is first admitted to `state.scope` through the fake panel, then
// `save` or `save_body` sends header and body to `save_export_file`, and the test reads the disk
// for both the wanted result and the absence of side effects. Opening needs a path that was saved
// before, and the recording opener shows what got that far. The staging name and kill tests call
// `write_export_file` directly, which needs no pick.
fs::path fresh_temp_dir()
{
    // Unset and empty both fall back to the system's temporary folder.
    const char* base = std::getenv("CORVANE_TEST_TMP");
    fs::path parent = base && *base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(parent);
    // `mkdtemp` replaces the six X characters in place, so the template has to be a writable
    // string and not a literal.
    std::string tmpl = (parent / "corvane-export-XXXXXX").string();
    // Links in the temporary folder's own path are resolved here because later tests compare paths
    // as plain text, such as the one handed to the opener.
    return fs::canonical(fs::path(mkdtemp(tmpl.data())));
}

using db::testing::read_file;
using db::testing::write_file;

// Packs three bytes into 24 bits and emits them as four 6-bit characters, then pads what is left
// over. "/a/b.pdf" has 8 bytes: two full groups give "L2EvYi5w" and the last two bytes give
// "ZGY=".
std::string base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to `uint8_t` matter where `char` is signed: a byte such as 0xFF would
        // otherwise widen to a negative number and overwrite the bits of its neighbours.
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
    }
    // One byte fills two characters, the second with four zero bits at its end. `n >> 18` needs no
    // mask, as `n` stays below 2^24.
    if (bytes.size() - i == 1) {
        std::uint32_t n = std::uint8_t(bytes[i]) << 16;
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        // Two bytes are 16 bits in three characters, so the last character ends in two zero bits.
        // The strict decoder tested at the end of this file insists on them.
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
    }
    return out;
}

// The save panel of the tests: answers what the test set, at once.
class FakeSavePanel final : public platform::SavePanel {
public:
    // Starts as a cancelled panel: an answer that is present but holds no path. A panel that
    // failed would be an answer without a value.
    platform::SavePanelAnswer next = std::optional<std::string>();
    std::vector<platform::SavePanelRequest> asked;
    // Calls back before returning, which is why the tests can read the answer right after
    // `choose_export_destination`.
    void ask(const platform::SavePanelRequest& request, std::function<void(platform::SavePanelAnswer)> answer) override
    {
        asked.push_back(request);
        answer(next);
    }
};

// Reports success and only notes the path, so nothing is launched on the desktop and a test can
// tell exactly which calls passed the checks.
class RecordingOpener final : public platform::DesktopOpener {
public:
    std::vector<std::string> opened;
    std::expected<void, std::string> open_file(const std::string& path) override
    {
        opened.push_back(path);
        return {};
    }
};

// Panel, opener and state are new for each test, so a path admitted or marked as saved in one test
// means nothing in the next.
class ExportSave : public ::testing::Test {
protected:
    void SetUp() override { tmp = fresh_temp_dir(); }
    void TearDown() override
    {
        std::error_code ignored;
        // A folder without owner rights could not be emptied. Errors are swallowed here and below
        // so that cleanup cannot throw out of a finished test.
        fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(tmp, ignored);
    }

    // The user picks `path` in the panel.
    void pick(const std::string& path)
    {
        panel.next = std::optional<std::string>(path);
        std::optional<platform::SavePanelAnswer> answered;
        choose_export_destination(panel, state.scope, {"report.pdf", {{"PDF", {"pdf"}}}},
                                  [&](platform::SavePanelAnswer a) { answered = std::move(a); });
        // Three things are checked: the callback ran, the panel did not fail, and the path came
        // back unchanged. A failing ASSERT leaves only this helper; the calling test goes on,
        // already marked as failed.
        ASSERT_TRUE(answered && *answered && **answered == path);
    }

    // Takes any body, so a test can send JSON as well as raw bytes. The path always travels as
    // base64 in the header.
    std::expected<void, std::string> save_body(const std::string& path, const commands::CallArguments& body)
    {
        std::vector<commands::RequestHeader> headers{{"x-export-path", base64(path)}};
        return save_export_file(state.scope, commands::Request(body, headers));
    }
    std::expected<void, std::string> save(const std::string& path, std::string_view bytes)
    {
        // Copies by the view's length, so NUL bytes inside the content survive.
        return save_body(path, commands::CallArguments(commands::RawBody{{bytes.begin(), bytes.end()}}));
    }

    // Looks only at entries directly in `tmp`. An empty result says nothing about staging files in
    // subfolders such as "sub".
    std::vector<std::string> staging_files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp))
            if (entry.path().filename().string().starts_with(".corvane-export-")) names.push_back(entry.path().filename());
        return names;
    }

    fs::path tmp;
    FakeSavePanel panel;
    // Shared with `state`, so the test can still read what was recorded. It must stay declared
    // above `state`, since members are initialized in declaration order.
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    ExportSaveState state{opener};
};

// One pick serves both saves: the first creates the file, the second replaces it, so admission is
// not used up by a save.
TEST_F(ExportSave, WritesThePickedPathAndReplacesKeepingItsMode)
{
    const auto target = (tmp / "report.pdf").string();
    pick(target);
    ASSERT_TRUE(save(target, "first"));
    EXPECT_EQ(read_file(target), "first");

    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // The explicit length 12 (6 + 1 + 5) keeps the NUL and what follows it; without it the string
    // would end at "second".
    ASSERT_TRUE(save(target, std::string("second\0bytes", 12)));
    EXPECT_EQ(read_file(target), std::string("second\0bytes", 12));
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may appear on
    // the replaced file.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(staging_files().empty());
}

TEST_F(ExportSave, CancelledPanelAdmitsNothing)
{
    panel.next = std::optional<std::string>();
    std::optional<platform::SavePanelAnswer> answered;
    choose_export_destination(panel, state.scope, {"a.pdf", {}}, [&](platform::SavePanelAnswer a) { answered = a; });
    ASSERT_TRUE(answered && *answered);
    EXPECT_FALSE(**answered);
    // The suggested name "a.pdf" is not an admission by itself: without a picked path the save is
    // refused like any other.
    EXPECT_EQ(save((tmp / "a.pdf").string(), "x").error(), "Permission denied: choose the export location in the save dialog.");
}

// Each case must fail with its exact text, which also pins the order of the checks, and the files
// lying around must come out untouched.
TEST_F(ExportSave, RefusesEveryPathThePanelDidNotHandOut)
{
    fs::create_directory(tmp / "sub");
    fs::create_directory(tmp / "folder.pdf");
    write_file(tmp / "victim.txt", "keep me");
    fs::create_symlink(tmp / "victim.txt", tmp / "link.pdf");
    write_file(tmp / "locked.pdf", "locked");
    // Mode 0444. Replacing a file by rename needs write permission on the folder only, so without
    // a check of the file's own mode this save would go through.
    fs::permissions(tmp / "locked.pdf", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The user did pick these, so only the check of what lies there refuses them.
    pick((tmp / "folder.pdf").string());
    pick((tmp / "link.pdf").string());
    pick((tmp / "locked.pdf").string());
    // Admits one name in "sub", so that "sub/other.pdf" below shows that a pick covers the file
    // and not its whole folder.
    pick((tmp / "sub" / "picked.pdf").string());

    const std::string not_picked = "Permission denied: choose the export location in the save dialog.";
    const std::string not_regular = "Choose a regular file, not a symbolic link or directory.";
    const std::string no_dots = "Export path must be absolute and cannot contain '..'.";
    struct Case {
        std::string path;
        std::string error;
    };
    // The order shows in the texts. "missing/a.pdf" was never picked, yet its error is about the
    // folder, so the folder is looked up before the pick is checked. "sub/../sub/picked.pdf" names
    // a picked file and is still refused for its dots.
    const Case cases[] = {
        {(tmp / "other.pdf").string(), not_picked},                       // never picked
        {(tmp / "sub" / "other.pdf").string(), not_picked},               // picked folder, other name
        {(tmp / "sub" / ".." / "sub" / "picked.pdf").string(), no_dots}, // resolves to a picked path
        {(tmp / "sub" / ".." / "victim.txt").string(), no_dots},
        {"relative.pdf", no_dots},
        {"", no_dots},
        {"/", "Export path has no file name."},
        {(tmp / "sub/").string(), "Export path has no file name."},
        {(tmp / "missing" / "a.pdf").string(), "Could not access the export folder: No such file or directory (os error 2)"},
        {(tmp / "folder.pdf").string(), not_regular},
        {(tmp / "link.pdf").string(), not_regular},
        {(tmp / "locked.pdf").string(), "Permission denied: the export destination is read-only."},
    };
    for (const auto& c : cases) {
        auto result = save(c.path, "new bytes");
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error(), c.error) << c.path;
    }
    // The link was neither followed, which would have changed victim.txt, nor replaced by a
    // regular file, which the `is_symlink` check below would show.
    EXPECT_EQ(read_file(tmp / "victim.txt"), "keep me");
    EXPECT_EQ(read_file(tmp / "locked.pdf"), "locked");
    EXPECT_TRUE(fs::is_symlink(tmp / "link.pdf"));
    EXPECT_TRUE(fs::is_directory(tmp / "folder.pdf"));
    EXPECT_FALSE(fs::exists(tmp / "other.pdf"));
    EXPECT_TRUE(staging_files().empty());
}

// A pick is bound to what the path led to at that moment, not to its text. Once "via" points at
// "elsewhere", the same text is a path nobody picked.
TEST_F(ExportSave, AFolderReachedThroughALinkCountsOnlyAsPicked)
{
    fs::create_directory(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "via");
    pick((tmp / "via" / "a.pdf").string());
    ASSERT_TRUE(save((tmp / "via" / "a.pdf").string(), "through the link"));
    EXPECT_EQ(read_file(tmp / "real" / "a.pdf"), "through the link");

    // The link now leads elsewhere: the picked path no longer resolves to what was picked.
    fs::create_directory(tmp / "elsewhere");
    // Removes the link itself, not the folder it leads to.
    fs::remove(tmp / "via");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "via");
    EXPECT_EQ(save((tmp / "via" / "a.pdf").string(), "redirected").error(),
              "Permission denied: choose the export location in the save dialog.");
    EXPECT_FALSE(fs::exists(tmp / "elsewhere" / "a.pdf"));
}

TEST_F(ExportSave, ReadsTheHeaderAndBodyStrictly)
{
    const auto target = (tmp / "bytes.bin").string();
    pick(target);
    struct Case {
        std::vector<commands::RequestHeader> headers;
        commands::CallArguments body;
        std::string error; // empty: saved
        std::string written;
    };
    const std::string header = base64(target);
    // The first four rows break the header, the rest vary the body. Base64 length is a multiple of
    // four, so dropping one character spoils it for any `tmp`. In a JSON body each element must be
    // an integer from 0 to 255: 1.0 is refused although its value would fit, and an empty array is
    // a valid empty file.
    const Case cases[] = {
        {{}, commands::RawBody{}, "Missing export path.", ""},
        {{{"x-export-path", header + "\xc3\xa9"}}, commands::RawBody{}, "Missing export path.", ""},
        {{{"x-export-path", header.substr(0, header.size() - 1)}}, commands::RawBody{}, "Invalid export path encoding.", ""},
        {{{"x-export-path", base64("/tmp/\xff.pdf")}}, commands::RawBody{}, "Export path is not UTF-8.", ""},
        {{{"x-export-path", header}}, Json::array({256}), "Invalid byte in export payload.", ""},
        {{{"x-export-path", header}}, Json::array({-1}), "Invalid byte in export payload.", ""},
        {{{"x-export-path", header}}, Json::array({1.0}), "Invalid byte in export payload.", ""},
        {{{"x-export-path", header}}, Json::array({"a"}), "Invalid byte in export payload.", ""},
        {{{"x-export-path", header}}, Json::object(), "Export bytes must be a binary payload.", ""},
        {{{"x-export-path", header}}, Json("text"), "Export bytes must be a binary payload.", ""},
        {{{"x-export-path", header}}, Json::array({0, 255}), "", std::string("\0\xff", 2)},
        {{{"x-export-path", header}}, Json::array(), "", ""},
        {{{"x-export-path", header}}, commands::RawBody{{'o', 'k'}}, "", "ok"},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so a refusal shows as "before" left in place, and a save of
        // zero bytes shows as a file that became empty.
        write_file(target, "before");
        auto result = save_export_file(state.scope, commands::Request(c.body, c.headers));
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(read_file(target), c.written);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            EXPECT_EQ(read_file(target), "before");
        }
    }
}

TEST_F(ExportSave, GivesUpAfterThirtyTwoTakenStagingNames)
{
    const auto target = tmp / "a.pdf";
    write_file(target, "old");
    // Takes numbers 0 to 31 under this process's own pid, the names that a counter starting at 0
    // leads to.
    for (int n = 0; n < 32; ++n) write_file(tmp / export_staging_name(::getpid(), n), "taken");
    // A counter owned by the test makes the tried names predictable, whatever was saved earlier in
    // this process.
    std::atomic<std::uint64_t> counter{0};
    auto result = write_export_file(target, std::span<const std::uint8_t>(), counter);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Could not create an export staging file.");
    EXPECT_EQ(read_file(target), "old");
    // One step per attempt: the 32nd taken name ends the search and no 33rd is tried.
    EXPECT_EQ(counter.load(), 32u);
}

TEST_F(ExportSave, SweepsOnlyTheStagingFilesOfDeadProcesses)
{
    pid_t dead = fork();
    // `_exit` skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    // The child has to be reaped. Until then it is a zombie whose pid still counts as existing,
    // and its staging file would look like that of a live process.
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const auto left_over = export_staging_name(dead, 7);
    const auto ours = export_staging_name(::getpid(), 999999);
    // The parent is a live process other than this one, so sparing only our own pid would not be
    // enough to pass.
    const auto live = export_staging_name(::getppid(), 3);
    for (const auto& name : {left_over, ours, live}) write_file(tmp / name, "partial");
    fs::create_directory(tmp / export_staging_name(dead, 8)); // not a file: left alone

    const auto target = (tmp / "a.pdf").string();
    pick(target);
    ASSERT_TRUE(save(target, "saved"));
    EXPECT_FALSE(fs::exists(tmp / left_over));
    EXPECT_TRUE(fs::exists(tmp / ours));
    EXPECT_TRUE(fs::exists(tmp / live));
    EXPECT_TRUE(fs::is_directory(tmp / export_staging_name(dead, 8)));
}

// A save killed at any moment leaves the old file or the whole new one.
TEST_F(ExportSave, AKilledSaveLeavesTheOldOrTheNewFileWhole)
{
    const auto target = tmp / "big.pdf";
    const std::string old_content(1 << 20, 'o');
    std::string new_content(4 << 20, 'n');
    // Marks the start of every 4096-byte block with a letter that cycles through the alphabet ('a'
    // at 0, 'b' at 4096, 'a' again after 26 blocks), so blocks lost or out of place would show in
    // the comparison.
    for (std::size_t i = 0; i < new_content.size(); i += 4096) new_content[i] = char('a' + (i / 4096) % 26);
    write_file(target, old_content);
    int saw_old = 0;
    int saw_new = 0;
    // CORVANE_EXPORT_KILLS sets another number of kills (the reliability figure is taken with more).
    const char* wanted = std::getenv("CORVANE_EXPORT_KILLS");
    // `atoi` gives 0 for text that is not a number, which falls back to 24 like an unset variable.
    const int rounds = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 24;
    for (int round = 0; round < rounds; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child ends by itself only when a write fails, and then through `_exit(1)`, which
            // the parent tells apart from the kill by `WIFSIGNALED`.
            for (;;) {
                auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(new_content.data()), new_content.size());
                if (!write_export_file(target, bytes)) _exit(1);
                // Back to the old content, so that every kill may land in either state.
                auto old_bytes = std::span(reinterpret_cast<const std::uint8_t*>(old_content.data()), old_content.size());
                if (!write_export_file(target, old_bytes)) _exit(1);
            }
        }
        // The delay grows from 0.5 ms in round 0 to 35 ms in round 23, so the kills land at
        // different points of the writes.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + round * 1500));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        // Waiting until the child is gone keeps the file from changing while it is read below.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed on its own";
        const std::string now = read_file(target);
        ASSERT_TRUE(now == old_content || now == new_content) << "round " << round << ": " << now.size() << " bytes";
        (now == old_content ? saw_old : saw_new)++;
    }
    // Which content a kill leaves depends on timing, so neither count has to be above zero by
    // itself.
    EXPECT_GT(saw_old + saw_new, 0);
    // What the killed children left is gone after the next save in the folder.
    const auto replacement = (tmp / "big.pdf").string();
    pick(replacement);
    // The children were reaped above, so their pids are dead and this save may sweep their files,
    // as the sweep test describes.
    ASSERT_TRUE(save(replacement, "after"));
    EXPECT_TRUE(staging_files().empty());
    EXPECT_EQ(read_file(target), "after");
}

TEST_F(ExportSave, OpensOnlyAPdfThisProcessSaved)
{
    // The upper-case extension shows that the PDF check ignores case.
    const auto saved = (tmp / "Report.PDF").string();
    pick(saved);
    ASSERT_TRUE(save(saved, "%PDF-1.7"));
    write_file(tmp / "other.pdf", "%PDF-1.7");
    // Leads to a file this process did save, yet the link's own path was not saved and is refused.
    fs::create_symlink(saved, tmp / "link.pdf");
    struct Case {
        std::string path;
        std::string error;
    };
    // "a.pdf.txt" does not exist but is refused for its ending, so the name is checked before the
    // disk. "gone.pdf" was never saved but is reported as not found, so existence is checked
    // before the saved list.
    const Case cases[] = {
        {"relative.pdf", "Export path is not absolute."},
        {"", "Export path is not absolute."},
        {(tmp / "a.pdf.txt").string(), "Only PDF exports can be opened."},
        {(tmp / "a").string(), "Only PDF exports can be opened."},
        {(tmp / "gone.pdf").string(), "The exported file was not found."},
        {(tmp / "other.pdf").string(), "Only a PDF that Corvane saved can be opened from here."},
        {(tmp / "link.pdf").string(), "Only a PDF that Corvane saved can be opened from here."},
    };
    for (const auto& c : cases) {
        auto result = open_saved_pdf(state, c.path);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error(), c.error) << c.path;
    }
    EXPECT_TRUE(opener->opened.empty());
    ASSERT_TRUE(open_saved_pdf(state, saved));
    EXPECT_EQ(opener->opened, std::vector<std::string>{saved});
}

TEST_F(ExportSave, ShowsOnlyTheFolderOfAFileThisProcessSaved)
{
    fs::create_directory(tmp / "figures");
    const auto saved = (tmp / "figures" / "Graph.png").string();
    pick(saved);
    ASSERT_TRUE(save(saved, "\x89PNG"));
    write_file(tmp / "other.png", "\x89PNG");
    struct Case {
        std::string path;
        std::string error;
    };
    // The last row names the folder above the saved file's folder: having saved something deeper
    // down does not open it.
    const Case cases[] = {
        {"figures/Graph.png", "Export path is not absolute."},
        {"", "Export path is not absolute."},
        {(tmp / "other.png").string(), "Only the folder of a file that Corvane saved can be opened from here."},
        {tmp.string(), "Only the folder of a file that Corvane saved can be opened from here."},
    };
    for (const auto& c : cases) {
        auto result = open_export_folder(state, c.path);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error(), c.error) << c.path;
    }
    EXPECT_TRUE(opener->opened.empty());
    ASSERT_TRUE(open_export_folder(state, saved));
    // The opener receives the parent folder, not the saved file's path.
    EXPECT_EQ(opener->opened, std::vector<std::string>{(tmp / "figures").string()});

    // No file manager: the desktop's reason; a folder gone since: said so, nothing opened.
    struct RefusingOpener final : platform::DesktopOpener {
        std::expected<void, std::string> open_file(const std::string&) override
        {
            return std::unexpected(std::string("No application is registered as handling this file"));
        }
    };
    ExportSaveState refusing{std::make_shared<RefusingOpener>()};
    // This state has saved nothing itself. Without the mark the call would stop at the saved check
    // and never reach the opener that refuses.
    refusing.scope.mark_saved(saved);
    EXPECT_EQ(open_export_folder(refusing, saved).error(), "Could not open the folder: No application is registered as handling this file");
    // The record that the file was saved outlives the folder, so the refusal comes from looking at
    // the disk. The opener's count stays at the one earlier success.
    fs::remove_all(tmp / "figures");
    EXPECT_EQ(open_export_folder(state, saved).error(), "The export folder was not found.");
    EXPECT_EQ(opener->opened.size(), 1u);
}

TEST(ExportBase64, DecodesOnlyCanonicalStandardBase64)
{
    EXPECT_EQ(decode_base64_strict("L2EvYi5wZGY="), "/a/b.pdf");
    EXPECT_EQ(decode_base64_strict(""), "");
    // In order: padding left out, nonzero spare bits, padding in the middle, the two URL-alphabet
    // characters, padding first, a lone character, and a space. For the spare bits, "Y" is 011000
    // and "Z" is 011001; two bytes leave the last two bits unused, so only "Y" is canonical.
    for (const char* bad : {"L2EvYi5wZGY", "L2EvYi5wZGZ=", "L2E=YQ==", "L2-v", "L2_v", "=AAA", "A===", "L2Ev YQ=="})
        EXPECT_FALSE(decode_base64_strict(bad)) << bad;
}

} // namespace
} // namespace corvane::exports
