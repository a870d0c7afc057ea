// Migration figures: a fresh file brought from 0 to 57, and an old file with
// 20,000 sessions brought to 57 with and without the data-loss check around
// it, and the pre-migration snapshot of that file. The last benchmark runs the whole start-up migration in a child process
// and reports that child's peak resident memory next to the database size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/durable_data.h"
#include "db/key_material.h"
#include "db/migration_steps.h"
#include "db/migrations.h"
#include "db/open_connection.h"
#include "db/snapshot_writer.h"

#include "bench_folder.h"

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

// A database at the old version with 20,000 sessions of realistic size,
// spread over 200 students; built once and copied for every iteration.
const fs::path& old_database()
{
    static const fs::path path = [] {
        fs::path file = bench_folder() / "old.db";
        Connection conn = open_bench_file(file);
        must(run_migrations(conn, migration_steps().first(kOldVersion)).has_value());
        must(conn.execute_batch(R"sql(
            BEGIN;
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
            INSERT INTO students (id, name, school, grade, notes)
                SELECT 'student-' || i, 'Student ' || i, 'School', '3', printf('%.120c', 'n') FROM n;
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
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
        )sql")
                 .has_value());
        return file;
    }();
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

// The peak memory of a process that does nothing but the checked migration.
void BM_OldMigrationPeakMemoryInChild(benchmark::State& state)
{
    fs::path file = fresh_copy_of_old(1000);
    double db_megabytes = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    double peak_megabytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(old_database(), file, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        pid_t child = fork();
        if (child == 0) {
            migrate_with_check(file);
            _exit(0);
        }
        int status = 0;
        struct rusage usage {};
        wait4(child, &status, 0, &usage);
        must(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        peak_megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    }
    state.counters["db_MB"] = db_megabytes;
    state.counters["child_peak_rss_MB"] = peak_megabytes;
    state.counters["allowed_MB"] = db_megabytes + 100;
    discard_database_file(-1, file);
}
BENCHMARK(BM_OldMigrationPeakMemoryInChild)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
