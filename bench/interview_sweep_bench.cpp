// The sweep of interview audio files at the page's start: 1,000 files named
// like interview audio in the managed interviews folder, of which the rows of
// the live database name 100, against listing the same folder, the least any
// sweep of it can cost. The 900 files the sweep removes are put back, untimed,
// before each run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_folder.h"
#include "db/db_state.h"
#include "db/migrations.h"
#include "db/open_connection.h"
#include "interviews/interview_audio.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 1000;
// Rows name files 0 to 99, so the sweep should remove 100 to 999.
constexpr int kReferenced = 100;

db::DatabaseKey sweep_key()
{
    db::DatabaseKey key;
    key.bytes().fill(0x3a);
    return key;
}

// Adding 10000 keeps every number five digits wide for the 1,000 files: 7 gives
// "000010007-aaaa-bbbb-cccc". Rows and file names both take their id from here, which is what
// makes them match.
std::string file_id(int i) { return "0000" + std::to_string(10000 + i) + "-aaaa-bbbb-cccc"; }

struct SweepFolder {
    std::unique_ptr<db::DbState> state;
    fs::path managed;
    fs::path folder;

    SweepFolder()
    {
        const fs::path data = bench::bench_folder() / "data" / "com.corvane.app";
        managed = data / "corvane-data";
        folder = managed / "interviews";
        fs::create_directories(folder);
        // Creates and migrates a database under the bench key; without a usable one the benchmark
        // has nothing to measure, so it aborts.
        auto open = [&](const char* name) {
            auto conn = db::open_connection(data / name, db::OpenMode::ReadWriteCreate, db::RawKey{sweep_key()});
            if (!conn || !db::run_migrations(*conn)) std::abort();
            return std::move(*conn);
        };
        auto live = open("corvane.db");
        std::string rows = "INSERT INTO students (id, name) VALUES ('st1', 'Ada');";
        // Each audio_path is the full path under which fill() makes the file, built from the same
        // folder and id.
        for (int i = 0; i < kReferenced; ++i)
            rows += "INSERT INTO interviews (id, student_id, created_at, status, audio_path) VALUES ('" + file_id(i) +
                    "', 'st1', '2026-01-01T00:00:00Z', 'ready', '" + (folder / ("interview_" + file_id(i) + ".wav")).string() + "');";
        if (!live.execute_batch(rows)) std::abort();
        // The live connection is moved into the state, so its rows have to be inserted before
        // this.
        state = std::make_unique<db::DbState>(data / "corvane.db", std::move(live), open("corvane_demo.db"), -1);
    }

    void fill() const
    {
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file = folder / ("interview_" + file_id(i) + ".wav");
            // Only missing files are written: all 1,000 the first time, the 900 swept ones after
            // that.
            if (!fs::exists(file)) std::ofstream(file) << "RIFF";
        }
    }
};

SweepFolder& sweep_folder()
{
    // Both benchmarks share this one folder; it is never deleted, so no destructor runs at exit.
    static SweepFolder* made = new SweepFolder();
    return *made;
}

void BM_SweepThousandInterviewFiles(benchmark::State& state)
{
    auto& f = sweep_folder();
    for (auto _ : state) {
        state.PauseTiming();
        f.fill();
        state.ResumeTiming();
        auto removed = interviews::sweep_interview_wavs(*f.state, f.managed.string());
        // 1000 - 100 = 900 must go in each run; another count means the timing is of different
        // work.
        if (!removed || *removed != kFiles - kReferenced) state.SkipWithError("the sweep removed the wrong files");
    }
}
BENCHMARK(BM_SweepThousandInterviewFiles)->Unit(benchmark::kMillisecond);

void BM_ListThousandInterviewFiles(benchmark::State& state)
{
    auto& f = sweep_folder();
    // An earlier sweep leaves just 100 files, so the folder is filled again before it is listed.
    f.fill();
    for (auto _ : state) {
        int seen = 0;
        for (const auto& entry : fs::directory_iterator(f.folder)) seen += entry.path().filename().string().starts_with("interview_");
        benchmark::DoNotOptimize(seen);
    }
}
BENCHMARK(BM_ListThousandInterviewFiles)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace corvane
