// The database core's figures: opening a connection with a raw key against a
// passphrase, the start-up open of a 50 MB database already at the newest
// version, of an empty data folder (a first start) and of the folder a first
// start left behind, and list_settings through the dispatcher (up to the reply body the
// shell sends) against the same SELECT on an unencrypted copy of the same
// rows, warm (after one untimed read, with the same page cache size) and as
// the first call of a freshly executed process.
// Ratios are read from one run with --benchmark_enable_random_interleaving=true:
// run back to back, whichever goes first pays for the process's cold heap.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "commands/dispatcher.h"
#include "db/migrations.h"
#include "db/open_connection.h"
#include "db/open_databases.h"
#include "db/settings.h"
#include "platform/tests/keychain_double.h"

#include "fresh_child.h"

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

// The start-up open of a data folder whose key is in `keys`.
std::unique_ptr<db::DbState> open_data_folder(const fs::path& folder, platform::testing::MemoryKeychainStore& keys)
{
    platform::testing::MemoryKeychain keychain(keys, "database-key");
    db::OpenDatabasesOptions options;
    options.data_dir = folder;
    options.keychain = &keychain;
    auto opened = db::open_databases(options);
    must(opened.has_value(), "start-up open");
    return std::move(*opened);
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
        auto opened = open_data_folder(data, keys);
        benchmark::DoNotOptimize(opened.get());
    }
}
BENCHMARK(BM_StartupOpenFiftyMegabytesAtLatest)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The start-up open of an empty data folder (a first start: both databases are
// created and migrated) and of the folder that start left behind (every later
// start). Each timed open is of a new folder that `prepare` fills (or not).
template <class Prepare>
void time_start_up_opens(benchmark::State& state, platform::testing::MemoryKeychainStore& keys, Prepare prepare)
{
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        prepare(scratch.path() / "data");
        state.ResumeTiming();
        auto opened = open_data_folder(scratch.path() / "data", keys);
        benchmark::DoNotOptimize(opened.get());
        state.PauseTiming();
        opened.reset();
        state.ResumeTiming();
    }
}

void BM_StartupOpenFirstStart(benchmark::State& state)
{
    platform::testing::MemoryKeychainStore keys;
    time_start_up_opens(state, keys, [&](const fs::path&) { keys.items.clear(); });
}
BENCHMARK(BM_StartupOpenFirstStart)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StartupOpenLaterStart(benchmark::State& state)
{
    Scratch prepared;
    platform::testing::MemoryKeychainStore keys;
    open_data_folder(prepared.path() / "data", keys).reset();
    time_start_up_opens(state, keys, [&](const fs::path& data) {
        fs::copy(prepared.path() / "data", data, fs::copy_options::recursive);
    });
}
BENCHMARK(BM_StartupOpenLaterStart)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
// fetched in place; one whole read, returning its rows.
std::size_t prefix_select_once(db::Connection& conn)
{
    auto prepared = conn.prepare_cached("SELECT key, value FROM settings WHERE key LIKE ?1");
    must(prepared.has_value(), "prepare the bare select");
    sqlite3_stmt* stmt = prepared->handle();
    sqlite3_bind_text(stmt, 1, "custom-counters:%", -1, SQLITE_STATIC);
    std::size_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
        ++rows;
    }
    return rows;
}

// The live database as start-up opens it, its settings filled, and an
// unencrypted copy of the same pages (exported without a key). The command,
// the bare SELECT on the encrypted file and the one on the copy all read
// through connections with the same page cache size, each after one untimed
// read.
struct SettingsFixture {
    fs::path folder;
    platform::testing::MemoryKeychainStore keys;
    std::shared_ptr<db::DbState> db_state;
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    db::Connection plain;

