// Migration figures: a fresh file brought from 0 to 57, and an old file with
// 20,000 sessions brought to 57 with and without the data-loss check around
// it, and the pre-migration snapshot of that file. The last benchmark runs
// the whole start-up migration of 20,000 and of 100,000 sessions in a freshly
// executed child and reports that child's peak resident memory next to the
// database size.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/durable_data.h"
#include "base/key_material.h"
#include "db/migration_steps.h"
#include "db/migrations.h"
#include "db/open_connection.h"
#include "db/open_databases.h"
#include "db/snapshot_writer.h"
#include "platform/tests/keychain_double.h"

#include "bench_folder.h"
#include "fresh_child.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane::db;

constexpr std::uint64_t kOldVersion = 3; // before the sessions rebuild of step 4
constexpr int kSessions = 20000;

DatabaseKey bench_key()
{
    DatabaseKey key;
    key.bytes().fill(0x5a);
    return key;
}

using corvane::bench::bench_folder;

Connection open_bench_file(const fs::path& path)
{
    auto conn = open_connection(path, OpenMode::ReadWriteCreate, RawKey{bench_key()});
    if (!conn) std::abort();
    return std::move(*conn);
}

void must(bool ok)
{
    if (!ok) std::abort();
}

// A database at the old version with `sessions` sessions of realistic size,
// spread over 200 students; built once per size and copied for every run.
fs::path build_old_database(int sessions)
{
    fs::path file = bench_folder() / ("old-" + std::to_string(sessions) + ".db");
    Connection conn = open_bench_file(file);
    must(run_migrations(conn, migration_steps().first(kOldVersion)).has_value());
    std::string fill = R"sql(
        BEGIN;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
        INSERT INTO students (id, name, school, grade, notes)
            SELECT 'student-' || i, 'Student ' || i, 'School', '3', printf('%.120c', 'n') FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                       std::to_string(sessions) + R"sql()
        INSERT INTO sessions (id, student_id, student_name, date, method, behaviors, duration, interval_count,
                              data, session_notes, log_entries, abc_entries, ai_summary)
            SELECT 'session-' || i, 'student-' || (i % 200 + 1), 'Student ' || (i % 200 + 1),
                   date('2024-01-01', '+' || (i % 365) || ' days'), 'PARTIAL_INTERVAL',
                   '["hitting","out of seat"]', 600, 60,
                   '[' || substr(replace(printf('%.60c', 'x'), 'x', '[true,false],'), 1, 779) || ']',
                   printf('%.200c', 's'), printf('%.300c', 'l'), '[]', printf('%.250c', 'a')
            FROM n;
        INSERT INTO settings VALUES ('rooms:r1', '{"name":"Room"}'), ('email_oauth_email', 'a@b');
        COMMIT;
        PRAGMA wal_checkpoint(TRUNCATE);
    )sql";
    must(conn.execute_batch(fill).has_value());
    return file;
}

const fs::path& old_database()
{
    static const fs::path path = build_old_database(kSessions);
    return path;
}

fs::path fresh_copy_of_old(int iteration)
{
    fs::path copy = bench_folder() / ("copy-" + std::to_string(iteration) + ".db");
    fs::copy_file(old_database(), copy, fs::copy_options::overwrite_existing);
    return copy;
}

// Times `work` on a new file per iteration; making and removing the file is
// not timed.
template <typename Make, typename Work>
void time_on_new_files(benchmark::State& state, Make make, Work work)
{
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path file = make(iteration++);
        state.ResumeTiming();
        work(file);
        state.PauseTiming();
        discard_database_file(-1, file);
        state.ResumeTiming();
    }
}

void migrate(const fs::path& file)
{
    Connection conn = open_bench_file(file);
    must(run_migrations(conn).has_value());
}

