// The database core's figures: opening a connection with a raw key against a
// passphrase, the start-up open of a 50 MB database already at the newest
// version, and list_settings through the dispatcher (up to the reply body the
// shell sends) against the same SELECT on an unencrypted copy of the same rows.
// Ratios are read from one run with --benchmark_enable_random_interleaving=true:
// run back to back, whichever goes first pays for the process's cold heap.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/app_context.h"
#include "app/event_sink.h"
#include "app/state_registry.h"
#include "commands/dispatcher.h"
#include "db/migrations.h"
#include "db/open_connection.h"
#include "db/open_databases.h"
#include "db/settings.h"
#include "platform/tests/keychain_double.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A scratch folder for one benchmark, removed afterwards.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

db::DatabaseKey bench_key()
{
    db::DatabaseKey key;
    key.bytes().fill(0x5c);
    return key;
}

void must(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
        std::abort();
    }
}

void BM_OpenConnectionRawKey(benchmark::State& state)
{
    Scratch scratch;
    auto path = scratch.path() / "raw.db";
    {
        auto conn = db::open_connection(path, db::OpenMode::ReadWriteCreate, db::RawKey{bench_key()});
        must(conn.has_value(), "create raw-keyed file");
        must(conn->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);").has_value(), "fill raw-keyed file");
    }
    for (auto _ : state) {
        auto conn = db::open_connection(path, db::OpenMode::ReadWriteCreate, db::RawKey{bench_key()});
        benchmark::DoNotOptimize(conn.has_value());
    }
}
BENCHMARK(BM_OpenConnectionRawKey)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OpenConnectionPassphrase(benchmark::State& state)
{
    Scratch scratch;
    auto path = scratch.path() / "pass.db";
    const db::SecretText passphrase("a backup passphrase with a ' quote");
    {
        auto conn = db::open_connection(path, db::OpenMode::ReadWriteCreate, db::Passphrase{passphrase});
        must(conn.has_value(), "create passphrase file");
        must(conn->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);").has_value(), "fill passphrase file");
    }
    for (auto _ : state) {
        auto conn = db::open_connection(path, db::OpenMode::ReadOnly, db::Passphrase{passphrase});
        benchmark::DoNotOptimize(conn.has_value());
    }
}
BENCHMARK(BM_OpenConnectionPassphrase)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A data folder whose live database is already at the newest version and
// holds about 50 MB of sessions.
void fill_fifty_megabytes(const fs::path& live)
{
    auto conn = db::open_connection(live, db::OpenMode::ReadWriteCreate, db::RawKey{bench_key()});
    must(conn.has_value(), "create live database");
    must(db::run_migrations(*conn).has_value(), "migrate live database");
    must(conn->execute_batch("BEGIN;"
                             "INSERT INTO students (id, name) VALUES ('s1', 'Student');"
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
                             "INSERT INTO sessions (id, student_id, student_name, date, method, session_notes) "
                             "SELECT 'session-' || i, 's1', 'Student', '2026-01-01', 'FREQUENCY', hex(randomblob(2048)) FROM n;"
                             "COMMIT;"
                             "PRAGMA wal_checkpoint(TRUNCATE);")
             .has_value(),
         "fill live database");
}

void BM_StartupOpenFiftyMegabytesAtLatest(benchmark::State& state)
{
    Scratch scratch;
    auto data = scratch.path() / "data";
    fs::create_directories(data);
    fill_fifty_megabytes(data / db::kLiveDatabaseName);
    platform::testing::MemoryKeychainStore keys;
    keys.items["database-key"] = std::string(db::hex_encode_key(bench_key()).view());
    state.counters["live_file_MB"] = static_cast<double>(fs::file_size(data / db::kLiveDatabaseName)) / 1e6;
    for (auto _ : state) {
        platform::testing::MemoryKeychain keychain(keys, "database-key");
        db::OpenDatabasesOptions options;
        options.data_dir = data;
        options.keychain = &keychain;
        auto opened = db::open_databases(options);
        must(opened.has_value(), "start-up open");
        benchmark::DoNotOptimize(opened->get());
    }
}
BENCHMARK(BM_StartupOpenFiftyMegabytesAtLatest)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

