// Session figures, all through dispatch_command on real SQLCipher files:
// list_sessions over 10,000 sessions next to the same SELECT on an
// unencrypted copy of the file; list_sessions_for_student with 100
// sessions; delete_student of a student with 1,000 sessions (the command
// holds the write lock from its BEGIN IMMEDIATE to its COMMIT).
// Each list is measured warm (after one untimed call) and as the first call
// of a freshly executed process; its baseline gets the same page cache size
// and the same warm-up.
// Ratios are read from one run with --benchmark_enable_random_interleaving=true:
// run back to back, whichever goes first pays for the process's cold heap.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "commands/dispatcher.h"
#include "db/db_state.h"
#include "base/key_material.h"
#include "db/migrations.h"
#include "db/open_connection.h"
#include "sessions/session_record.h"
#include "records/record.h"

#include "bench_folder.h"
#include "fresh_child.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using Json = nlohmann::json;

void must(bool ok)
{
    if (!ok) std::abort();
}

using corvane::bench::bench_folder;

db::Connection open_keyed(const fs::path& path)
{
    db::DatabaseKey key;
    key.bytes().fill(0x5a);
    auto conn = db::open_connection(path, db::OpenMode::ReadWriteCreate, db::RawKey{std::move(key)});
    must(conn.has_value());
    return std::move(*conn);
}

// A session the size of a real one: a 40-interval grid of two behaviours,
// notes, pauses and a tag set.
const char* kInsertSessions = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?3)
INSERT INTO sessions (id, student_id, student_name, date, method, behaviors, duration, interval_count, data,
                      phase, context, session_notes, log_entries, peer_enabled, interval_sec, pauses, abc_tags,
                      observation_duration, prompt_each_interval)
SELECT ?1 || '-' || i, ?2, 'Student ' || ?2, printf('2024-%02d-%02dT10:%02d:00.000Z', 1 + i % 12, 1 + i % 28, i % 60),
       'PARTIAL_INTERVAL', '[{"id":"b1","name":"Out of seat"},{"id":"b2","name":"Calling out"}]', 600, 40,
       '[' || (SELECT group_concat('[true,false]') FROM (SELECT 1 FROM n LIMIT 40)) || ']',
       'Baseline', 'Math', 'Quiet room after lunch.',
       '[{"elapsed":30,"id":"n1","role":"note","text":"Started late"},{"elapsed":300,"id":"n2","role":"note","text":"Fire drill"}]',
       1, 15, '[{"end":"2024-03-01T10:05:00Z","reason":"observer","start":"2024-03-01T10:04:00Z"}]',
       '{"antecedents":[{"id":"demand","label":"Demand"}],"consequences":[{"category":"escape","id":"break","label":"Break"}]}',
       600.0, 0
FROM n
)sql";

struct Fixture {
    app::StateRegistry states;
    app::NullEventSink events;
    app::AppContext context;
    std::shared_ptr<db::DbState> state;
    fs::path data;

    Fixture()
    {
        data = bench_folder() / "data" / "com.corvane.app";
        fs::create_directories(data);
        {
            auto live = open_keyed(data / "corvane.db");
            auto demo = open_keyed(data / "corvane_demo.db");
            must(db::run_migrations(live).has_value());
            must(db::run_migrations(demo).has_value());
            must(live.execute_batch("INSERT INTO students (id, name) VALUES ('many', 'M'), ('hundred', 'H')").has_value());
            insert_sessions(live, "m", "many", 9900);
            insert_sessions(live, "h", "hundred", 100);
            // The baseline's unencrypted copy: the same pages exported without a key.
            std::string attach = "ATTACH DATABASE '" + plain_path().string() + "' AS plaintext KEY ''; PRAGMA plaintext.journal_mode = WAL;"
                                 "SELECT sqlcipher_export('plaintext'); DETACH DATABASE plaintext;"
                                 "PRAGMA wal_checkpoint(TRUNCATE);";
            must(live.execute_batch(attach).has_value());
        }
        open_existing();
    }
    // In a fresh child: the files the parent made, opened as start-up opens them.
    explicit Fixture(const fs::path& folder) : data(folder) { open_existing(); }