void BM_FreshMigration(benchmark::State& state)
{
    time_on_new_files(
        state, [](int i) { return bench_folder() / ("fresh-" + std::to_string(i) + ".db"); }, migrate);
}
BENCHMARK(BM_FreshMigration)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OldMigration20kSessions(benchmark::State& state)
{
    time_on_new_files(state, fresh_copy_of_old, migrate);
}
BENCHMARK(BM_OldMigration20kSessions)->Unit(benchmark::kMillisecond)->Iterations(3);

// Capture, migrate and verify: the migration as start-up runs it.
void migrate_with_check(const fs::path& file)
{
    Connection conn = open_bench_file(file);
    auto evidence = capture_durable_evidence(conn);
    must(evidence.has_value());
    must(run_migrations(conn).has_value());
    must(!verify_durable_evidence(std::move(*evidence), conn, kOldVersion, kLatestMigration).has_value());
}

void BM_OldMigration20kSessionsWithDataLossCheck(benchmark::State& state)
{
    time_on_new_files(state, fresh_copy_of_old, migrate_with_check);
}
BENCHMARK(BM_OldMigration20kSessionsWithDataLossCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

// The safety snapshot start-up takes of the same old file before migrating
// it; most of its time is the writer's deliberate pause between page batches.
void BM_PreMigrationSnapshot20kSessions(benchmark::State& state)
{
    set_cached_database_key(bench_key());
    fs::path folder = bench_folder() / "snapshots";
    fs::create_directories(folder);
    for (auto _ : state) {
        auto outcome = write_snapshot(old_database(), folder, SnapshotKind::pre_migration(kOldVersion));
        must(outcome.durable() && validate_backup_file(outcome.path).has_value());
        state.PauseTiming();
        discard_database_file(-1, outcome.path);
        state.ResumeTiming();
    }
    clear_cached_database_key();
}
BENCHMARK(BM_PreMigrationSnapshot20kSessions)->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole start-up migration (pre-migration snapshot, data-loss check,
// migration, demo database) of an old file, run by open_databases in a
// freshly executed child, as a start-up runs it. Its figures are the child's
// own high-water mark of resident memory against the file's size + 100 MiB,
// and the time of the open.
double startup_migration_job()
{
    const fs::path folder = corvane::bench::child_data_folder();
    corvane::platform::testing::MemoryKeychainStore keys;
    keys.items["database-key"] = std::string(hex_encode_key(bench_key()).view());
    corvane::platform::testing::MemoryKeychain keychain(keys, "database-key");
    OpenDatabasesOptions options;
    options.data_dir = folder;
    options.keychain = &keychain;
    std::expected<std::unique_ptr<DbState>, OpenDatabasesFailure> opened;
    double seconds = corvane::bench::timed([&] { opened = open_databases(options); });
    must(opened.has_value());
    must(read_schema_version((*opened)->live().connection).value_or(0) == static_cast<std::int64_t>(kLatestMigration));
    return seconds;
}
corvane::bench::RegisterChildJob register_startup_migration("startup_migration", startup_migration_job);

void BM_StartupMigrationPeakMemoryInFreshChild(benchmark::State& state)
{
    const int sessions = static_cast<int>(state.range(0));
    const fs::path old = sessions == kSessions ? old_database() : build_old_database(sessions);
    const fs::path data = bench_folder() / ("startup-" + std::to_string(sessions));
    const double db_mib = static_cast<double>(fs::file_size(old)) / (1024.0 * 1024.0);
    corvane::bench::ChildFigures figures;
    for (auto _ : state) {
        fs::remove_all(data);
        fs::create_directories(data);
        fs::copy_file(old, data / kLiveDatabaseName);
        figures = corvane::bench::run_in_fresh_child("startup_migration", corvane::bench::data_folder_input(data));
        state.SetIterationTime(figures.seconds);
    }
    fs::remove_all(data);
    if (sessions != kSessions) discard_database_file(-1, old);
    state.counters["db_MiB"] = db_mib;
    state.counters["child_peak_MiB"] = figures.peak_mib;
    state.counters["allowed_MiB"] = db_mib + 100;
}
BENCHMARK(BM_StartupMigrationPeakMemoryInFreshChild)
    ->Arg(kSessions)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
