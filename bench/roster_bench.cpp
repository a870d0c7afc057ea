// Roster reads at realistic size: list_students over 2,000 students
// (CORVANE_BENCH_STUDENTS for another size) through the dispatcher against the
// same read on an unencrypted copy, the list in 1 MiB parts against the same
// list written from SQLite's sorted SELECT, the sorted SELECT up to its first
// row and without its order, and get_student with 50 interventions. The SELECT's query
// plan is printed once the fixture is made. Each list is measured warm (after one
// untimed call) and as the first call of a freshly executed process; its
// baselines get the same page cache size and the same warm-up.
// Ratios are read from one run with --benchmark_enable_random_interleaving=true:
// run back to back, whichever goes first pays for the process's cold heap.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "commands/dispatcher.h"
#include "db/db_state.h"
#include "base/key_material.h"
#include "db/migrations.h"
#include "db/open_connection.h"
#include "roster/students.h"

#include "fresh_child.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "roster bench set-up failed: %s\n", why.c_str());
    std::abort();
}
using corvane::commands::Json;

// The same size in the parent and in its fresh children: they read the environment.
const int kStudents = [] {
    const char* asked = std::getenv("CORVANE_BENCH_STUDENTS");
    return asked && std::atoi(asked) > 0 ? std::atoi(asked) : 2000;
}();
constexpr int kInterventions = 50;

corvane::db::Connection open_keyed(const fs::path& path)
{
    corvane::db::DatabaseKey key;
    key.bytes().fill(0x5a);
    auto conn = corvane::db::open_connection(path, corvane::db::OpenMode::ReadWriteCreate, corvane::db::RawKey{std::move(key)});
    if (!conn) fail("open " + path.string());
    if (!corvane::db::run_migrations(*conn)) fail("migrate " + path.string());
    return std::move(*conn);
}

void must(corvane::db::Connection& conn, const std::string& sql)
{
    if (auto done = conn.execute_batch(sql); !done) fail(sql.substr(0, 80) + ": " + done.error().message);
}

// A roster the size of a large caseload: 2,000 students, every fourth with
// an FBA write-up, one of them with 50 intervention phases.
void fill_roster(corvane::db::Connection& conn)
{
    must(conn, "BEGIN");
    for (int i = 0; i < kStudents; ++i) {
        std::string write_up = i % 4 == 0
            ? fmt::format("'{{\"citedKeys\":[\"a\",\"b\"],\"entryCount\":{},\"writeUpPlainText\":\"{}\"}}'", i,
                          std::string(300, 'w'))
            : "NULL";
        must(conn, fmt::format("INSERT INTO students (id, name, school, teacher, grade, notes, pronouns, group_order, "
                               "fba_write_up) VALUES ('student-{0:05}', 'Student {1}', 'North Elementary', 'Ms. Rivera', "
                               "'4', 'Prefers morning check-ins; sits near the door.', 'they/them/their', {0}, {2})",
                               i, (i * 7919) % kStudents, write_up));
    }
    for (int k = 0; k < kInterventions; ++k)
        must(conn, fmt::format("INSERT INTO interventions (id, student_id, phase, start_date, notes, context) VALUES "
                               "('iv-{0}', 'student-00007', 'Phase {0}', '2026-{1:02}-{2:02}', 'Daily check-in', 'Classroom')",
                               k, 1 + k % 12, 1 + k % 28));
    must(conn, "COMMIT");
}

struct Fixture {
    fs::path root;
    bool owns_root = false;
    corvane::app::StateRegistry states;
    corvane::app::NullEventSink events;
    corvane::app::AppContext context;
    std::shared_ptr<corvane::db::DbState> state;
    corvane::db::Connection plain;

