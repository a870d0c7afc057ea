// No passphrase reaches a log file or standard error: a backup, a snapshot
// export, a restore preview, an unlock with a wrong and then the right
// passphrase, a confirmation, and refused calls, all through the real
// dispatcher with the application log running and standard error captured.
// Both texts are searched for in every form a careless line could give them:
// as typed, as JSON escapes, and as hexadecimal bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log_setup.h"
#include "db/open_connection.h"
#include "db/restore_preview.h"
#include "db/snapshot_files.h"
#include "db/tests/open_state_support.h"
#include "exports/export_save.h"
#include "exports/raw_data.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using commands::Json;

const std::string kRight = "Ünïcødé \"quoted\" pass'phrase — 例え";
const std::string kWrong = "Wrøng «guess» it's not — ключ";

std::string hex_of(const std::string& text, bool upper)
{
    std::string out;
    for (unsigned char c : text) out += upper ? fmt::format("{:02X}", c) : fmt::format("{:02x}", c);
    return out;
}

// Every form in which a passphrase could show up in a text file.
std::vector<std::string> forms_of(const std::string& secret)
{
    std::vector<std::string> forms{secret, Json(secret).dump(), Json(secret).dump(-1, ' ', true), hex_of(secret, false),
                                   hex_of(secret, true)};
    // The longest plain ASCII run (a partial line would still give it away).
    std::string run, longest;
    for (char c : secret) {
        if (static_cast<unsigned char>(c) < 0x80 && c != ' ') run += c;
        else run.clear();
        if (run.size() > longest.size()) longest = run;
    }
    forms.push_back(longest);
    return forms;
}

// Points file descriptor 2 at a file for the life of the object.
class StderrCapture {
public:
    explicit StderrCapture(const fs::path& file) : file_(file)
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    void restore()
    {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }

private:
    fs::path file_;
    int saved_ = -1;
};

class PassphraseLeaks : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto state = testing::open_test_state(home_.data(), keys_);
        ASSERT_TRUE(state);
        state_ = std::shared_ptr<DbState>(std::move(state));
        testing::run_on_live(*state_, "INSERT INTO students (id, name) VALUES ('s1', 'Ann');");
        harness_.states.manage(state_);
        saving_ = std::make_shared<exports::ExportSaveState>(nullptr);
        harness_.states.manage(saving_);
        harness_.states.manage(opened_);
        fs::create_directories(out_);
    }
    void TearDown() override { clear_pending_restore(); }

    commands::CallOutcome call(const std::string& name, Json args) { return harness_.call(name, std::move(args)); }

    testing::TempHome home_;
    platform::testing::MemoryKeychainStore keys_;
    std::shared_ptr<DbState> state_;
    std::shared_ptr<exports::ExportSaveState> saving_;
    std::shared_ptr<exports::OpenedFiles> opened_ = std::make_shared<exports::OpenedFiles>();
    testing::CommandHarness harness_;
    fs::path out_ = home_.root() / "Backups";
    fs::path logs_ = home_.root() / "logs";
};

TEST_F(PassphraseLeaks, NoPassphraseReachesTheLogOrStandardError)
{
    ASSERT_TRUE(log::start(log::product_config(logs_, "Corvane")));
    const fs::path err_file = home_.root() / "stderr.txt";
    {
        StderrCapture capture(err_file);
        const fs::path backup = out_ / "backup.db";
        const fs::path exported = out_ / "exported.db";
        saving_->scope.admit(backup.string());
        saving_->scope.admit(exported.string());
        exports::admit_opened_paths(*opened_, Json::array({backup.string(), exported.string()}));

        // Backups, with the passphrase accepted and refused.
        EXPECT_TRUE(call("backup_database", {{"path", backup.string()}, {"passphrase", kRight}}).ok);
        EXPECT_FALSE(call("backup_database", {{"path", (out_ / "not-offered.db").string()}, {"passphrase", kRight}}).ok);
        EXPECT_FALSE(call("backup_database", {{"path", "/usr/../x.db"}, {"passphrase", kWrong}}).ok);
        EXPECT_FALSE(call("backup_database", {{"path", backup.string()}, {"passphrase", 42}}).ok); // ill-typed

        // A snapshot exported under the passphrase.
        EXPECT_TRUE(call("create_snapshot_now", Json::object()).ok);
        std::string manual;
        for (const auto& entry : fs::directory_iterator(home_.data() / "snapshots"))
            if (auto parsed = parse_snapshot_file_name(entry.path().filename().string());
                parsed && parsed->kind.type == SnapshotKind::Type::Manual)
                manual = entry.path().filename();
        ASSERT_FALSE(manual.empty());
        EXPECT_TRUE(call("export_snapshot", {{"fileName", manual}, {"destPath", exported.string()}, {"passphrase", kRight}}).ok);
        EXPECT_FALSE(call("export_snapshot", {{"fileName", "notes.db"}, {"destPath", exported.string()}, {"passphrase", kWrong}}).ok);

        // Preview, a wrong unlock, a malformed one, the right one, then install.
        auto preview = call("restore_database", {{"path", backup.string()}});
        ASSERT_FALSE(preview.ok);
        ASSERT_EQ(preview.value["kind"], "passphraseRequired") << preview.value.dump();
        const std::string token = preview.value["token"];
        auto wrong = call("unlock_pending_restore", {{"token", token}, {"passphrase", kWrong}});
        EXPECT_EQ(wrong.value["kind"], "cannotOpen") << wrong.value.dump();
        EXPECT_FALSE(call("unlock_pending_restore", {{"passphrase", kWrong}}).ok); // no token
        EXPECT_FALSE(call("unlock_pending_restore", {{"token", "0"}, {"passphrase", kRight}}).ok);
        auto right = call("unlock_pending_restore", {{"token", token}, {"passphrase", kRight}});
        ASSERT_TRUE(right.ok) << right.value.dump();
        auto confirmed = call("confirm_restore", {{"token", token}});
        EXPECT_TRUE(confirmed.ok) << confirmed.value.dump();
        // And once more on the exported snapshot, cancelled this time.
        auto again = call("restore_database", {{"path", exported.string()}});
        ASSERT_EQ(again.value["kind"], "passphraseRequired");
        EXPECT_TRUE(call("unlock_pending_restore", {{"token", again.value["token"]}, {"passphrase", kRight}}).ok);
        EXPECT_TRUE(call("cancel_restore", {{"token", again.value["token"]}}).ok);
    }
    log::stop();

    // The test reached the log (the wrong unlock writes a warning), so an
    // empty file cannot pass for a clean one.
    std::string logged;
    for (const auto& entry : fs::directory_iterator(logs_)) logged += testing::read_file(entry.path());
    ASSERT_NE(logged.find("the passphrase did not open the file"), std::string::npos) << logged;
    const std::string err = testing::read_file(err_file);

    for (const std::string& secret : {kRight, kWrong}) {
        for (const std::string& form : forms_of(secret)) {
            EXPECT_EQ(logged.find(form), std::string::npos) << "the log holds " << form << ":\n" << logged;
            EXPECT_EQ(err.find(form), std::string::npos) << "standard error holds " << form << ":\n" << err;
        }
    }
}

} // namespace
} // namespace corvane::db
