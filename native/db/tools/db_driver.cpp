// corvane_db_driver: runs one snapshot, backup or restore operation of the
// real database code on a data folder, in a process of its own. The crash
// trials kill it at varied moments; the benchmarks time it as a whole process
// against cp of the same file.
//
//   corvane_db_driver init     DATA KEYFILE MEGABYTES [caseload]
//                                                        start-up open, then fill to about that size: one
//                                                        student's sessions of 4 KiB, or a caseload of 2,000
//                                                        students whose sessions carry 40 events each
//   corvane_db_driver open     DATA KEYFILE             the start-up open (with its sweeps), nothing else
//   corvane_db_driver snapshot DATA KEYFILE             a manual snapshot, verified
//   corvane_db_driver backup   DATA KEYFILE DEST PASSFILE
//   corvane_db_driver export   DATA KEYFILE SNAPSHOT DEST PASSFILE
//   corvane_db_driver prepare  DATA KEYFILE SOURCE [PASSFILE]   preview (and unlock), then build the candidate
//   corvane_db_driver restore  DATA KEYFILE SOURCE [PASSFILE]   preview (and unlock), then install it
//   corvane_db_driver restore-snapshot DATA KEYFILE NAME   restore the managed snapshot NAME (from Settings)
//   corvane_db_driver list     DATA KEYFILE             list the restorable snapshots
//   corvane_db_driver mark     DATA KEYFILE NAME        record NAME as the database's marker
//   corvane_db_driver marker   DATA KEYFILE             print the marker of the live database
//
// The database key lives in KEYFILE (hex, as the keychain holds it); a new
// data folder gets a new key written there. "ready" is printed and flushed on
// standard output right before the operation begins; "ok ..." when it ends,
// followed by "seconds N" (the operation alone, without the start-up open)
// and "paused N" (the pauses of its page copies, as the clock measured them).
// A failure is one line on standard error and exit status 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/event_sink.h"
#include "db/backup_commands.h"
#include "db/connection.h"
#include "db/durable_file.h"
#include "db/open_databases.h"
#include "db/restore_candidate.h"
#include "db/restore_install.h"
#include "db/restore_preview.h"
#include "db/snapshot_check_cache.h"
#include "db/snapshot_commands.h"
#include "db/snapshot_files.h"
#include "db/snapshot_writer.h"
#include "platform/keychain.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The keychain item kept in a file, so that every driver process of one
// trial or benchmark opens the same data folder with the same key.
class FileKeychain final : public platform::KeychainOps {
public:
    explicit FileKeychain(fs::path file) : file_(std::move(file)) {}
    std::expected<void, std::string> set_password(std::string_view secret) override
    {
        auto published = db::publish_file_replacing(file_, std::string(secret));
        if (!published) return std::unexpected(published.error());
        return {};
    }
    std::expected<std::optional<db::SecretText>, std::string> get_password() override
    {
        std::error_code error;
        if (!fs::exists(file_, error)) return std::optional<db::SecretText>{};
        std::string text = read_whole(file_);
        db::SecretText secret(text);
        db::wipe_bytes(text.data(), text.size());
        return std::optional<db::SecretText>(std::move(secret));
    }
    std::expected<void, std::string> delete_password() override
    {
        std::error_code error;
        fs::remove(file_, error);
        return {};
    }

private:
    fs::path file_;
};

int fail(const std::string& text)
{
    std::fprintf(stderr, "error: %s\n", text.c_str());
    return 1;
}

std::unique_ptr<db::DbState> start(const fs::path& data, const fs::path& key_file, std::string& why)
{
    FileKeychain keychain(key_file);
    db::OpenDatabasesOptions options;
    options.data_dir = data;
    options.keychain = &keychain;
    auto opened = db::open_databases(options);
    if (!opened) {
        why = app::startup_failure_message(opened.error().cause);
        return nullptr;
    }
    return std::move(*opened);
}

db::SecretText passphrase_from(const fs::path& file)
{
    std::string text = read_whole(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    db::SecretText secret(text);
    db::wipe_bytes(text.data(), text.size());
    return secret;
}

// When the operation began: the moment "ready" was said.
std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();

void ready()
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    began = std::chrono::steady_clock::now();
}