constexpr int kSettingsRows = 10000;
constexpr const char* kFamilies[] = {"prefs:", "settings:", "telemetry:", "onboarding:", "custom-counters:"};

std::string settings_fill_sql()
{
    std::string sql = "BEGIN;";
    for (int i = 0; i < kSettingsRows; ++i) {
        sql += "INSERT INTO settings (key, value) VALUES ('";
        sql += kFamilies[i % 5];
        sql += "item-" + std::to_string(i) + "', '{\"enabled\":true,\"label\":\"Item " + std::to_string(i) +
               "\",\"order\":" + std::to_string(i) + "}');";
    }
    return sql + "COMMIT;";
}

// The bare SELECT of list_settings for one family, stepped with every column
// fetched in place; returns the rows of the last pass.
std::size_t run_prefix_select(benchmark::State& state, sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    must(sqlite3_prepare_v2(db, "SELECT key, value FROM settings WHERE key LIKE ?1", -1, &stmt, nullptr) == SQLITE_OK,
         "prepare the bare select");
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, "custom-counters:%", -1, SQLITE_STATIC);
        rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
            ++rows;
        }
    }
    sqlite3_finalize(stmt);
    return rows;
}

void BM_ListSettingsPrefixThroughDispatcher(benchmark::State& state)
{
    Scratch scratch;
    platform::testing::MemoryKeychainStore keys;
    platform::testing::MemoryKeychain keychain(keys, "database-key");
    db::OpenDatabasesOptions options;
    options.data_dir = scratch.path();
    options.keychain = &keychain;
    auto opened = db::open_databases(options);
    must(opened.has_value(), "open databases");
    {
        auto held = db::lock_selected_database(**opened, false);
        must(held.has_value() && held->connection().execute_batch(settings_fill_sql()).has_value(), "fill settings");
    }
    app::StateRegistry states;
    states.manage(std::shared_ptr<db::DbState>(std::move(*opened)));
    app::NullEventSink events;
    app::AppContext context;
    // Up to the reply body the shell sends, as the shell asks for it.
    std::string body;
    for (auto _ : state) {
        commands::CommandCall call;
        call.name = "list_settings";
        call.arguments = commands::Json{{"prefix", "custom-counters:"}};
        call.webview_label = "main";
        call.reply = commands::ReplyChannel(
            [&](commands::CallOutcome outcome) { body = commands::reply_body_text(std::move(outcome)); }, commands::ReplyForm::Text);
        commands::dispatch_command({states, events, context}, std::move(call));
        benchmark::DoNotOptimize(body);
    }
    const std::size_t items = commands::Json::parse(body).size();
    must(items == kSettingsRows / 5, "list_settings returned every row of the family");
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_ListSettingsPrefixThroughDispatcher)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same SELECT on the encrypted live database, stepped as the
// unencrypted copy is below, without the command's reply: the share of the
// encryption in the figure above.
void BM_ListSettingsPrefixEncryptedSelect(benchmark::State& state)
{
    Scratch scratch;
    auto conn = db::open_connection(scratch.path() / "corvane.db", db::OpenMode::ReadWriteCreate, db::RawKey{bench_key()});
    must(conn.has_value() && db::run_migrations(*conn).has_value(), "open encrypted database");
    must(conn->execute_batch(settings_fill_sql()).has_value(), "fill encrypted settings");
    // Stepped through the same calls as the unencrypted copy below.
    must(run_prefix_select(state, conn->handle()) == kSettingsRows / 5, "encrypted select returned every row of the family");
}
BENCHMARK(BM_ListSettingsPrefixEncryptedSelect)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ListSettingsPrefixPlainSqlite(benchmark::State& state)
{
    Scratch scratch;
    sqlite3* db = nullptr;
    must(sqlite3_open((scratch.path() / "plain.db").c_str(), &db) == SQLITE_OK, "open plaintext copy");
    std::string create = "PRAGMA journal_mode = WAL; CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '{}');";
    must(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "create plaintext table");
    must(sqlite3_exec(db, settings_fill_sql().c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "fill plaintext copy");
    must(run_prefix_select(state, db) == kSettingsRows / 5, "plain select returned every row of the family");
    sqlite3_close(db);
}
BENCHMARK(BM_ListSettingsPrefixPlainSqlite)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
} // namespace corvane
