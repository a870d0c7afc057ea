// A returned bundle's verification and landing, against the system tools
// doing the same file work in the same run:
// - BundleMember/Sha256_200MB: verify_staged_member of a 200 MB staged clip
//   (its length, then SHA-256 read 1 MiB at a time), against
//   Reference/Sha256sum_200MB: `sha256sum` of the same file; the page cache
//   is warm for both. Target: at least 0.9 times sha256sum's speed.
// - BundleLanding/100MB_50Clips: land_bundle of a staged bundle of 100 MB
//   (manifest, envelope, journal, 50 clips, the largest 10 MB), every file
//   sealed, flushed and renamed into the inbox, in a fresh child whose rise
//   of resident memory is reported beside the largest file; against
//   Reference/CpSync_100MB_50Clips: `cp -r` of the same files and `sync` of
//   each of them. Targets: at most 2 s; memory under 3 times the largest file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_folder.h"
#include "ble_bridge/bundle_inbox.h"
#include "ble_bridge/bundle_landing.h"
#include "base/key_material.h"
#include "fresh_child.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace bb = corvane::ble_bridge;

constexpr std::string_view kBenchToken = "tok-bench-0001";
constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kLargestClip = 10 * kMiB;

void write_random_file(const fs::path& path, std::size_t size, std::uint32_t seed)
{
    fs::create_directories(path.parent_path());
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(kMiB / 8);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t written = 0; written < size; written += kMiB) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(std::min(kMiB, size - written)));
    }
}

// Runs a program and waits for it; false when it fails.
bool run_program(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void install_bench_database_key()
{
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(0x5a);
    corvane::db::set_cached_database_key(corvane::db::DatabaseKey(bytes));
}

// ---- Member hashing ----

const fs::path& large_member()
{
    static const fs::path path = [] {
        const fs::path file = corvane::bench::bench_folder() / "data" / "BundleStaging" / kBenchToken / "clips" / "1.aac";
        write_random_file(file, 200 * kMiB, 1);
        return file;
    }();
    return path;
}

void BM_MemberSha256(benchmark::State& state)
{
    bb::BundleWorkspace ws{corvane::bench::bench_folder() / "data", {}, {}};
    const std::string digest = bb::sha256_file_nofollow(large_member()).value();
    const bb::BundleMember member{"clips/1.aac", "clip", digest, fs::file_size(large_member())};
    for (auto _ : state) {
        auto verified = bb::verify_staged_member(ws, kBenchToken, bb::BundleFileKind::clip_number(1), member);
        if (!verified || !*verified) state.SkipWithError("the member did not verify");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * member.size));
}
BENCHMARK(BM_MemberSha256)->Name("BundleMember/Sha256_200MB")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Sha256sum(benchmark::State& state)
{
    const std::string file = large_member().string();
    for (auto _ : state)
        if (!run_program({"sha256sum", file})) state.SkipWithError("sha256sum failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(large_member())));
}
BENCHMARK(BM_Sha256sum)->Name("Reference/Sha256sum_200MB")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Landing ----

// The staged bundle, kept apart as the source the staging is linked from.
struct LandingSource {
    fs::path folder;
    bb::BundleManifest manifest;
    std::string manifest_sha;
    std::size_t bytes = 0;
};

const LandingSource& landing_source()
{
    static const LandingSource source = [] {
        LandingSource s;
        s.folder = corvane::bench::bench_folder() / "landing-source";
        std::string members;
        const auto add = [&](std::string id, std::size_t size, std::uint32_t seed) {
            write_random_file(s.folder / id, size, seed);
            const std::string sha = bb::sha256_file_nofollow(s.folder / id).value();
            members += fmt::format(R"({}{{"id":"{}","kind":"clip","sha256":"{}","size":{}}})", members.empty() ? "" : ",", id, sha, size);
            s.bytes += size;
        };
        add("journal.jsonl", kMiB, 2);
        add("clips/1.aac", kLargestClip, 3);
        for (std::uint32_t n = 2; n <= 50; ++n) add(fmt::format("clips/{}.aac", n), 90 * kMiB / 49, 3 + n);
        const std::string manifest = fmt::format(R"({{"v":1,"token":"{}","members":[{}]}})", kBenchToken, members);
        std::ofstream(s.folder / "manifest.json") << manifest;
        // The envelope is not checked by the landing; it is sealed like any file.
        std::ofstream(s.folder / "envelope.json") << std::string(200, 'e');
        s.manifest_sha = bb::sha256_hex(corvane::ble_protocol::bytes_of(manifest));
        s.bytes += manifest.size() + 200;
        return s;
    }();
    return source;
}

fs::path landing_data() { return corvane::bench::bench_folder() / "landing-data"; }

// Stages the bundle by hard links to the source, as if pulled.
void restage()
{
    const LandingSource& source = landing_source();
    fs::remove_all(landing_data());
    const fs::path staging = bb::staging_entry_path(landing_data(), kBenchToken);
    fs::create_directories(staging / "clips");
    for (const auto& entry : fs::recursive_directory_iterator(source.folder))
        if (entry.is_regular_file()) fs::create_hard_link(entry.path(), staging / fs::relative(entry.path(), source.folder));
}

double landing_job()
{
    install_bench_database_key();
    bb::BundleWorkspace ws{corvane::bench::child_data_folder(), {}, {}};
    auto manifest = bb::load_staged_manifest(ws, kBenchToken, std::getenv("CORVANE_BENCH_MANIFEST_SHA"));
    if (!manifest) std::exit(2);
    const double before = corvane::bench::own_peak_mib();
    bool ok = false;
    const double seconds = corvane::bench::timed([&] { ok = bb::land_bundle(ws, kBenchToken, *manifest).has_value(); });
    if (!ok) std::exit(1);
    // The rise of the high-water mark during the landing, for the parent.
    std::ofstream(ws.data_dir / "peak-rise") << (corvane::bench::own_peak_mib() - before);
    return seconds;
}
corvane::bench::RegisterChildJob register_landing("bundle_landing", landing_job);

void BM_LandBundle(benchmark::State& state)
{
    const LandingSource& source = landing_source();
    double rise = 0;
    for (auto _ : state) {
        restage();
        auto inputs = corvane::bench::data_folder_input(landing_data());
        inputs.emplace_back("CORVANE_BENCH_MANIFEST_SHA", source.manifest_sha);
        state.SetIterationTime(corvane::bench::run_in_fresh_child("bundle_landing", inputs).seconds);
        std::ifstream(landing_data() / "peak-rise") >> rise;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.bytes));
    state.counters["peak_rise_MB"] = rise * 1.048576;
    state.counters["largest_file_MB"] = static_cast<double>(kLargestClip) / 1e6;
    state.counters["target_peak_MB"] = 3 * static_cast<double>(kLargestClip) / 1e6;
}
BENCHMARK(BM_LandBundle)->Name("BundleLanding/100MB_50Clips")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CpSync(benchmark::State& state)
{
    const LandingSource& source = landing_source();
    const fs::path target = corvane::bench::bench_folder() / "cp-target";
    const std::string script = R"(cp -r "$1" "$2" && find "$2" -exec sync {} +)";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
        if (!run_program({"sh", "-c", script, "sh", source.folder.string(), target.string()})) state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.bytes));
}
BENCHMARK(BM_CpSync)->Name("Reference/CpSync_100MB_50Clips")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