// Fills the live database with sessions of about 4 KiB each until its file
// holds about `megabytes`.
std::expected<void, std::string> fill(db::DbState& state, std::uint64_t megabytes)
{
    auto held = db::lock_selected_database(state, false);
    if (!held) return std::unexpected(held.error().text);
    db::Connection& conn = **held;
    std::uint64_t rows = megabytes * 1024 * 1024 / 4950; // a row takes about 4.9 KiB of the file
    std::string sql = fmt::format(
        "BEGIN;"
        "INSERT OR IGNORE INTO students (id, name, notes) VALUES ('fill-student', 'Fill Student', 'bulk rows');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "INSERT INTO sessions (id, student_id, student_name, date, method, session_notes) "
        "SELECT 'fill-' || i || '-' || hex(randomblob(4)), 'fill-student', 'Fill Student', '2024-01-01', 'FREQUENCY', "
        "hex(randomblob(2000)) FROM n;"
        "COMMIT;"
        "PRAGMA wal_checkpoint(TRUNCATE);",
        rows);
    if (auto done = conn.execute_batch(sql); !done) return std::unexpected(done.error().message);
    return {};
}

// Fills the live database with a caseload until its file holds about
// `megabytes`: 2,000 students, each with sessions over two years whose
// events (40 each) are kept as the recording screen keeps them, so that the
// checks walk many rows and all four session indexes.
std::expected<void, std::string> fill_caseload(db::DbState& state, std::uint64_t megabytes)
{
    auto held = db::lock_selected_database(state, false);
    if (!held) return std::unexpected(held.error().text);
    std::uint64_t rows = megabytes * 1024 * 1024 / 4400; // a session takes about 4.3 KiB of the file with its index entries
    std::string sql = fmt::format(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT OR IGNORE INTO students (id, name, notes) "
        "SELECT printf('student-%05d', i), printf('Student %d', i), 'Prefers morning check-ins.' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}), "
        "e(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM e WHERE j < 40) "
        "INSERT INTO sessions (id, student_id, student_name, date, method, behaviors, data, session_notes) "
        "SELECT printf('session-%08d', i), printf('student-%05d', 1 + i % 2000), printf('Student %d', 1 + i % 2000), "
        "date('2024-01-01', printf('+%d days', i % 700)), 'FREQUENCY', '[\"Off task\",\"Calling out\"]', "
        "(SELECT '[' || group_concat(printf('{{\"t\":%d,\"behavior\":\"Off task\",\"id\":\"%s\"}}', j * 7 + i % 5, "
        "lower(hex(randomblob(4)))), ',') || ']' FROM e), 'Observed during the math block.' FROM n;"
        "COMMIT;"
        "PRAGMA wal_checkpoint(TRUNCATE);",
        rows);
    if (auto done = (*held)->execute_batch(sql); !done) return std::unexpected(done.error().message);
    return {};
}

std::expected<void, std::string> mark(db::DbState& state, const std::string& name)
{
    auto held = db::lock_selected_database(state, false);
    if (!held) return std::unexpected(held.error().text);
    std::string sql = fmt::format("DELETE FROM settings WHERE key = 'driver:marker';"
                                  "INSERT INTO settings (key, value) VALUES ('driver:marker', '{}');"
                                  "PRAGMA wal_checkpoint(TRUNCATE);",
                                  name); // NAME is the caller's plain word
    if (auto done = (*held)->execute_batch(sql); !done) return std::unexpected(done.error().message);
    return {};
}

std::expected<std::string, std::string> marker(db::DbState& state)
{
    auto held = db::lock_selected_database(state, false);
    if (!held) return std::unexpected(held.error().text);
    auto text = db::query_text(**held, "SELECT COALESCE((SELECT value FROM settings WHERE key = 'driver:marker'), '')");
    if (!text) return std::unexpected(text.error().message);
    return *text;
}

