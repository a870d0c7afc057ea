#include "db/snapshot_check_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/std.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/log_targets.h"
#include "db/durable_file.h"
#include "base/key_material.h"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;


// Put before the sealed text, so that the seal is good for nothing else made
// with the same key.
constexpr std::string_view kSealContext = "corvane snapshot checks v1\n";
// Far beyond what thousands of snapshots need; a larger file is not read.
constexpr std::uintmax_t kLargestChecksFile = 4u << 20;

using Seal = std::array<unsigned char, 32>;

// HMAC-SHA-256 under the database key of the context and then `body`.
std::optional<Seal> seal_of(const DatabaseKey& key, std::string_view body)
{
    std::string text;
    text.reserve(kSealContext.size() + body.size());
    text.append(kSealContext);
    text.append(body);
    Seal seal{};
    std::size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.bytes().data(), key.bytes().size(),
                   reinterpret_cast<const unsigned char*>(text.data()), text.size(), seal.data(), seal.size(), &length) ||
        length != seal.size())
        return std::nullopt;
    return seal;
}

std::string hex(const Seal& seal)
{
    std::string out;
    for (unsigned char b : seal) out += fmt::format("{:02x}", b);
    return out;
}

// This computer's key as the checks need it: the key itself and a tag that
// tells whether the kept checks were made under it (the seal of nothing).
struct KeyNow {
    DatabaseKey key;
    Seal tag;
};

std::optional<KeyNow> key_now()
{
    auto key = cached_database_key();
    if (!key) return std::nullopt;
    auto tag = seal_of(*key, "");
    if (!tag) return std::nullopt;
    return KeyNow{*key, *tag};
}

struct Kept {
    FileIdentity identity;
    BackupSummary summary;
};

struct FolderChecks {
    bool loaded = false;
    Seal key_tag{};
    std::map<std::string, Kept> by_name;
    bool changed = false; // kept in memory but not yet in the folder's file
};

using CheckResult = std::expected<BackupSummary, std::string>;

// A check of one file that is running, for whoever asks for the same file meanwhile.
struct Running {
    FileIdentity identity;
    std::shared_future<CheckResult> result;
};

struct Store {
    std::mutex mutex;
    std::map<fs::path, FolderChecks> folders;
    // Files whose check failed in this process, by the identity they had: a
    // listing that must not wait leaves them out, as a checked listing does.
    // Never written down: the next launch checks them again.
    std::map<fs::path, FileIdentity> failed;
    std::map<fs::path, Running> running;
    std::mutex saving; // one write of a checks file at a time, in order
    std::atomic<std::size_t> runs{0};
};

Store& store()
{
    static Store* instance = new Store; // lives for the process: list threads may still be ending at exit
    return *instance;
}