    void open_existing()
    {
        state = std::make_shared<db::DbState>(data / "corvane.db", open_keyed(data / "corvane.db"),
                                              open_keyed(data / "corvane_demo.db"), -1);
        states.manage(state);
    }
    fs::path plain_path() const { return data / "plain.db"; }

    static void insert_sessions(db::Connection& conn, const std::string& prefix, const std::string& student, int count)
    {
        std::array<db::SqlValue, 3> values = {prefix, student, std::int64_t{count}};
        must(db::execute(conn, kInsertSessions, values).has_value());
    }

    Json call(const std::string& name, Json args)
    {
        Json reply;
        commands::CommandCall c;
        c.name = name;
        c.arguments = std::move(args);
        c.webview_label = "main";
        c.reply = commands::ReplyChannel([&](commands::CallOutcome outcome) {
            must(outcome.ok);
            reply = std::move(outcome.value);
        });
        must(commands::dispatch_command({states, events, context}, std::move(c)));
        return reply;
    }

    // The reply body the shell would send for the call.
    std::string call_for_page(const std::string& name, Json args)
    {
        std::string body;
        commands::CommandCall c;
        c.name = name;
        c.arguments = std::move(args);
        c.webview_label = "main";
        c.reply = commands::ReplyChannel(
            [&](commands::CallOutcome outcome) {
                must(outcome.ok);
                body = commands::reply_body_text(std::move(outcome));
            },
            commands::ReplyForm::Text);
        must(commands::dispatch_command({states, events, context}, std::move(c)));
        return body;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ListSessions10kDispatch(benchmark::State& st)
{
    auto& f = fixture();
    std::string body = f.call_for_page("list_sessions", Json::object()); // warm-up, as the baseline's
    for (auto _ : st) {
        body = f.call_for_page("list_sessions", Json::object());
        benchmark::DoNotOptimize(body);
    }
    if (Json::parse(body).size() != 10000) std::abort();
}
BENCHMARK(BM_ListSessions10kDispatch)->Unit(benchmark::kMillisecond);

// The page's call as the shell makes it, which takes a long list in parts:
// the time until the first part leaves, when the page can begin to read,
// against the whole call (the command's own time, without the page's).
void BM_ListSessions10kFirstPart(benchmark::State& st)
{
    auto& f = fixture();
    auto call_in_parts = [&](double* first_part) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t parts = 0;
        auto sink = std::make_shared<commands::ReplyParts>(
            [&](std::string part) {
                if (parts++ == 0)
                    *first_part = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                benchmark::DoNotOptimize(part);
            },
            std::size_t{1} << 20);
        commands::CommandCall c;
        c.name = "list_sessions";
        c.arguments = Json::object();
        c.webview_label = "main";
        std::string rest;
        c.reply = commands::ReplyChannel(
            [&](commands::CallOutcome outcome) {
                must(outcome.ok);
                rest = commands::reply_body_text(std::move(outcome));
            },
            commands::ReplyForm::Text, sink);
        must(commands::dispatch_command({f.states, f.events, f.context}, std::move(c)));
        must(parts > 1 && rest.starts_with('['));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double first_part = 0;
    call_in_parts(&first_part); // warm-up, as the others'
    double first_sum = 0, whole_sum = 0;
    for (auto _ : st) {
        double whole = call_in_parts(&first_part);
        st.SetIterationTime(first_part);
        first_sum += first_part;
        whole_sum += whole;
    }
    st.counters["whole_ms"] = benchmark::Counter(whole_sum * 1e3 / static_cast<double>(st.iterations()));
    st.counters["first_part_ms"] = benchmark::Counter(first_sum * 1e3 / static_cast<double>(st.iterations()));
}
BENCHMARK(BM_ListSessions10kFirstPart)->UseManualTime()->Unit(benchmark::kMillisecond);

// The bare SELECT of list_sessions on the unencrypted copy, reading every
// column of every row by its stored type (texts in place, not copied), on a
// connection with the command's page cache size.
struct PlainSelect {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;

    explicit PlainSelect(const fs::path& path)
    {
        must(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK);
        must(sqlite3_exec(db, db::kHeldConnectionCacheSize, nullptr, nullptr, nullptr) == SQLITE_OK);
    }
    ~PlainSelect()
    {
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    // One whole read, preparing the statement on first use as the command does.
    std::size_t run()
    {
        if (!stmt) {
            const std::string sql = "SELECT " + records::column_list<sessions::Session>() +
                                    " FROM sessions WHERE archived_at IS NULL ORDER BY date DESC";
            must(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK);
        }
        std::size_t rows = 0, bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c)); break;
                case SQLITE_FLOAT: bytes += static_cast<std::size_t>(sqlite3_column_double(stmt, c)); break;
                case SQLITE_TEXT:
                    benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
                    break;
                default: break;
                }
            }
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(bytes);
        return rows;
    }
};

