// The records file on a real file system: written only where the save panel
// pointed, privately, never half; read only from what the open panel handed
// out, only as a regular UTF-8 file within the cap.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/tests/fresh_home.h"
#include "db/backup_commands.h"
#include "db/tests/open_state_support.h"
#include "exports/raw_data.h"
#include <openssl/evp.h>
#include "platform/app_data_dir.h"

namespace corvane::exports {
namespace {

namespace fs = std::filesystem;
using commands::Json;

constexpr const char* kBundle = "com.corvane.app";
// Compared with exact equality below, so a change to this wording in the export code has to be
// made here as well.
constexpr const char* kInsideDataFolder =
    "That folder is where Corvane keeps its own records and backups. Choose a different folder.";

using db::testing::read_file;
using db::testing::write_file;

// The failure's text, or `otherwise` when there was none.
template <class T>
std::string failure_of(const std::expected<T, std::string>& outcome, std::string otherwise = "")
{
    // Giving a non-empty `otherwise` keeps success apart from an error whose text is empty; with
    // the default, both come back as "".
    return outcome ? otherwise : outcome.error();
}

// stat follows symbolic links, so this is the mode of the target. The mask 07777 drops the file
// type and keeps the setuid, setgid and sticky bits, so a comparison with 0600 also fails if one
// of those is set. When stat fails the expectation is recorded and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Hidden names are listed too, so a leftover staging file shows up whatever it is called. The
// iterator's order is unspecified, hence the sort before comparing with a literal list.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a child process that may write at most 4 KiB per file, so
// that a larger write fails in the middle, as a full disk would make it
// fail; whether the child answered true.
bool holds_when_files_stop_at_4k(const std::function<bool()>& body)
{
    // The child works on a copy of this process's memory, so paths admitted before the fork are
    // allowed in it, while nothing it changes in memory comes back. Its exit status is the one
    // answer: gtest expectations made inside `body` would be lost, so `body` has to fold its
    // checks into the returned bool.
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // The default action of SIGXFSZ ends the process. With the signal ignored, the write that
        // passes the limit fails with EFBIG instead, whose text is the "File too large" the tests
        // look for.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit, set in the child alone, so the parent can go on writing files of
        // any size.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    // A child ended by a signal counts as false, so a crash in `body` cannot pass for the expected
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives each test its own folders and empty scopes: nothing is allowed for saving or opening until
// the test admits it.
class RawData : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = home.root() / "Documents";
        fs::create_directories(out);
        // Resolves symbolic links in the path of the temporary folder, so paths built from `out`
        // are already in resolved form. canonical fails on a missing path, so the folder is
        // created first.
        out = fs::canonical(out);
        // Looked up with the same bundle name that the export calls receive, so the tests and the
        // code under test mean the same data folder.
        data = *platform::app_data_dir(kBundle);
        fs::create_directories(data);
    }

    // The panels of this process handed these paths out.
    PathChosen saved_through_panel()
    {
        // The scope is asked when the path is checked, not when this callable is made, so a later
        // admit still counts. It holds `this` and must not outlive the fixture.
        return [this](const std::string& path) { return save_panel.allows(path); };
    }
    PathChosen opened_through_panel()
    {
        return [this](const std::string& path) { return opened.scope.allows(path); };
    }