// An absent or empty log beside the file: what the file reads as is what
// its own bytes say.
bool write_ahead_log_empty(const fs::path& path)
{
    struct stat info;
    if (::lstat(path_with_suffix(path, "-wal").c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode) && info.st_size == 0;
}

Json identity_json(const FileIdentity& id)
{
    return Json{{"device", id.device},
                {"inode", id.inode},
                {"size", id.size},
                {"modified", Json::array({id.modified_seconds, id.modified_nanoseconds})},
                {"changed", Json::array({id.changed_seconds, id.changed_nanoseconds})}};
}

std::string checks_body(const std::map<std::string, Kept>& by_name)
{
    Json checks = Json::array();
    for (const auto& [name, kept] : by_name) {
        Json entry = identity_json(kept.identity);
        entry["name"] = name;
        entry["schemaVersion"] = kept.summary.schema_version;
        entry["students"] = kept.summary.students;
        entry["sessions"] = kept.summary.sessions;
        checks.push_back(std::move(entry));
    }
    return Json{{"checks", std::move(checks)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The checks of a folder's file, or none when it is missing, unreadable,
// too large, not sealed under this key or not in the form written below.
std::map<std::string, Kept> read_checks_file(const fs::path& file, const DatabaseKey& key)
{
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size > kLargestChecksFile) return {};
    std::ifstream in(file, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) return {};
    const auto newline = text.find('\n');
    if (newline == std::string::npos) return {};
    const std::string_view body = std::string_view(text).substr(newline + 1);
    auto expected = seal_of(key, body);
    if (!expected) return {};
    const std::string wanted = hex(*expected);
    if (newline != wanted.size() || CRYPTO_memcmp(text.data(), wanted.data(), wanted.size()) != 0) {
        log::kSnapshotLog.info("the kept snapshot checks in {} were not made under this computer's key; every snapshot is checked again",
                  file.string());
        return {};
    }
    std::map<std::string, Kept> out;
    try {
        const Json parsed = Json::parse(body);
        for (const Json& entry : parsed.at("checks")) {
            Kept kept;
            kept.identity.device = entry.at("device").get<std::uint64_t>();
            kept.identity.inode = entry.at("inode").get<std::uint64_t>();
            kept.identity.size = entry.at("size").get<std::uint64_t>();
            kept.identity.modified_seconds = entry.at("modified").at(0).get<std::int64_t>();
            kept.identity.modified_nanoseconds = entry.at("modified").at(1).get<std::int64_t>();
            kept.identity.changed_seconds = entry.at("changed").at(0).get<std::int64_t>();
            kept.identity.changed_nanoseconds = entry.at("changed").at(1).get<std::int64_t>();
            kept.summary.schema_version = entry.at("schemaVersion").get<std::int64_t>();
            kept.summary.students = entry.at("students").get<std::int64_t>();
            kept.summary.sessions = entry.at("sessions").get<std::int64_t>();
            out[entry.at("name").get<std::string>()] = kept;
        }
    } catch (const Json::exception&) {
        return {};
    }
    return out;
}

// The folder's checks under this key, read from its file the first time
// (and again after the key changed). The caller holds the store's mutex.
FolderChecks& folder_checks(const fs::path& folder, const KeyNow& key)
{
    FolderChecks& checks = store().folders[folder];
    if (checks.loaded && checks.key_tag == key.tag) return checks;
    checks = FolderChecks{};
    checks.loaded = true;
    checks.key_tag = key.tag;
    checks.by_name = read_checks_file(folder / kSnapshotChecksFileName, key.key);
    return checks;
}

// Writes the folder's file when its checks changed, first dropping those of
// files not in `present` when it is given.
void persist(const fs::path& folder, const KeyNow& key, const std::set<std::string>* present)
{
    auto& s = store();
    std::lock_guard saving(s.saving);
    std::map<std::string, Kept> to_write;
    {
        std::lock_guard lock(s.mutex);
        FolderChecks& checks = folder_checks(folder, key);
        if (present) {
            std::erase_if(checks.by_name, [&](const auto& entry) {
                const bool gone = !present->contains(entry.first);
                checks.changed = checks.changed || gone;
                return gone;
            });
        }
        if (!checks.changed) return;
        checks.changed = false;
        to_write = checks.by_name;
    }
    const std::string body = checks_body(to_write);
    auto seal = seal_of(key.key, body);
    auto published = seal ? publish_file_replacing(folder / kSnapshotChecksFileName, hex(*seal) + "\n" + body)
                          : std::expected<void, std::string>(std::unexpected(std::string("the seal could not be made")));
    if (!published) {
        log::kSnapshotLog.warn("could not keep the snapshot checks in {}: {}", folder.string(), published.error());
        std::lock_guard lock(s.mutex);
        folder_checks(folder, key).changed = true; // tried again at the next listing
    }
}

} // namespace

std::optional<FileIdentity> file_identity(const fs::path& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),     static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::uint64_t>(info.st_size),    static_cast<std::int64_t>(info.st_mtim.tv_sec),
                        static_cast<std::int64_t>(info.st_mtim.tv_nsec), static_cast<std::int64_t>(info.st_ctim.tv_sec),
                        static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

namespace {

// Runs the check and keeps what it found. A pass is kept (and written down
// later) only when the file read is the file that was looked up, under the
// key it was read with: one that changed while it was checked is checked
// again next time. A failure of an unchanged file is remembered by this
// process alone.
CheckResult run_check(const fs::path& path, const std::optional<KeyNow>& key, const std::optional<FileIdentity>& before,
                      bool log_empty)
{
    auto& s = store();
    s.runs.fetch_add(1);
    CheckResult summary = std::unexpected(std::string());
    try {
        summary = validate_backup_file(path);
    } catch (const std::exception& error) {
        summary = std::unexpected(std::string(error.what()));
    }
    const bool unchanged = before && file_identity(path) == before;
    if (!summary) {
        std::lock_guard lock(s.mutex);
        if (unchanged) s.failed[path] = *before;
        return summary;
    }
    {
        std::lock_guard lock(s.mutex);
        s.failed.erase(path);
    }
    if (!key || !log_empty || !unchanged) return summary;
    const auto after_key = key_now();
    if (!after_key || after_key->tag != key->tag || !write_ahead_log_empty(path)) return summary;
    std::lock_guard lock(s.mutex);
    FolderChecks& checks = folder_checks(path.parent_path(), *key);
    checks.by_name[path.filename().string()] = Kept{*before, *summary};
    checks.changed = true;
    return summary;
}

} // namespace

KnownCheck known_backup_check(const fs::path& path)
{
    auto& s = store();
    const auto key = key_now();
    const auto identity = file_identity(path);
    if (!identity) return {};
    std::lock_guard lock(s.mutex);
    if (auto failed = s.failed.find(path); failed != s.failed.end() && failed->second == *identity)
        return {KnownCheck::State::Failed, {}};
    if (!key || !write_ahead_log_empty(path)) return {};
    FolderChecks& checks = folder_checks(path.parent_path(), *key);
    if (auto found = checks.by_name.find(path.filename().string()); found != checks.by_name.end() && found->second.identity == *identity)
        return {KnownCheck::State::Passed, found->second.summary};
    return {};
}

std::expected<BackupSummary, std::string> checked_backup_summary(const fs::path& path)
{
    auto& s = store();
    const auto key = key_now();
    const fs::path folder = path.parent_path();
    const std::string name = path.filename().string();
    const auto before = file_identity(path);
    const bool log_empty = write_ahead_log_empty(path);
    std::promise<CheckResult> mine;
    std::unique_lock lock(s.mutex);
    if (key && before && log_empty) {
        FolderChecks& checks = folder_checks(folder, *key);
        if (auto found = checks.by_name.find(name); found != checks.by_name.end() && found->second.identity == *before)
            return found->second.summary;
    }
    // The same file being checked for another listing: its answer is this one's.
    if (auto other = s.running.find(path); other != s.running.end() && before && other->second.identity == *before) {
        std::shared_future<CheckResult> result = other->second.result;
        lock.unlock();
        return result.get();
    }
    if (before) s.running.insert_or_assign(path, Running{*before, mine.get_future().share()});
    lock.unlock();
    const auto no_longer_running = [&] {
        if (!before) return;
        std::lock_guard done(s.mutex);
        if (auto entry = s.running.find(path); entry != s.running.end() && entry->second.identity == *before) s.running.erase(entry);
    };
    try {
        CheckResult summary = run_check(path, key, before, log_empty);
        no_longer_running();
        mine.set_value(summary);
        return summary;
    } catch (...) {
        no_longer_running();
        mine.set_exception(std::current_exception());
        throw;
    }
}

void remember_backup_check(const fs::path& path, const BackupSummary& summary)
{
    const auto key = key_now();
    const auto identity = file_identity(path);
    if (!key || !identity || !write_ahead_log_empty(path)) return;
    const fs::path folder = path.parent_path();
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        FolderChecks& checks = folder_checks(folder, *key);
        checks.by_name[path.filename().string()] = Kept{*identity, summary};
        checks.changed = true;
    }
    persist(folder, *key, nullptr);
}

void save_backup_checks(const fs::path& folder, const std::vector<std::string>& present_names)
{
    const auto key = key_now();
    if (!key) return;
    const std::set<std::string> present(present_names.begin(), present_names.end());
    persist(folder, *key, &present);
}

std::size_t backup_checks_run() { return store().runs.load(); }

void forget_kept_backup_checks()
{
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.folders.clear();
    s.failed.clear();
}

} // namespace corvane::db