    explicit SettingsFixture(fs::path existing, bool fill) : folder(std::move(existing))
    {
        keys.items["database-key"] = std::string(db::hex_encode_key(bench_key()).view());
        db_state = open_data_folder(folder, keys);
        if (fill) {
            auto held = db::lock_selected_database(*db_state, false);
            must(held.has_value() && held->connection().execute_batch(settings_fill_sql()).has_value(), "fill settings");
            std::string exported = "ATTACH DATABASE '" + (folder / "plain.db").string() +
                                   "' AS plaintext KEY ''; PRAGMA plaintext.journal_mode = WAL; SELECT sqlcipher_export('plaintext'); DETACH DATABASE plaintext;"
                                   "PRAGMA wal_checkpoint(TRUNCATE);";
            must(held->connection().execute_batch(exported).has_value(), "export the unencrypted copy");
        }
        states.manage(db_state);
        sqlite3* handle = nullptr;
        must(sqlite3_open_v2((folder / "plain.db").c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
             "open the unencrypted copy");
        plain = db::Connection(handle);
        must(plain.execute_batch(db::kHeldConnectionCacheSize).has_value(), "size its cache");
    }

    // The reply body the shell sends, as the shell asks for it.
    std::string list_settings()
    {
        std::string body;
        commands::CommandCall call;
        call.name = "list_settings";
        call.arguments = commands::Json{{"prefix", "custom-counters:"}};
        call.webview_label = "main";
        call.reply = commands::ReplyChannel(
            [&](commands::CallOutcome outcome) { body = commands::reply_body_text(std::move(outcome)); }, commands::ReplyForm::Text);
        commands::dispatch_command({states, events, context}, std::move(call));
        return body;
    }
    std::size_t encrypted_select()
    {
        auto held = db::lock_selected_database(*db_state, false);
        must(held.has_value(), "lock the live database");
        return prefix_select_once(held->connection());
    }
    std::size_t plain_select() { return prefix_select_once(plain); }
};

SettingsFixture& settings_fixture()
{
    static Scratch scratch;
    static SettingsFixture fixture(scratch.path(), true);
    return fixture;
}

void BM_ListSettingsPrefixThroughDispatcher(benchmark::State& state)
{
    auto& f = settings_fixture();
    std::string body = f.list_settings(); // warm-up, as the baselines'
    for (auto _ : state) {
        body = f.list_settings();
        benchmark::DoNotOptimize(body);
    }
    const std::size_t items = commands::Json::parse(body).size();
    must(items == kSettingsRows / 5, "list_settings returned every row of the family");
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_ListSettingsPrefixThroughDispatcher)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same SELECT on the encrypted live connection, stepped as the
// unencrypted copy is below, without the command's reply: the share of the
// encryption in the figure above.
void BM_ListSettingsPrefixEncryptedSelect(benchmark::State& state)
{
    auto& f = settings_fixture();
    must(f.encrypted_select() == kSettingsRows / 5, "encrypted select returned every row of the family");
    for (auto _ : state) must(f.encrypted_select() == kSettingsRows / 5, "encrypted select returned every row");
}
BENCHMARK(BM_ListSettingsPrefixEncryptedSelect)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ListSettingsPrefixPlainSqlite(benchmark::State& state)
{
    auto& f = settings_fixture();
    must(f.plain_select() == kSettingsRows / 5, "plain select returned every row of the family");
    for (auto _ : state) must(f.plain_select() == kSettingsRows / 5, "plain select returned every row");
}
BENCHMARK(BM_ListSettingsPrefixPlainSqlite)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// First calls, each in a freshly executed process that opens the files the
// fixture made as start-up does and times its first read.
using bench::timed;

double first_list_settings_job()
{
    SettingsFixture f(bench::child_data_folder(), false);
    std::string body;
    double seconds = timed([&] { body = f.list_settings(); });
    must(commands::Json::parse(body).size() == kSettingsRows / 5, "list_settings returned every row of the family");
    return seconds;
}
bench::RegisterChildJob register_first_settings("list_settings_first", first_list_settings_job);

double first_plain_settings_job()
{
    SettingsFixture f(bench::child_data_folder(), false);
    std::size_t rows = 0;
    double seconds = timed([&] { rows = f.plain_select(); });
    must(rows == kSettingsRows / 5, "plain select returned every row of the family");
    return seconds;
}
bench::RegisterChildJob register_first_plain_settings("list_settings_plain_first", first_plain_settings_job);

void run_first_calls(benchmark::State& state, const char* job)
{
    bench::time_first_calls(state, job, settings_fixture().folder);
}
void BM_ListSettingsPrefixThroughDispatcherFirstCall(benchmark::State& state) { run_first_calls(state, "list_settings_first"); }
BENCHMARK(BM_ListSettingsPrefixThroughDispatcherFirstCall)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
void BM_ListSettingsPrefixPlainSqliteFirstCall(benchmark::State& state) { run_first_calls(state, "list_settings_plain_first"); }
BENCHMARK(BM_ListSettingsPrefixPlainSqliteFirstCall)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

} // namespace
} // namespace corvane