    testing::FreshHome home;
    fs::path out;
    fs::path data;
    ExportScope save_panel;
    OpenedFiles opened;
};

// Each row fails for one reason, and the folders are compared afterwards to show that no row left
// a file, a staging file or a changed database behind.
TEST_F(RawData, AnExportIsRefusedBeforeAnythingIsWritten)
{
    fs::create_directories(data / "snapshots");
    write_file(data / "corvane.db", "live database");
    fs::create_symlink(data / "corvane.db", out / "looks-harmless.json");
    // `chosen` says whether the path is admitted to the save scope before the call; `reply` is the
    // exact error text.
    struct Case {
        std::string path;
        bool chosen;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {(out / "records.json").string(), false, db::kDestinationNotChosenText},
        {(out / "sub" / ".." / "records.json").string(), true, "Path must not contain '..' components"},
        {(out / "missing" / "records.json").string(), true, "Destination directory does not exist"},
        {"/usr/records.json", true, "Cannot use path inside /usr"},
        {(data / "records.json").string(), true, kInsideDataFolder},
        {(data / "snapshots" / "records.json").string(), true, kInsideDataFolder},
        // A link in an ordinary folder whose target lies in the data folder.
        {(out / "looks-harmless.json").string(), true, kInsideDataFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Admitting the path takes the panel check out of the way, so the refusal has to come from
        // the check on the path itself. The first row stays unadmitted and tests the panel check.
        if (c.chosen) save_panel.admit(c.path);
        auto written = write_raw_data_export(c.path, "{}", kBundle, saved_through_panel());
        // An assert, because error() may not be read from a result that holds a value.
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.reply);
    }
    // The link itself is still there and no staging file sits beside it; the database is read
    // again below because a write through the link would have landed in it.
    EXPECT_EQ(names_in(out), std::vector<std::string>{"looks-harmless.json"});
    EXPECT_EQ(names_in(data), (std::vector<std::string>{"corvane.db", "snapshots"}));
    EXPECT_EQ(read_file(data / "corvane.db"), "live database");
    EXPECT_TRUE(fs::is_empty(data / "snapshots"));
}

TEST_F(RawData, AnExportIsPrivateAndReplacesThePreviousFileWhole)
{
    const fs::path target = out / "corvane-raw-data.json";
    // The old file is made readable by others, so the 0600 found afterwards shows that the export
    // does not take over the mode of the file it replaces.
    write_file(target, "previous export");
    ::chmod(target.c_str(), 0644);
    save_panel.admit(target.string());

    // Contains characters of two and three bytes in UTF-8, so a conversion on the way to the disk
    // would show in the byte comparison.
    const std::string payload = "{\n  \"app\": \"corvane\",\n  \"note\": \"Zoë’s records\"\n}";
    auto written = write_raw_data_export(target.string(), payload, kBundle, saved_through_panel());
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(target), payload);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(out), std::vector<std::string>{"corvane-raw-data.json"});

    // A new file is private too, whatever the umask lets through.
    const fs::path fresh = out / "fresh.json";
    save_panel.admit(fresh.string());
    // With a umask of 0 no permission bits are masked away, so 0600 has to come from the export
    // itself. The umask belongs to the whole process and is put back before the assert, which
    // could leave the test early.
    mode_t before = ::umask(0);
    auto again = write_raw_data_export(fresh.string(), payload, kBundle, saved_through_panel());
    ::umask(before);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST_F(RawData, AnExportThatFailsHalfWayLeavesThePreviousFileAndNoStagingFile)
{
    const fs::path target = out / "records.json";
    write_file(target, "the good export");
    save_panel.admit(target.string());

    // The payload is 1 << 20 = 1048576 bytes against a limit of 4096, so the write breaks off
    // after the file has been started.
    EXPECT_TRUE(holds_when_files_stop_at_4k([&] {
        auto written = write_raw_data_export(target.string(), std::string(1 << 20, 'x'), kBundle, saved_through_panel());
        return !written && written.error().starts_with("Failed to write raw data export: File too large");
    })) << "the failure was not reported as a write failure";
    // Checked in the parent, since the files are shared with the child. The child leaves through
    // _exit, so no cleanup at process exit helps: the failing call has to remove its staging file
    // itself.
    EXPECT_EQ(read_file(target), "the good export");
    EXPECT_EQ(names_in(out), std::vector<std::string>{"records.json"});
}

TEST_F(RawData, StagingFilesThatACrashLeftAreSweptBeforeTheNextExport)
{
    // A process that has ended: its staging file is left over.
    pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    // Reaping matters: until it is waited for, an ended child still holds its process id and could
    // look alive to the sweep.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const fs::path left = out / export_staging_name(gone, 7);
    write_file(left, "{\"half\":");
    // One of a process that still runs stays.
    const fs::path live = out / export_staging_name(::getppid(), 3);
    // The parent's id belongs to a running process other than this one, so the sweep has to tell
    // live from ended and not merely own from foreign.
    write_file(live, "{");

    const fs::path target = out / "records.json";
    save_panel.admit(target.string());
    ASSERT_TRUE(write_raw_data_export(target.string(), "{}", kBundle, saved_through_panel()));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(live));
}

