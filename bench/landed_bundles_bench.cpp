// The landed-bundle listing at a full inbox: 200 bundles landed through the
// real staging and landing code into a real data folder, listed against
// real live and demo SQLCipher files (every manifest is opened and hashed,
// every digest looked up among the tombstones). Beside the listing's time,
// "locked_ms" is the longest a database command waited for the live
// connection while one listing ran (the mean over the runs, and the worst
// run): a second thread takes and releases the lock in a loop, so its
// longest wait is how long the listing held it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "ble_bridge/bundle_inbox.h"
#include "ble_bridge/bundle_landing.h"
#include "ble_bridge/checkout_rows.h"
#include "ble_bridge/landed_bundle_commands.h"
#include "db/db_state.h"
#include "base/key_material.h"
#include "db/migrations.h"
#include "db/open_connection.h"

#include "bench_folder.h"

namespace {

namespace fs = std::filesystem;
namespace bb = corvane::ble_bridge;
namespace db = corvane::db;

constexpr int kBundles = 200;

[[noreturn]] void landed_bench_fail(const std::string& why)
{
    std::fprintf(stderr, "landed bundles bench set-up failed: %s\n", why.c_str());
    std::abort();
}

db::DatabaseKey landed_bench_key(std::uint8_t byte)
{
    db::DatabaseKey key;
    key.bytes().fill(byte);
    return key;
}

db::Connection landed_bench_database(const fs::path& path)
{
    auto conn = db::open_connection(path, db::OpenMode::ReadWriteCreate, db::RawKey{landed_bench_key(0x41)});
    if (!conn) landed_bench_fail("open " + path.string());
    if (!db::run_migrations(*conn)) landed_bench_fail("migrate " + path.string());
    return std::move(*conn);
}

bb::InboxBytes landed_bench_bytes(std::string_view text) { return bb::InboxBytes(text.begin(), text.end()); }

void landed_bench_stage(const bb::BundleWorkspace& ws, std::string_view token, std::string_view id, const bb::InboxBytes& bytes)
{
    auto staged = bb::append_staged_chunk(ws, token, id, 0, bytes);
    if (!staged) landed_bench_fail(staged.error().text());
}

// A small returned observation: manifest, envelope, a journal of 40 commands
// and two voice clips of 8 KiB.
void landed_bench_land(const bb::BundleWorkspace& ws, const std::string& token)
{
    std::string journal;
    for (int i = 0; i < 40; ++i) journal += fmt::format("{{\"seq\":{},\"t\":{},\"cmd\":\"tap\",\"button\":1}}\n", i + 1, i * 1500);
    const bb::InboxBytes journal_bytes = landed_bench_bytes(journal);
    const bb::InboxBytes clip(8192, 0x5c);
    const std::string manifest = fmt::format(
        R"({{"v":1,"token":"{}","members":[{{"id":"journal.jsonl","kind":"journal","sha256":"{}","size":{}}},)"
        R"({{"id":"clips/1.aac","kind":"clip","sha256":"{}","size":{}}},{{"id":"clips/2.aac","kind":"clip","sha256":"{}","size":{}}}]}})",
        token, bb::sha256_hex(journal_bytes), journal_bytes.size(), bb::sha256_hex(clip), clip.size(), bb::sha256_hex(clip),
        clip.size());
    landed_bench_stage(ws, token, "manifest.json", landed_bench_bytes(manifest));
    landed_bench_stage(ws, token, "envelope.json", bb::InboxBytes(120, 0x17));
    landed_bench_stage(ws, token, "journal.jsonl", journal_bytes);
    landed_bench_stage(ws, token, "clips/1.aac", clip);
    landed_bench_stage(ws, token, "clips/2.aac", clip);
    auto loaded = bb::load_staged_manifest(ws, token, bb::sha256_hex(landed_bench_bytes(manifest)));
    if (!loaded) landed_bench_fail("manifest of " + token);
    if (auto landed = bb::land_bundle(ws, token, *loaded); !landed) landed_bench_fail(landed.error().text());
}

struct LandedBenchInbox {
    fs::path data_dir;
    std::shared_ptr<db::DbState> databases;
};

LandedBenchInbox& landed_bench_inbox()
{
    static LandedBenchInbox* inbox = [] {
        auto* made = new LandedBenchInbox;
        made->data_dir = corvane::bench::bench_folder() / "landed-bundles";
        fs::create_directories(made->data_dir);
        db::set_cached_database_key(landed_bench_key(0x5a));
        bb::BundleWorkspace ws;
        ws.data_dir = made->data_dir;
        for (int i = 0; i < kBundles; ++i) landed_bench_land(ws, fmt::format("tok-bench-{:04}", i));
        auto live = landed_bench_database(made->data_dir / "corvane.db");
        auto demo = landed_bench_database(made->data_dir / "corvane_demo.db");
        // Tombstones of other bundles, as a desktop that discarded some keeps.
        for (int i = 0; i < 50; ++i)
            if (!bb::add_discard_tombstone(live, fmt::format("tok-gone-{:04}", i), std::string(64, 'a')))
                landed_bench_fail("tombstone");
        made->databases = std::make_shared<db::DbState>(made->data_dir / "corvane.db", std::move(live), std::move(demo), -1);
        return made;
    }();
    return *inbox;
}

void BM_ListLandedBundles(benchmark::State& state)
{
    LandedBenchInbox& inbox = landed_bench_inbox();
    double longest_wait_ms = 0;
    double summed_wait_ms = 0;
    for (auto _ : state) {
        std::atomic<bool> listing{true};
        double wait_ms = 0;
        std::thread probe([&] {
            while (listing.load()) {
                const auto asked = std::chrono::steady_clock::now();
                auto choice = db::select_database(*inbox.databases, false);
                if (!choice) return;
                auto held = db::lock_database(*choice);
                const auto got = std::chrono::steady_clock::now();
                wait_ms = std::max(wait_ms, std::chrono::duration<double, std::milli>(got - asked).count());
                std::this_thread::yield();
            }
        });
        auto listed = bb::list_landed_bundles(inbox.data_dir, *inbox.databases);
        listing = false;
        probe.join();
        if (!listed || listed->size() != static_cast<std::size_t>(kBundles)) {
            state.SkipWithError("the listing did not answer every bundle");
            return;
        }
        longest_wait_ms = std::max(longest_wait_ms, wait_ms);
        summed_wait_ms += wait_ms;
    }
    state.counters["bundles"] = kBundles;
    // A loaded machine may stop the probe between its two clock reads, so
    // the worst run says more about the machine than the typical one.
    state.counters["locked_ms"] = summed_wait_ms / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["locked_ms_worst"] = longest_wait_ms;
}
BENCHMARK(BM_ListLandedBundles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