// Preview, and unlock with the passphrase when the file needs one: the
// pending restore's token.
std::expected<std::string, std::string> preview(db::DbState& state, const fs::path& source, const std::optional<fs::path>& pass_file)
{
    auto previewed = db::preview_restore_source(state.live_path(), source);
    if (previewed) return previewed->token;
    if (previewed.error().kind != db::RestoreRefusal::Kind::PassphraseRequired || !pass_file)
        return std::unexpected(db::restore_preview_error(previewed.error()).dump());
    auto unlocked = db::unlock_pending_restore_with_passphrase(previewed.error().token, passphrase_from(*pass_file));
    if (!unlocked) return std::unexpected(db::restore_preview_error(unlocked.error()).dump());
    return unlocked->token;
}

int run(int argc, char** argv)
{
    if (argc < 4) return fail("usage: corvane_db_driver OP DATA KEYFILE [ARGS...] (see the source for the operations)");
    const std::string op = argv[1];
    const fs::path data = fs::absolute(argv[2]);
    const fs::path key_file = fs::absolute(argv[3]);
    std::vector<std::string> args(argv + 4, argv + argc);
    auto need = [&](std::size_t n) { return args.size() >= n; };

    std::string why;
    auto state = start(data, key_file, why);
    if (!state) return fail(why);

    app::NullEventSink events;
    std::expected<void, std::string> done;
    std::string info;
    if (op == "open") {
        ready();
    } else if (op == "init" && need(1)) {
        ready();
        done = need(2) && args[1] == "caseload" ? fill_caseload(*state, std::stoull(args[0])) : fill(*state, std::stoull(args[0]));
    } else if (op == "mark" && need(1)) {
        ready();
        done = mark(*state, args[0]);
    } else if (op == "marker") {
        ready();
        auto text = marker(*state);
        if (text) info = *text;
        else done = std::unexpected(text.error());
    } else if (op == "snapshot") {
        ready();
        done = db::create_snapshot_now(*state, data);
    } else if (op == "backup" && need(2)) {
        db::SecretText passphrase = passphrase_from(args[1]);
        ready();
        done = db::backup_database(*state, args[0], std::move(passphrase), "com.corvane.app",
                                   [](const std::string&) { return true; });
    } else if (op == "export" && need(3)) {
        db::SecretText passphrase = passphrase_from(args[2]);
        ready();
        done = db::export_snapshot(data, args[0], args[1], std::move(passphrase), "com.corvane.app",
                                   [](const std::string&) { return true; });
    } else if (op == "prepare" && need(1)) {
        std::optional<fs::path> pass_file;
        if (need(2)) pass_file = args[1];
        ready();
        auto token = preview(*state, args[0], pass_file);
        if (!token) {
            done = std::unexpected(token.error());
        } else if (auto confirmable = db::take_confirmable_restore(*token); !confirmable) {
            done = std::unexpected(confirmable.error());
        } else {
            const fs::path candidate = db::restore_candidate_path(state->live_path());
            db::StagingFileGuard guard(candidate);
            auto prepared = db::prepare_restore_candidate(confirmable->staged, candidate, confirmable->passphrase);
            if (!prepared) done = std::unexpected(prepared.error());
        }
    } else if (op == "restore" && need(1)) {
        std::optional<fs::path> pass_file;
        if (need(2)) pass_file = args[1];
        auto token = preview(*state, args[0], pass_file);
        if (!token) return fail(token.error());
        ready();
        done = db::confirm_restore(*state, data, *token, events);
    } else if (op == "restore-snapshot" && need(1)) {
        ready();
        done = db::restore_managed_snapshot(*state, data, args[0], events);
    } else if (op == "list") {
        ready();
        auto listed = db::list_snapshots(data);
        if (listed) info = fmt::format("{} (checked {})", listed->size(), db::backup_checks_run());
        else done = std::unexpected(listed.error());
    } else {
        return fail("unknown operation or missing arguments: " + op);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!done) return fail(done.error());
    std::printf("ok %s\nseconds %.6f\npaused %.6f\n", info.c_str(), seconds,
                std::chrono::duration<double>(db::copy_pauses_taken()).count());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        return fail(std::string("unexpected failure: ") + error.what());
    }
}