TEST(RawDataImportSize, EmptyAndOverTheCapAreRefused)
{
    struct Case {
        std::uint64_t size;
        const char* reply; // null: passes
    };
    // Both sides of each limit: 2147483648 is 2 * 1024 * 1024 * 1024 and still passes, one byte
    // more is refused.
    const Case cases[] = {
        {0, "Raw data import file is empty."},
        {1, nullptr},
        {2147483648ULL, nullptr},
        {2147483649ULL, "Raw data import file is too large (> 2 GB)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto checked = check_raw_data_import_size(c.size);
        if (c.reply == nullptr) EXPECT_TRUE(checked);
        else EXPECT_EQ(failure_of(checked), c.reply);
    }
}

TEST_F(RawData, AnImportReadsOnlyAFileTheOpenPanelHandedOut)
{
    const fs::path source = out / "records.json";
    const std::string text = "{\"app\":\"corvane\",\"name\":\"Zoë\"}";
    write_file(source, text);

    // The file exists and is valid, so the missing admission is the one thing that can refuse it.
    auto refused = read_raw_data_import(source.string(), opened_through_panel());
    EXPECT_EQ(failure_of(refused), kImportNotChosenText);

    // A selection of several files arrives as a JSON array; the second name does not exist on
    // disk, and admitting it does not disturb the first.
    admit_opened_paths(opened, Json::array({source.string(), (out / "other.json").string()}));
    auto read = read_raw_data_import(source.string(), opened_through_panel());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, text);
}

