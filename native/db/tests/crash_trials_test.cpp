// Crash-safety trials: a real process runs a snapshot, a backup, a restore
// candidate's preparation or a restore's installation on a real SQLCipher
// data folder and is killed with SIGKILL at a moment spread over the
// operation's measured duration. After every kill:
//   - every published snapshot, and the backup destination, is either absent
//     (or the file it replaced) or complete and valid;
//   - the next start opens the data folder, sweeps what the killed process
//     left behind, and finds the live database whole (integrity "ok") and
//     either the old or, for a restore, the new one;
//   - a live database that became the new one has its pre-restore snapshot,
//     holding the old one.
// The kill moments come from a fixed seed; a failing trial names its moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/durable_file.h"
#include "db/open_connection.h"
#include "db/snapshot_check_cache.h"
#include "db/snapshot_files.h"
#include "db/snapshot_writer.h"
#include "db/tests/db_test_support.h"

extern char** environ;

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Four operations: 200 trials; CORVANE_CRASH_TRIALS sets another count per
// operation (the reliability figure is taken with more).
const int kTrialsPerOperation = [] {
    const char* wanted = std::getenv("CORVANE_CRASH_TRIALS");
    return wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 50;
}();
constexpr std::uint32_t kSeed = 20261217;
constexpr const char* kOldMarker = "old-live";
constexpr const char* kNewMarker = "new-backup";
constexpr const char* kEarlierBackupMarker = "earlier-backup";
// Quotes, an apostrophe and letters outside ASCII, as a practitioner may type.
const std::string kPassphrase = "Ünïcødé \"quoted\" pass'phrase — 例え";

struct Finished {
    int status = 0; // waitpid status
    std::string out;
    double seconds_after_ready = 0;
};

// One driver process: its standard output is read through a pipe, its
// standard error goes to a file for the failure message.
class Driver {
public:
    Driver(const std::vector<std::string>& args, const fs::path& error_file)
    {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<std::string> all{CORVANE_DB_DRIVER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, CORVANE_DB_DRIVER, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        out_fd_ = pipe_fds[0];
    }
    ~Driver()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        if (out_fd_ >= 0) ::close(out_fd_);
    }
    bool started() const { return pid_ > 0; }

    // Reads until the driver says "ready" (or ends); false when it never did.
    bool wait_ready()
    {
        while (out_.find("ready\n") == std::string::npos) {
            if (!read_some(std::chrono::seconds(60))) return false;
        }
        ready_at_ = Clock::now();
        return true;
    }
    void kill_now() { ::kill(pid_, SIGKILL); }
    Finished wait()
    {
        while (read_some(std::chrono::seconds(120))) {
        }
        Finished done;
        ::waitpid(pid_, &done.status, 0);
        pid_ = -1;
        done.out = out_;
        done.seconds_after_ready = std::chrono::duration<double>(Clock::now() - ready_at_).count();
        return done;
    }

private:
    bool read_some(std::chrono::seconds limit)
    {
        pollfd p{out_fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) <= 0) return false;
        char buffer[4096];
        ssize_t got = ::read(out_fd_, buffer, sizeof buffer);
        if (got <= 0) return false;
        out_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string out_;
    Clock::time_point ready_at_ = Clock::now();
};

bool exited_ok(const Finished& f) { return WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0; }

std::string error_text(const fs::path& file) { return testing::read_file(file); }

// Runs the driver to its end; the test fails with its standard error otherwise.
Finished run_driver(const std::vector<std::string>& args, const fs::path& error_file)
{
    Driver driver(args, error_file);
    EXPECT_TRUE(driver.started());
    driver.wait_ready();
    Finished done = driver.wait();
    EXPECT_TRUE(exited_ok(done)) << fmt::format("{}: {}", fmt::join(args, " "), error_text(error_file));
    return done;
}

// The operation's own duration as the driver reports it ("seconds N").
std::optional<double> reported_seconds(const std::string& out)
{
    auto at = out.find("seconds ");
    if (at == std::string::npos) return std::nullopt;
    return std::stod(out.substr(at + 8));
}

std::string marker_line(const std::string& out)
{
    auto at = out.find("ok ");
    if (at == std::string::npos) return {};
    return out.substr(at + 3, out.find('\n', at) - at - 3);
}