    Fixture()
    {
        std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        owns_root = true;
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        fs::create_directories(data_dir());
        {
            auto live = open_keyed(data_dir() / "corvane.db");
            auto demo = open_keyed(data_dir() / "corvane_demo.db");
            fill_roster(live);
            // The unencrypted copy: the same pages exported without a key.
            must(live, fmt::format("ATTACH DATABASE '{}' AS plain KEY ''; PRAGMA plain.journal_mode = WAL; SELECT sqlcipher_export('plain'); DETACH DATABASE plain;"
                                   "PRAGMA wal_checkpoint(TRUNCATE);",
                                   (root / "plain.db").string()));
        }
        open_existing();
    }
    // In a fresh child: the files the parent made, opened as start-up opens them.
    explicit Fixture(const fs::path& existing) : root(existing) { open_existing(); }

    fs::path data_dir() const { return root / "data" / "com.corvane.app"; }

    void open_existing()
    {
        // Opened without any key, as a plain SQLite file, with the page cache
        // the command's connection has.
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2((root / "plain.db").c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fail("open the unencrypted copy");
        plain = corvane::db::Connection(handle);
        must(plain, std::string("PRAGMA foreign_keys = ON; ") + corvane::db::kHeldConnectionCacheSize);
        state = std::make_shared<corvane::db::DbState>(data_dir() / "corvane.db", open_keyed(data_dir() / "corvane.db"),
                                                       open_keyed(data_dir() / "corvane_demo.db"), -1);
        states.manage(state);
    }
    ~Fixture()
    {
        if (!owns_root) return;
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The reply body the shell would send for the call.
    std::string dispatch(const std::string& name, Json args)
    {
        std::string body;
        corvane::commands::CommandCall call;
        call.name = name;
        call.arguments = std::move(args);
        call.reply = corvane::commands::ReplyChannel(
            [&](corvane::commands::CallOutcome outcome) {
                if (!outcome.ok) fail(name + ": " + outcome.value.dump());
                body = corvane::commands::reply_body_text(std::move(outcome));
            },
            corvane::commands::ReplyForm::Text);
        corvane::commands::dispatch_command({states, events, context}, std::move(call));
        return body;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The whole command: argument reading, lock, SELECT, rows to the reply's
// JSON text.
void BM_ListStudentsDispatch(benchmark::State& st)
{
    auto& f = fixture();
    std::string body = f.dispatch("list_students", Json::object()); // warm-up, as the baselines'
    for (auto _ : st) {
        body = f.dispatch("list_students", Json::object());
        benchmark::DoNotOptimize(body);
    }
    if (Json::parse(body).size() != kStudents) std::abort();
}
BENCHMARK(BM_ListStudentsDispatch)->Unit(benchmark::kMillisecond);

// The command's body on the encrypted file and on the unencrypted copy:
// what the encryption costs the whole read.
void run_body(benchmark::State& st, corvane::db::Connection& conn)
{
    std::string body = corvane::roster::list_students(conn, false, false).value().take(); // warm-up
    for (auto _ : st) {
        auto reply = corvane::roster::list_students(conn, false, false);
        if (!reply) std::abort();
        body = std::move(*reply).take();
        benchmark::DoNotOptimize(body);
    }
    if (Json::parse(body).size() != kStudents) std::abort();
}
void BM_ListStudentsBodyEncrypted(benchmark::State& st)
{
    auto held = corvane::db::lock_selected_database(*fixture().state, false);
    run_body(st, held->connection());
}
BENCHMARK(BM_ListStudentsBodyEncrypted)->Unit(benchmark::kMillisecond);
void BM_ListStudentsBodyUnencrypted(benchmark::State& st) { run_body(st, fixture().plain); }
BENCHMARK(BM_ListStudentsBodyUnencrypted)->Unit(benchmark::kMillisecond);

// The command's SELECT of the active roster, and the same rows in the table's own order.
constexpr const char* kActiveSelect =
    "SELECT id, name, school, teacher, grade, notes, pronouns, group_id, group_order, created_at, "
    "updated_at, archived_at, fba_write_up, compare_write_up FROM students WHERE archived_at IS NULL "
    "ORDER BY name COLLATE NOCASE";
constexpr const char* kActiveUnordered =
    "SELECT id, name, school, teacher, grade, notes, pronouns, group_id, group_order, created_at, "
    "updated_at, archived_at, fba_write_up, compare_write_up FROM students WHERE archived_at IS NULL";

// The body as the window runs it: the list in parts of 1 MiB (the shell's
// part size), each handed over as it fills. Reported: the time to the first
// part (what the page's parsing waits for) and to the end of the list; a
// list shorter than one part is its reply alone. The baseline is the same
// list as SQLite's sorted SELECT written row by row gives it (the list's
// way before it was put in order in memory).
template <class Body>
void run_in_parts(benchmark::State& st, Body body)
{
    auto held = corvane::db::lock_selected_database(*fixture().state, false);
    using clock = std::chrono::steady_clock;
    clock::time_point started, first;
    std::size_t count = 0;
    corvane::commands::ReplyParts parts(
        [&](std::string part) {
            if (count++ == 0) first = clock::now();
            benchmark::DoNotOptimize(part);
        },
        1024 * 1024);
    double first_total = 0;
    if (!body(held->connection(), parts)) std::abort(); // warm-up, as the other lists'
    for (auto _ : st) {
        count = 0;
        started = clock::now();
        auto reply = body(held->connection(), parts);
        if (!reply) std::abort();
        if (count == 0) first = clock::now(); // a short list is one part, the reply itself
        first_total += std::chrono::duration<double, std::milli>(first - started).count();
        benchmark::DoNotOptimize(reply);
    }
    st.counters["first_part_ms"] = first_total / static_cast<double>(st.iterations());
    st.counters["parts"] = static_cast<double>(count + 1);
}
void BM_ListStudentsBodyInPartsEncrypted(benchmark::State& st)
{
    run_in_parts(st, [](corvane::db::Connection& conn, corvane::commands::ReplyParts& parts) {
        return corvane::roster::list_students(conn, false, false, &parts);
    });
}
BENCHMARK(BM_ListStudentsBodyInPartsEncrypted)->Unit(benchmark::kMillisecond);
void BM_ListStudentsSortedSelectInPartsEncrypted(benchmark::State& st)
{
    run_in_parts(st, [](corvane::db::Connection& conn, corvane::commands::ReplyParts& parts) {
        return corvane::records::write_rows_json<corvane::roster::Student>(conn, kActiveSelect, {}, &parts);
    });
}
BENCHMARK(BM_ListStudentsSortedSelectInPartsEncrypted)->Unit(benchmark::kMillisecond);

// The bare SELECT on each file, stepped to the end with every column fetched
// as the command fetches it; one whole read.
int select_once(corvane::db::Connection& conn, const char* sql = kActiveSelect)
{
    auto stmt = conn.prepare_cached(sql);
    int rows = 0;
    while (stmt->step().value_or(false)) {
        for (int column = 0; column < stmt->column_count(); ++column)
            benchmark::DoNotOptimize(sqlite3_column_text(stmt->handle(), column));
        ++rows;
    }
    return rows;
}
void run_select(benchmark::State& st, corvane::db::Connection& conn)
{
    if (select_once(conn) != kStudents) std::abort(); // warm-up
    for (auto _ : st)
        if (select_once(conn) != kStudents) std::abort();
}
void BM_ListStudentsSelectEncrypted(benchmark::State& st)
{
    auto held = corvane::db::lock_selected_database(*fixture().state, false);
    run_select(st, held->connection());
}
BENCHMARK(BM_ListStudentsSelectEncrypted)->Unit(benchmark::kMillisecond);
void BM_ListStudentsSelectUnencrypted(benchmark::State& st) { run_select(st, fixture().plain); }
BENCHMARK(BM_ListStudentsSelectUnencrypted)->Unit(benchmark::kMillisecond);

// What the order costs: the same rows read in the table's own order.
void BM_ListStudentsSelectUnorderedEncrypted(benchmark::State& st)
{
    auto held = corvane::db::lock_selected_database(*fixture().state, false);
    if (select_once(held->connection(), kActiveUnordered) != kStudents) std::abort();
    for (auto _ : st)
        if (select_once(held->connection(), kActiveUnordered) != kStudents) std::abort();
}
BENCHMARK(BM_ListStudentsSelectUnorderedEncrypted)->Unit(benchmark::kMillisecond);

// The sorted SELECT up to its first row: what the reply's first part waits for.
void BM_ListStudentsSelectFirstRowEncrypted(benchmark::State& st)
{
    auto held = corvane::db::lock_selected_database(*fixture().state, false);
    for (auto _ : st) {
        auto stmt = held->connection().prepare_cached(kActiveSelect);
        if (!stmt->step().value_or(false)) std::abort();
        benchmark::DoNotOptimize(sqlite3_column_text(stmt->handle(), 1));
    }
}
BENCHMARK(BM_ListStudentsSelectFirstRowEncrypted)->Unit(benchmark::kMillisecond);

// The plan SQLite picks for the command's SELECT, printed once.
void BM_ListStudentsQueryPlan(benchmark::State& st)
{
    auto held = corvane::db::lock_selected_database(*fixture().state, false);
    std::string plan;
    for (auto _ : st) {
        plan.clear();
        auto stmt = held->connection().prepare(std::string("EXPLAIN QUERY PLAN ") + kActiveSelect);
        while (stmt->step().value_or(false)) {
            const auto* detail = sqlite3_column_text(stmt->handle(), 3);
            plan += fmt::format("{}{}", plan.empty() ? "" : "; ", detail ? reinterpret_cast<const char*>(detail) : "");
        }
    }
    st.SetLabel(plan);
}
BENCHMARK(BM_ListStudentsQueryPlan)->Iterations(1);

// First calls: each in a freshly executed process that opens the files the
// fixture made and times its first read (the command through dispatch, the
// bare SELECT on the unencrypted copy with the same cache size).
using corvane::bench::timed;

double first_list_students_job()
{
    Fixture f{corvane::bench::child_data_folder()};
    std::string body;
    double seconds = timed([&] { body = f.dispatch("list_students", Json::object()); });
    if (Json::parse(body).size() != kStudents) std::abort();
    return seconds;
}
corvane::bench::RegisterChildJob register_first_students("list_students_first", first_list_students_job);

double first_students_select_job()
{
    Fixture f{corvane::bench::child_data_folder()};
    int rows = 0;
    double seconds = timed([&] { rows = select_once(f.plain); });
    if (rows != kStudents) std::abort();
    return seconds;
}
corvane::bench::RegisterChildJob register_first_students_select("list_students_plain_first", first_students_select_job);

void run_first_calls(benchmark::State& st, const char* job) { corvane::bench::time_first_calls(st, job, fixture().root); }
void BM_ListStudentsDispatchFirstCall(benchmark::State& st) { run_first_calls(st, "list_students_first"); }
BENCHMARK(BM_ListStudentsDispatchFirstCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_ListStudentsSelectUnencryptedFirstCall(benchmark::State& st) { run_first_calls(st, "list_students_plain_first"); }
BENCHMARK(BM_ListStudentsSelectUnencryptedFirstCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GetStudentWith50Interventions(benchmark::State& st)
{
    auto& f = fixture();
    std::string body;
    for (auto _ : st) {
        body = f.dispatch("get_student", Json{{"id", "student-00007"}});
        benchmark::DoNotOptimize(body);
    }
    if (Json::parse(body)["interventions"].size() != kInterventions) std::abort();
}
BENCHMARK(BM_GetStudentWith50Interventions)->Unit(benchmark::kMicrosecond);

} // namespace