TEST_F(RawData, AnImportRefusesWhatIsNotAReadableRecordsFile)
{
    const fs::path empty = out / "empty.json";
    write_file(empty, "");
    // 0xEB is ë in Latin-1. In UTF-8 it opens a three-byte sequence, and the quote after it is no
    // continuation byte, so the text is invalid.
    const fs::path latin1 = out / "latin1.json";
    write_file(latin1, "{\"name\":\"Zo\xeb\"}");
    const fs::path huge = out / "huge.json";
    { std::ofstream(huge).put(' '); }
    // One byte over the cap.
    fs::resize_file(huge, 2147483649ULL); // sparse: nothing is read
    const fs::path pipe = out / "pipe.json";
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so an
    // import that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path folder = out / "folder.json";
    fs::create_directories(folder);

    struct Case {
        fs::path path;
        std::string reply;
    };
    // The last row names a folder "a" that does not exist, yet expects the '..' reply: the path's
    // text is judged before the file system is asked, which would otherwise answer with "No such
    // file or directory".
    const std::vector<Case> cases = {
        {empty, "Raw data import file is empty."},
        {latin1, "Failed to read raw data import: stream did not contain valid UTF-8"},
        {huge, "Raw data import file is too large (> 2 GB)."},
        {pipe, "Cannot read file: not a regular file"},
        {folder, "Cannot read file: not a regular file"},
        {out / "gone.json", "Cannot read file: No such file or directory (os error 2)"},
        {out / "a" / ".." / "empty.json", "Path must not contain '..' components"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each path is admitted first, so the reply comes from the checks on the path and file,
        // not from the panel check.
        opened.scope.admit(c.path.string());
        auto read = read_raw_data_import(c.path.string(), opened_through_panel());
        // A file that was read by mistake shows up as "(read)" in the failure message.
        EXPECT_EQ(failure_of(read, "(read)"), c.reply);
    }
}

TEST_F(RawData, AnImportNeverReadsPastTheCap)
{
    const fs::path source = out / "records.json";
    write_file(source, "0123456789");
    opened.scope.admit(source.string());
    // The third argument replaces the default cap. Ten bytes pass a cap of 10 and are refused by a
    // cap of 9; the error still says 2 GB, because its text is fixed and does not follow the
    // argument.
    EXPECT_EQ(read_raw_data_import(source.string(), opened_through_panel(), 10).value_or(""), "0123456789");
    EXPECT_EQ(failure_of(read_raw_data_import(source.string(), opened_through_panel(), 9)),
              "Raw data import file is too large (> 2 GB).");
}

TEST_F(RawData, TheCommandsAnswerThroughTheDispatcher)
{
    db::testing::CommandHarness harness;
    // The test keeps its own pointers to the managed states, so what it admits later is seen by
    // the commands.
    auto saving = std::make_shared<ExportSaveState>(nullptr);
    auto opened_files = std::make_shared<OpenedFiles>();
    harness.states.manage(saving);
    harness.states.manage(opened_files);
    const fs::path target = out / "corvane-raw-data-20260101-120000.json";
    const std::string payload = "{\n  \"app\": \"corvane\"\n}";

    auto refused = harness.call("write_raw_data_export", Json{{"path", target.string()}, {"payload", payload}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, Json(db::kDestinationNotChosenText));

    saving->scope.admit(target.string());
    auto written = harness.call("write_raw_data_export", Json{{"path", target.string()}, {"payload", payload}});
    EXPECT_TRUE(written.ok) << written.value.dump();
    // A successful export answers with JSON null.
    EXPECT_EQ(written.value, Json(nullptr));

    // The path is already admitted for saving, which does not make it readable: the two scopes are
    // separate.
    auto not_opened = harness.call("read_raw_data_import", Json{{"path", target.string()}});
    EXPECT_EQ(not_opened.value, Json(kImportNotChosenText));
    // A single selection may be a plain JSON string instead of an array.
    admit_opened_paths(*opened_files, Json(target.string()));
    auto read = harness.call("read_raw_data_import", Json{{"path", target.string()}});
    EXPECT_TRUE(read.ok) << read.value.dump();
    EXPECT_EQ(read.value, Json(payload));
}

// The destination header as the page writes it: base64 of the path's UTF-8.
std::string path_header(std::string_view path)
{
    // Four characters for each started group of three bytes: a path of 5 bytes gives 4 * (7 / 3) =
    // 8.
    std::string out(4 * ((path.size() + 2) / 3), '\0');
    // EVP_EncodeBlock also writes a terminating zero after the encoded text. It falls on the
    // string's own terminator, so no extra byte is needed.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(path.data()),
                    static_cast<int>(path.size()));
    return out;
}

commands::RawBody raw_body(std::string_view text) { return commands::RawBody{{text.begin(), text.end()}}; }

TEST_F(RawData, TheFileSentAsItsOwnBytesIsWrittenByteForByte)
{
    db::testing::CommandHarness harness;
    auto saving = std::make_shared<ExportSaveState>(nullptr);
    harness.states.manage(saving);
    const fs::path target = out / "Zoë's records.json";
    const fs::path elsewhere = out / "not-chosen.json";
    saving->scope.admit(target.string());
    // Quotes, backslashes, line breaks and characters outside ASCII travel as they are.
    const std::string file = "{\n  \"name\": \"Zoë \\\"Z\\\" 名前 😀\",\n  \"notes\": \"a\\nb\\\\c\"\n}";
    const std::string header = path_header(target.string());

    // `body` holds either raw bytes, with the destination in a header, or the JSON arguments that
    // carry path and payload together.
    struct Case {
        const char* what;
        commands::CallArguments body;
        std::vector<commands::RequestHeader> headers;
        std::string failure; // empty: written
    };
    // Dropping the first character leaves a length that is not a multiple of four, which padded
    // base64 cannot have. The byte 0xFF never occurs in UTF-8, so that row decodes from base64 and
    // fails at the next check.
    const Case cases[] = {
        {"bytes to the chosen file", raw_body(file), {{"x-export-path", header}}, ""},
        {"bytes without a destination", raw_body(file), {}, "Missing export path."},
        {"a destination that is not base64", raw_body(file), {{"x-export-path", header.substr(1)}}, "Invalid export path encoding."},
        {"a destination that is not UTF-8", raw_body(file), {{"x-export-path", path_header(out.string() + "/\xff.json")}}, "Export path is not UTF-8."},
        {"bytes to a file the panel did not hand out", raw_body(file), {{"x-export-path", path_header(elsewhere.string())}},
         db::kDestinationNotChosenText},
        {"JSON arguments without the file", Json{{"path", target.string()}}, {},
         "invalid args `payload` for command `write_raw_data_export`: command write_raw_data_export missing required key payload"},
        {"JSON arguments without the path", Json{{"payload", file}}, {},
         "invalid args `path` for command `write_raw_data_export`: command write_raw_data_export missing required key path"},
        {"JSON arguments as before", Json{{"path", target.string()}, {"payload", file}}, {}, ""},
    };
    for (const auto& c : cases) {
        // Rows share one target, so a file written by an earlier row would hide a missing write or
        // look like a wrong one. Removing a file that is not there is no error.
        fs::remove(target);
        auto outcome = harness.call_with_body("write_raw_data_export", c.body, c.headers);
        if (c.failure.empty()) {
            EXPECT_TRUE(outcome.ok) << c.what << ": " << outcome.value.dump();
            EXPECT_EQ(read_file(target), file) << c.what;
        } else {
            EXPECT_FALSE(outcome.ok) << c.what;
            EXPECT_EQ(outcome.value, Json(c.failure)) << c.what;
            EXPECT_FALSE(fs::exists(target)) << c.what;
        }
    }
    EXPECT_FALSE(fs::exists(elsewhere));
}

} // namespace
} // namespace corvane::exports