void BM_ListSessions10kPlainSelect(benchmark::State& st)
{
    static PlainSelect plain(fixture().plain_path());
    must(plain.run() == 10000); // the same warm-up the command gets
    for (auto _ : st) must(plain.run() == 10000);
}
BENCHMARK(BM_ListSessions10kPlainSelect)->Unit(benchmark::kMillisecond);

// First calls: each in a freshly executed process that opens the files the
// fixture made (the command on its DbState, the baseline on the unencrypted
// copy with the same cache size) and times its first read.
using corvane::bench::timed;

double first_list_sessions_job()
{
    Fixture f{corvane::bench::child_data_folder()};
    std::string body;
    double seconds = timed([&] { body = f.call_for_page("list_sessions", Json::object()); });
    must(Json::parse(body).size() == 10000);
    return seconds;
}
corvane::bench::RegisterChildJob register_first_list("list_sessions_first", first_list_sessions_job);

double first_plain_select_job()
{
    PlainSelect plain(corvane::bench::child_data_folder() / "plain.db");
    std::size_t rows = 0;
    double seconds = timed([&] { rows = plain.run(); });
    must(rows == 10000);
    return seconds;
}
corvane::bench::RegisterChildJob register_first_plain("list_sessions_plain_first", first_plain_select_job);

void run_first_calls(benchmark::State& st, const char* job) { corvane::bench::time_first_calls(st, job, fixture().data); }
void BM_ListSessions10kDispatchFirstCall(benchmark::State& st) { run_first_calls(st, "list_sessions_first"); }
BENCHMARK(BM_ListSessions10kDispatchFirstCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_ListSessions10kPlainSelectFirstCall(benchmark::State& st) { run_first_calls(st, "list_sessions_plain_first"); }
BENCHMARK(BM_ListSessions10kPlainSelectFirstCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListSessionsForStudent100(benchmark::State& st)
{
    auto& f = fixture();
    std::string body;
    for (auto _ : st) {
        body = f.call_for_page("list_sessions_for_student", {{"studentId", "hundred"}});
        benchmark::DoNotOptimize(body);
    }
    if (Json::parse(body).size() != 100) std::abort();
}
BENCHMARK(BM_ListSessionsForStudent100)->Unit(benchmark::kMillisecond);

void BM_DeleteStudent1000Sessions(benchmark::State& st)
{
    auto& f = fixture();
    int round = 0;
    for (auto _ : st) {
        st.PauseTiming();
        const std::string id = "gone-" + std::to_string(round++);
        {
            auto held = db::lock_selected_database(*f.state, false);
            must(held.has_value());
            std::array<db::SqlValue, 1> key = {id};
            must(db::execute(held->connection(), "INSERT INTO students (id, name) VALUES (?1, 'G')", key).has_value());
            Fixture::insert_sessions(held->connection(), id, id, 1000);
        }
        st.ResumeTiming();
        Json report = f.call("delete_student", {{"id", id}});
        if (report["sessions"] != 1000) std::abort();
    }
}
BENCHMARK(BM_DeleteStudent1000Sessions)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