// The marker of a database file after a full validation (integrity, schema
// version, counts), or why it is not a valid database. With `journal_mode`,
// the file's journal mode is read on the same connection, so that a file under
// a passphrase has its key derived once.
std::expected<std::string, std::string> validated_marker(const fs::path& path, KeySource key = {},
                                                         std::string* journal_mode = nullptr)
{
    auto conn = open_connection(path, OpenMode::ReadOnly, std::move(key));
    if (!conn) return std::unexpected(fmt_db_open_error(conn.error()));
    auto summary = validate_backup_database(*conn);
    if (!summary) return std::unexpected(summary.error());
    auto text = query_text(*conn, "SELECT COALESCE((SELECT value FROM settings WHERE key = 'driver:marker'), '')");
    if (!text) return std::unexpected(text.error().message);
    if (journal_mode) *journal_mode = query_text(*conn, "PRAGMA journal_mode").value_or("");
    return *text;
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What an interrupted run may leave that the next start must have swept:
// staging files of snapshots and of the scheduler state, and private restore
// staging copies, each with its side files.
bool is_sweepable_leftover(const std::string& name)
{
    return name.find(".tmp") != std::string::npos || name.starts_with(".corvane-restore-source-");
}

bool is_candidate_file(const std::string& name) { return name.starts_with("corvane.db.restoring"); }

// A killed backup may leave a part of its copy beside the destination, but
// only hidden, the user's alone, and re-keyed: never a file that this
// computer's key opens.
void expect_no_readable_copy(const fs::path& folder, const std::string& backup_name)
{
    for (const auto& name : names_in(folder)) {
        if (name == backup_name) continue;
        SCOPED_TRACE("left beside the backup: " + name);
        EXPECT_TRUE(name.starts_with(".")) << "a half-made backup the user can see";
        struct stat status {};
        ASSERT_EQ(::lstat((folder / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        if (status.st_size < 4096) continue; // not one page yet
        auto conn = open_connection(folder / name, OpenMode::ReadOnly);
        if (!conn) continue;
        EXPECT_FALSE(query_int64(*conn, "SELECT COUNT(*) FROM sqlite_master").has_value())
            << "this computer's key reads the copy";
    }
}

enum class Operation { Snapshot, Backup, Prepare, Install };

class CrashTrials : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        shared_ = new testing::TempFolder();
        const fs::path root = shared_->path();
        const fs::path errors = root / "setup.err";
        testing::write_file(root / "passphrase", kPassphrase);
        // The old live database: the template every trial starts from.
        fs::create_directories(root / "old");
        run_driver({"init", (root / "old").string(), (root / "key").string(), "2"}, errors);
        run_driver({"mark", (root / "old").string(), (root / "key").string(), kOldMarker}, errors);
        // The backup to restore: the same data marked new, both as a file
        // under this computer's key and as a passphrase backup.
        fs::copy(root / "old", root / "new", fs::copy_options::recursive);
        run_driver({"mark", (root / "new").string(), (root / "key").string(), kNewMarker}, errors);
        fs::copy_file(root / "new" / "corvane.db", root / "new-keyed.db");
        run_driver({"backup", (root / "new").string(), (root / "key").string(), (root / "new-passphrase.db").string(),
                    (root / "passphrase").string()},
                   errors);
        // An earlier backup the trials' backups replace.
        run_driver({"mark", (root / "new").string(), (root / "key").string(), kEarlierBackupMarker}, errors);
        run_driver({"backup", (root / "new").string(), (root / "key").string(), (root / "earlier-backup.db").string(),
                    (root / "passphrase").string()},
                   errors);
        auto key = parse_hex_key(testing::read_file(root / "key"), nullptr);
        ASSERT_TRUE(key.has_value());
        set_cached_database_key(*key);
    }
    static void TearDownTestSuite()
    {
        delete shared_;
        shared_ = nullptr;
    }

    fs::path root() const { return shared_->path(); }
    std::string key_file() const { return (root() / "key").string(); }
    std::string passphrase_file() const { return (root() / "passphrase").string(); }

    // A fresh data folder copied from the template, with an output folder
    // outside it for backups.
    fs::path fresh_trial(int index)
    {
        fs::path trial = trials_.path() / fmt::format("trial-{}", index);
        fs::create_directories(trial);
        fs::copy(root() / "old", trial / "data", fs::copy_options::recursive);
        fs::create_directories(trial / "out");
        return trial;
    }

    std::vector<std::string> arguments(Operation op, const fs::path& trial, int index) const
    {
        const std::string data = (trial / "data").string();
        // Every other restore comes from the passphrase backup.
        const bool with_passphrase = index % 2 == 1;
        const std::string source = (root() / (with_passphrase ? "new-passphrase.db" : "new-keyed.db")).string();
        switch (op) {
        case Operation::Snapshot: return {"snapshot", data, key_file()};
        case Operation::Backup: return {"backup", data, key_file(), (trial / "out" / "backup.db").string(), passphrase_file()};
        case Operation::Prepare:
            if (with_passphrase) return {"prepare", data, key_file(), source, passphrase_file()};
            return {"prepare", data, key_file(), source};
        case Operation::Install:
            if (with_passphrase) return {"restore", data, key_file(), source, passphrase_file()};
            return {"restore", data, key_file(), source};
        }
        return {};
    }

    // How long the operation runs from "ready" to its end, uninterrupted (the
    // quickest of three runs: a busy machine only stretches the trials, so
    // their moments still fall inside the operation); this also proves that
    // it succeeds when nothing kills it.
    double measure(Operation op)
    {
        double quickest = 1e9;
        for (int i = 0; i < 3; ++i) {
            fs::path trial = fresh_trial(1000 + i);
            if (op == Operation::Backup) fs::copy_file(root() / "earlier-backup.db", trial / "out" / "backup.db");
            Finished done = run_driver(arguments(op, trial, i), trial / "driver.err");
            quickest = std::min(quickest, reported_seconds(done.out).value_or(done.seconds_after_ready));
            check_after(op, trial, true);
        }
        return quickest;
    }

    // The checks after a trial; `completed` when the operation ran to its end.
    void check_after(Operation op, const fs::path& trial, bool completed)
    {
        const fs::path data = trial / "data";
        const fs::path snapshots = data / "snapshots";

        // Published snapshots are complete and valid, whatever the moment.
        int snapshot_count = 0;
        std::optional<std::string> pre_restore_marker;
        for (const auto& name : names_in(snapshots)) {
            auto parsed = parse_snapshot_file_name(name);
            if (!parsed) continue;
            ++snapshot_count;
            auto marker = validated_marker(snapshots / name);
            ASSERT_TRUE(marker.has_value()) << name << ": " << marker.error();
            EXPECT_EQ(*marker, kOldMarker) << name;
            if (parsed->kind.type == SnapshotKind::Type::PreRestore) pre_restore_marker = *marker;
        }
        EXPECT_LE(snapshot_count, 1);
        if (op == Operation::Snapshot && completed) {
            EXPECT_EQ(snapshot_count, 1);
        }

        // The backup destination holds the earlier backup or the complete new one.
        if (op == Operation::Backup) {
            const fs::path destination = trial / "out" / "backup.db";
            std::string journal_mode;
            auto marker = validated_marker(destination, Passphrase{SecretText(kPassphrase)}, &journal_mode);
            ASSERT_TRUE(marker.has_value()) << marker.error();
            EXPECT_TRUE(*marker == kEarlierBackupMarker || *marker == kOldMarker) << *marker;
            if (completed) {
                EXPECT_EQ(*marker, kOldMarker);
            }
            EXPECT_EQ(journal_mode, "delete");
            expect_no_readable_copy(trial / "out", "backup.db");
        }

        // The next start opens the folder and sweeps the leftovers.
        Finished next = run_driver({"marker", data.string(), key_file()}, trial / "next-start.err");
        if (!exited_ok(next)) return;
        const std::string live_marker = marker_line(next.out);
        for (const auto& name : names_in(data))
            EXPECT_FALSE(is_sweepable_leftover(name)) << "left in the data folder after the next start: " << name;
        for (const auto& name : names_in(snapshots))
            EXPECT_FALSE(is_sweepable_leftover(name)) << "left in the snapshots folder after the next start: " << name;

        // The live database is whole, and the old one or (only for a restore)
        // the new one.
        auto whole = validated_marker(data / "corvane.db");
        ASSERT_TRUE(whole.has_value()) << whole.error();
        EXPECT_EQ(*whole, live_marker);
        if (op == Operation::Install) {
            EXPECT_TRUE(live_marker == kOldMarker || live_marker == kNewMarker) << live_marker;
            if (completed) {
                EXPECT_EQ(live_marker, kNewMarker);
            }
            // A replaced database was saved first.
            if (live_marker == kNewMarker) {
                EXPECT_EQ(pre_restore_marker.value_or("none"), kOldMarker);
            }
        } else {
            EXPECT_EQ(live_marker, kOldMarker);
        }
        // A candidate a killed restore left is swept at start as well.
        for (const auto& name : names_in(data))
            EXPECT_FALSE(is_candidate_file(name)) << "left in the data folder after the next start: " << name;
    }

    void run_trials(Operation op)
    {
        double duration = measure(op);
        ASSERT_FALSE(HasFailure()) << "the operation fails even when nothing kills it";
        std::mt19937 random(kSeed + static_cast<std::uint32_t>(op));
        std::uniform_real_distribution<double> jitter(0.0, 1.0);
        int killed = 0, candidates_left = 0;
        for (int i = 0; i < kTrialsPerOperation; ++i) {
            // Evenly spread over the duration, each moment jittered within its
            // slice.
            const double at = duration * (i + jitter(random)) / kTrialsPerOperation;
            SCOPED_TRACE(fmt::format("trial {} (seed {}), killed {:.1f} ms after ready of a {:.1f} ms operation", i, kSeed,
                                     at * 1000, duration * 1000));
            fs::path trial = fresh_trial(i);
            if (op == Operation::Backup) fs::copy_file(root() / "earlier-backup.db", trial / "out" / "backup.db");
            bool completed = false;
            {
                Driver driver(arguments(op, trial, i), trial / "driver.err");
                ASSERT_TRUE(driver.started());
                ASSERT_TRUE(driver.wait_ready()) << error_text(trial / "driver.err");
                std::this_thread::sleep_for(std::chrono::duration<double>(at));
                driver.kill_now();
                Finished done = driver.wait();
                completed = exited_ok(done);
                // A run that beat its moment was quicker than the estimate:
                // later moments are spread over its duration instead.
                if (completed) duration = std::min(duration, reported_seconds(done.out).value_or(duration));
                if (WIFSIGNALED(done.status)) ++killed;
                else
                    ASSERT_TRUE(completed) << "the operation failed by itself: " << error_text(trial / "driver.err");
            }
            bool candidate_left = false;
            for (const auto& name : names_in(trial / "data")) candidate_left |= is_candidate_file(name);
            if (candidate_left) ++candidates_left;
            check_after(op, trial, completed);
            if (HasFailure()) return;
            std::error_code ignored;
            fs::remove_all(trial, ignored);
        }
        // Most moments must really fall inside the operation, not after it.
        EXPECT_GE(killed, kTrialsPerOperation / 2);
        RecordProperty("killed", killed);
        RecordProperty("candidates_left", candidates_left);
        std::printf("[crash trials] %d of %d killed mid-operation; %d left a restore candidate\n", killed,
                    kTrialsPerOperation, candidates_left);
    }

    static testing::TempFolder* shared_;
    testing::TempFolder trials_;
};

testing::TempFolder* CrashTrials::shared_ = nullptr;

TEST_F(CrashTrials, AKilledSnapshotLeavesNothingHalfWritten) { run_trials(Operation::Snapshot); }
TEST_F(CrashTrials, AKilledBackupLeavesTheEarlierBackupOrTheCompleteNewOne) { run_trials(Operation::Backup); }
TEST_F(CrashTrials, AKilledRestorePreparationLeavesTheLiveDatabaseAsItWas) { run_trials(Operation::Prepare); }
TEST_F(CrashTrials, AKilledRestoreLeavesTheOldOrTheNewDatabaseAndTheOldOneSaved) { run_trials(Operation::Install); }

// A folder to watch and the names in it that end the driver.
struct Watch {
    fs::path folder;
    std::function<bool(std::string_view)> wanted;
};

// Starts the driver and kills it the moment a file that one of the watches
// wants is created; whether it was killed there.
bool kill_on_creation(const std::vector<std::string>& args, const std::vector<Watch>& watches, const fs::path& error_file)
{
    int inotify = ::inotify_init1(IN_CLOEXEC);
    if (inotify < 0) return false;
    std::map<int, const Watch*> by_descriptor;
    for (const auto& watch : watches) {
        int wd = ::inotify_add_watch(inotify, watch.folder.c_str(), IN_CREATE);
        if (wd < 0) return false;
        by_descriptor[wd] = &watch;
    }
    Driver driver(args, error_file);
    bool seen = false;
    while (!seen) {
        pollfd p{inotify, POLLIN, 0};
        if (::poll(&p, 1, 120'000) <= 0) break; // the driver ended without making one
        alignas(inotify_event) char buffer[4096];
        ssize_t got = ::read(inotify, buffer, sizeof buffer);
        if (got <= 0) break;
        for (char* at = buffer; at < buffer + got;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            auto watch = by_descriptor.find(event->wd);
            if (event->len > 0 && watch != by_descriptor.end() && watch->second->wanted(event->name)) seen = true;
            at += sizeof(inotify_event) + event->len;
        }
    }
    if (seen) driver.kill_now();
    Finished done = driver.wait();
    ::close(inotify);
    return seen && WIFSIGNALED(done.status);
}

bool is_private_staging(std::string_view name) { return name.starts_with(".corvane-export-"); }

// Removes a folder made outside the test's own temporary folder.
struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd()
    {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

TEST_F(CrashTrials, ABackupKilledWhileItCopiesLeavesNoCopyThisComputersKeyOpens)
{
    struct Case {
        fs::path out;
        bool crossing; // on another file system than the data folder
    };
    // The destination on the data folder's file system (killed as its
    // private copy starts, or as anything appears beside the destination),
    // and, where the machine has one, on another, where the re-keyed copy
    // is written beside the destination (killed as that starts).
    std::vector<Case> cases{{trials_.path() / "beside", false}};
    RemovedAtEnd elsewhere;
    struct stat here {}, shm {};
    ::stat(trials_.path().c_str(), &here);
    if (::stat("/dev/shm", &shm) == 0 && shm.st_dev != here.st_dev && ::access("/dev/shm", W_OK) == 0) {
        char pattern[] = "/dev/shm/corvane-backup-XXXXXX";
        if (::mkdtemp(pattern)) {
            elsewhere.path = pattern;
            cases.push_back({elsewhere.path, true});
        }
    }
    if (cases.size() == 1) std::printf("[crash trials] no second file system here: the crossing copy is not tried\n");
    int index = 3000;
    for (const auto& c : cases) {
        const fs::path& out = c.out;
        SCOPED_TRACE("destination folder " + out.string());
        fs::create_directories(out);
        fs::path trial = fresh_trial(index++);
        const std::string data = (trial / "data").string();
        // Large enough that the copy is still running when the kill lands.
        run_driver({"init", data, key_file(), "24"}, trial / "init.err");
        std::vector<Watch> watches{{out, [](std::string_view) { return true; }}};
        if (!c.crossing) watches.push_back({trial / "data", is_private_staging});
        ASSERT_TRUE(kill_on_creation({"backup", data, key_file(), (out / "backup.db").string(), passphrase_file()}, watches,
                                     trial / "killed.err"))
            << error_text(trial / "killed.err");
        EXPECT_FALSE(fs::exists(out / "backup.db"));
        if (c.crossing) {
            EXPECT_EQ(names_in(out).size(), 1u) << "the part the killed backup wrote";
        }
        expect_no_readable_copy(out, "backup.db");

        // The next start sweeps the data folder, the next backup the folder
        // it writes to; the new backup is the user's alone.
        run_driver({"backup", data, key_file(), (out / "second.db").string(), passphrase_file()}, trial / "next.err");
        EXPECT_EQ(names_in(out), std::vector<std::string>{"second.db"});
        for (const auto& name : names_in(trial / "data"))
            EXPECT_FALSE(is_sweepable_leftover(name)) << "left in the data folder: " << name;
        struct stat status {};
        ASSERT_EQ(::stat((out / "second.db").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        auto marker = validated_marker(out / "second.db", Passphrase{SecretText(kPassphrase)});
        ASSERT_TRUE(marker.has_value()) << marker.error();
        EXPECT_EQ(*marker, kOldMarker);
    }
}

TEST_F(CrashTrials, ARestoreCandidateLeftByAKilledRestoreIsSweptAtTheNextStart)
{
    fs::path trial = fresh_trial(3001);
    const fs::path data = trial / "data";
    ASSERT_TRUE(kill_on_creation({"prepare", data.string(), key_file(), (root() / "new-keyed.db").string()},
                                 {{data, [](std::string_view name) { return name == "corvane.db.restoring"; }}},
                                 trial / "killed.err"))
        << error_text(trial / "killed.err");
    ASSERT_TRUE(fs::exists(data / "corvane.db.restoring"));
    Finished next = run_driver({"marker", data.string(), key_file()}, trial / "next-start.err");
    EXPECT_EQ(marker_line(next.out), kOldMarker);
    for (const auto& name : names_in(data)) EXPECT_FALSE(is_candidate_file(name)) << "left after the next start: " << name;
}

TEST_F(CrashTrials, StaleWorkingFilesBesideASnapshotAreRemovedAtTheNextStart)
{
    fs::path trial = fresh_trial(3002);
    const fs::path data = trial / "data";
    run_driver({"snapshot", data.string(), key_file()}, trial / "snapshot.err");
    std::string snapshot;
    for (const auto& name : names_in(data / "snapshots"))
        if (parse_snapshot_file_name(name)) snapshot = name;
    ASSERT_FALSE(snapshot.empty());
    const fs::path path = data / "snapshots" / snapshot;
    // What a reader of the snapshot killed while it had it open leaves.
    const fs::path saved = trial / "saved";
    fs::create_directories(saved);
    {
        auto reader = open_connection(path, OpenMode::ReadOnly);
        ASSERT_TRUE(reader.has_value());
        ASSERT_TRUE(query_int64(*reader, "SELECT COUNT(*) FROM students").has_value());
        for (const char* suffix : {"-wal", "-shm"})
            if (fs::exists(path_with_suffix(path, suffix))) fs::copy_file(path_with_suffix(path, suffix), saved / suffix);
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        if (fs::exists(saved / suffix))
            fs::copy_file(saved / suffix, path_with_suffix(path, suffix), fs::copy_options::overwrite_existing);
        else
            testing::write_file(path_with_suffix(path, suffix), std::string(32768, '\0'));
    }
    testing::write_file(data / "snapshots" / "notes.txt-wal", "not ours");

    run_driver({"open", data.string(), key_file()}, trial / "next-start.err");
    // The snapshot's kept check stays beside it.
    EXPECT_EQ(names_in(data / "snapshots"), (std::vector<std::string>{snapshot, "notes.txt-wal", kSnapshotChecksFileName}));
    auto marker = validated_marker(path);
    ASSERT_TRUE(marker.has_value()) << marker.error();
    EXPECT_EQ(*marker, kOldMarker);
}

// The few milliseconds between the rename of the candidate over the live file
// and the removal of the old side files are too short for timed kills to
// find reliably, so the states a kill there leaves are built directly: the
// new file in place beside the old database's empty "-wal" and its "-shm"
// (left by the pre-restore snapshot's read-only open), with or without the
// candidate's own side files. The next start must open the new database whole.
TEST_F(CrashTrials, AKillJustAfterTheSwapLeavesTheNewDatabaseWhole)
{
    struct Case {
        const char* name;
        bool old_side_files;
        bool candidate_side_files;
    };
    const Case cases[] = {
        {"old side files", true, false},
        {"old and candidate side files", true, true},
        {"no side files", false, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path trial = fresh_trial(2000 + index++);
        const fs::path live = trial / "data" / "corvane.db";
        const fs::path saved = trial / "saved";
        fs::create_directories(saved);
        if (c.old_side_files) {
            // What a read-only open of the closed live file leaves behind.
            auto reader = open_connection(live, OpenMode::ReadOnly);
            ASSERT_TRUE(reader.has_value());
            ASSERT_EQ(query_text(*reader, "SELECT value FROM settings WHERE key = 'driver:marker'").value_or(""), kOldMarker);
            for (const char* suffix : {"-wal", "-shm"})
                if (fs::exists(path_with_suffix(live, suffix)))
                    fs::copy_file(path_with_suffix(live, suffix), saved / suffix);
        }
        fs::copy_file(root() / "new-keyed.db", trial / "candidate.db");
        if (c.candidate_side_files) testing::write_file(path_with_suffix(trial / "candidate.db", "-shm"), std::string(32768, '\0'));
        ASSERT_EQ(::rename((trial / "candidate.db").c_str(), live.c_str()), 0);
        for (const char* suffix : {"-wal", "-shm"})
            if (fs::exists(saved / suffix)) fs::copy_file(saved / suffix, path_with_suffix(live, suffix), fs::copy_options::overwrite_existing);

        Finished next = run_driver({"marker", (trial / "data").string(), key_file()}, trial / "next-start.err");
        EXPECT_EQ(marker_line(next.out), kNewMarker);
        auto whole = validated_marker(live);
        ASSERT_TRUE(whole.has_value()) << whole.error();
        EXPECT_EQ(*whole, kNewMarker);
    }
}

} // namespace
} // namespace corvane::db