namespace corvane::exports {
namespace {

// One call of a file sent in parts, as the page makes it.
struct PartCall {
    std::string bytes;
    std::vector<commands::RequestHeader> headers;
};

// Parts are numbered from 0. A last part carries a third header beside path and number, so one
// call can be first and last at once.
PartCall export_part(const fs::path& target, std::uint64_t index, std::string bytes, bool last = false)
{
    PartCall call{std::move(bytes), {{"x-export-path", path_header(target.string())}, {"x-export-part", std::to_string(index)}}};
    if (last) call.headers.push_back({"x-export-last", "1"});
    return call;
}

// Giving up sends the path and the abort header, with no part number and no bytes.
PartCall abort_parts(const fs::path& target)
{
    return PartCall{"", {{"x-export-path", path_header(target.string())}, {"x-export-abort", "1"}}};
}

PathChosen saved_through_panel_of(const ExportSaveState& saving)
{
    // Holds a reference, so `saving` has to outlive the returned callable.
    return [&saving](const std::string& path) { return saving.scope.allows(path); };
}

class RawDataInParts : public RawData {
protected:
    void SetUp() override
    {
        // Has to come first, because `out` is set there and `target` is built from it.
        RawData::SetUp();
        harness.states.manage(saving);
        // The sequence state lives in this object between calls; the tests keep a pointer to it to
        // ask whether a file is still in progress.
        harness.states.manage(parts);
        target = out / "corvane-raw-data-20260101-120000.json";
        saving->scope.admit(target.string());
    }

    commands::CallOutcome send(const PartCall& call)
    {
        return harness.call_with_body("write_raw_data_export", raw_body(call.bytes), call.headers);
    }

    db::testing::CommandHarness harness;
    std::shared_ptr<ExportSaveState> saving = std::make_shared<ExportSaveState>(nullptr);
    std::shared_ptr<RawDataExportParts> parts = std::make_shared<RawDataExportParts>();
    fs::path target;
};

TEST_F(RawDataInParts, TheFileLandsWholeAndPrivateOnlyWithItsLastPart)
{
    write_file(target, "the previous export");
    const std::vector<std::string> pieces = {"{\n  \"app\": \"corvane\",\n", "  \"name\": \"Zoë 名前 😀\",\n", "  \"data\": {}\n}"};
    // With three pieces, i runs 0, 1, 2 and the last flag is set at i = 2, where i + 1 equals the
    // size.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto outcome = send(export_part(target, i, pieces[i], i + 1 == pieces.size()));
        ASSERT_TRUE(outcome.ok) << i << ": " << outcome.value.dump();
        EXPECT_EQ(outcome.value, Json(nullptr));
        if (i + 1 < pieces.size()) {
            // Until the last part the destination holds what it held, and the parts sit in one staging file.
            EXPECT_EQ(read_file(target), "the previous export");
            // The previous export and the staging file: a second staging file for the second part
            // would make three.
            EXPECT_EQ(names_in(out).size(), 2u);
            EXPECT_TRUE(parts->in_progress());
        }
    }
    EXPECT_EQ(read_file(target), pieces[0] + pieces[1] + pieces[2]);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(out), std::vector<std::string>{target.filename().string()});
    EXPECT_FALSE(parts->in_progress());

    // A one-part file is a whole file too.
    ASSERT_TRUE(send(export_part(target, 0, "{}", true)).ok);
    // Number 0 with the last flag begins and finishes a file in one call, and replaces the one
    // that just landed.
    EXPECT_EQ(read_file(target), "{}");
}

