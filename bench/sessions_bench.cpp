// Session figures, all through dispatch_command on real SQLCipher files:
// list_sessions over 10,000 sessions next to the same SELECT on an
// unencrypted copy of the file; list_sessions_for_student with 100
// sessions; delete_student of a student with 1,000 sessions (the command
// holds the write lock from its BEGIN IMMEDIATE to its COMMIT).
// Ratios are read from one run with --benchmark_enable_random_interleaving=true:
// run back to back, whichever goes first pays for the process's cold heap.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "app/event_sink.h"
#include "app/state_registry.h"
#include "commands/dispatcher.h"
#include "db/db_state.h"
#include "db/key_material.h"
#include "db/migrations.h"
#include "db/open_connection.h"
#include "sessions/session_record.h"
#include "records/record.h"

#include "bench_folder.h"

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
        auto live = open_keyed(data / "corvane.db");
        auto demo = open_keyed(data / "corvane_demo.db");
        must(db::run_migrations(live).has_value());
        must(db::run_migrations(demo).has_value());
        must(live.execute_batch("INSERT INTO students (id, name) VALUES ('many', 'M'), ('hundred', 'H')").has_value());
        insert_sessions(live, "m", "many", 9900);
        insert_sessions(live, "h", "hundred", 100);
        state = std::make_shared<db::DbState>(data / "corvane.db", std::move(live), std::move(demo), -1);
        states.manage(state);
    }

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
    std::string body;
    for (auto _ : st) {
        body = f.call_for_page("list_sessions", Json::object());
        benchmark::DoNotOptimize(body);
    }
    if (Json::parse(body).size() != 10000) std::abort();
}
BENCHMARK(BM_ListSessions10kDispatch)->Unit(benchmark::kMillisecond);

// The same SELECT on an unencrypted copy of the same file, reading every
// column of every row by its stored type (texts in place, not copied).
void BM_ListSessions10kPlainSelect(benchmark::State& st)
{
    auto& f = fixture();
    const fs::path plain = bench_folder() / "plain.db";
    static bool copied = [&] {
        auto held = db::lock_selected_database(*f.state, false);
        must(held.has_value());
        std::string attach = "ATTACH DATABASE '" + plain.string() + "' AS plaintext KEY '';"
                             "SELECT sqlcipher_export('plaintext'); DETACH DATABASE plaintext;";
        must(held->connection().execute_batch(attach).has_value());
        return true;
    }();
    (void)copied;
    sqlite3* db = nullptr;
    must(sqlite3_open_v2(plain.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK);
    const std::string sql = "SELECT " + records::column_list<sessions::Session>() +
                            " FROM sessions WHERE archived_at IS NULL ORDER BY date DESC";
    sqlite3_stmt* stmt = nullptr;
    must(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK);
    for (auto _ : st) {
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
        if (rows != 10000) std::abort();
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_ListSessions10kPlainSelect)->Unit(benchmark::kMillisecond);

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