TEST_F(RawDataInParts, ASequenceCutShortLeavesNoFileAndNoStagingFile)
{
    const fs::path other = out / "other.json";
    saving->scope.admit(other.string());
    // All calls but the last have to succeed; `failure` is compared with the answer to the last
    // one.
    struct Case {
        const char* what;
        std::vector<PartCall> calls;
        std::string failure; // of the last call; empty: it succeeds
    };
    const std::string missing = "Failed to write raw data export: a part of the file did not arrive in order. Export the records again.";
    // The order rule behind these rows: after part 0 the next has to be 1, for the same
    // destination. Sending 2, repeating 1, changing the path or beginning at 3 all end in the same
    // message.
    const std::vector<Case> cases = {
        {"no last part: the page gives up", {export_part(target, 0, "{\n"), export_part(target, 1, "  \"a\": 1"), abort_parts(target)}, ""},
        {"a part skipped", {export_part(target, 0, "{\n"), export_part(target, 2, "}", true)}, missing},
        {"a part sent twice", {export_part(target, 0, "{\n"), export_part(target, 1, "  \"a\""), export_part(target, 1, "  \"a\"", true)}, missing},
        {"a part for another destination", {export_part(target, 0, "{\n"), export_part(other, 1, "}", true)}, missing},
        {"a part with no sequence begun", {export_part(target, 3, "}", true)}, missing},
        {"a first part to a file the panel did not hand out",
         {PartCall{"{}", {{"x-export-path", path_header((out / "not-chosen.json").string())}, {"x-export-part", "0"}}}},
         db::kDestinationNotChosenText},
        {"a part that is not numbered", {PartCall{"{}", {{"x-export-path", path_header(target.string())}, {"x-export-part", "first"}}}},
         "Invalid export part."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs zero times for a row with a single call, which then goes straight to the checked
        // send below.
        for (std::size_t i = 0; i + 1 < c.calls.size(); ++i) ASSERT_TRUE(send(c.calls[i]).ok) << i;
        auto outcome = send(c.calls.back());
        if (c.failure.empty()) EXPECT_TRUE(outcome.ok) << outcome.value.dump();
        else EXPECT_EQ(outcome.value, Json(c.failure));
        // No file stood at the target beforehand, so an empty folder means that neither a result
        // nor a staging file remains.
        EXPECT_TRUE(fs::is_empty(out)) << names_in(out).size();
        EXPECT_FALSE(parts->in_progress());
        // What was sent is gone for good: a last part now finds nothing to finish.
        EXPECT_EQ(send(export_part(target, c.calls.size(), "}", true)).value, Json(missing));
        // The extra part sent above is numbered with the row's call count, which is at least 1.
        // Number 0 would begin a new file and succeed.
        EXPECT_TRUE(fs::is_empty(out));
    }
}

TEST_F(RawDataInParts, AnUnfinishedFileIsDroppedByANewOneAndByTheEndOfTheProcess)
{
    ASSERT_TRUE(send(export_part(target, 0, "{\"first\": ")).ok);
    ASSERT_EQ(names_in(out).size(), 1u);
    // The page began again: the first attempt's staging file goes.
    ASSERT_TRUE(send(export_part(target, 0, "{")).ok);
    // Numbering starts over with the new part 0, so 1 is the next one accepted, and the result
    // holds nothing of the first attempt.
    ASSERT_TRUE(send(export_part(target, 1, "}", true)).ok);
    EXPECT_EQ(read_file(target), "{}");
    EXPECT_EQ(names_in(out), std::vector<std::string>{target.filename().string()});

    fs::remove(target);
    {
        // The end of this block destroys the object with its file unfinished, which is how the end
        // of the process is tried without ending the test.
        RawDataExportParts ending;
        ASSERT_TRUE(ending.write(target.string(), {0, false, false}, "{\n", kBundle, saved_through_panel_of(*saving)));
        EXPECT_EQ(names_in(out).size(), 1u);
    }
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(RawDataInParts, APartThatFailsToWriteLeavesNoFileAndNoStagingFile)
{
    // The second part fails in the middle.
    EXPECT_TRUE(holds_when_files_stop_at_4k([&] {
        const PathChosen chosen = saved_through_panel_of(*saving);
        RawDataExportParts in_child;
        // The first 1000 bytes fit under the 4096 limit; the 1048576 that follow pass it, so the
        // failure strikes a staging file that already holds a good part.
        bool first = in_child.write(target.string(), {0, false, false}, std::string(1000, 'x'), kBundle, chosen).has_value();
        auto second = in_child.write(target.string(), {1, false, false}, std::string(1 << 20, 'x'), kBundle, chosen);
        // in_progress is asked while the object still exists, so the failing write itself has to
        // have ended the sequence, not the destructor.
        return first && !second && second.error().starts_with("Failed to write raw data export: File too large") &&
               !in_child.in_progress();
    })) << "the failing part was not reported as a write failure";
    // Looked at from the parent once the child has ended; the target was never there, so nothing
    // at all may remain.
    EXPECT_TRUE(fs::is_empty(out));
}

} // namespace
} // namespace corvane::exports
