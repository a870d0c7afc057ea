/*
 * Manages the recordings kept for interviews: it checks where an audio path leads, lists and
 * deletes the rows, and removes recordings no row needs. A file belongs to a row through the id in
 * its name, and a row counts as long as its audio_path is not null. Removal starts either from the
 * ids of deleted rows or from a listing of the folder. Both ways consult the live and the demo
 * database first and remove nothing if either cannot be read. Files are then reached through an
 * open folder descriptor, not through a path.
 */
#include "interviews/interview_audio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "base/log.h"
#include "interviews/interview_record.h"
#include "platform/app_data_dir.h"
#include "platform/unique_fd.h"

namespace corvane::interviews {

namespace {

// Both removal routes depend on this pair: one builds file names from it, the other takes ids out
// of names with it.
constexpr std::string_view kPrefix = "interview_";
constexpr std::string_view kSuffix = ".wav";

// File names here are case-sensitive, so "interview_A.wav" and
// "interview_a.wav" are two files of two interviews: ids compare exactly.
bool same_interview(std::string_view a, std::string_view b) { return a == b; }

bool is_regular_file_at(int dir, const char* name)
{
    // Looks at the name itself and not at a link's target, so a link to a WAV file is no regular
    // file. A failed lookup also gives false.
    struct stat st{};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The ids of rows with audio in the live and then the demo database, one
// lock at a time.
std::expected<std::vector<std::string>, std::string> ids_with_audio_in_both(db::DbState& state)
{
    std::vector<std::string> ids;
    for (bool demo : {false, true}) {
        // `held` ends with each round of the loop, which releases the live lock before the demo
        // one is taken. A failure in either database discards the ids already found, so a caller
        // never works with half a list.
        auto held = db::lock_selected_database(state, demo);
        if (!held) return std::unexpected(held.error().text);
        auto found = all_interview_ids_with_audio(held->connection());
        if (!found) return std::unexpected(found.error().message);
        ids.insert(ids.end(), found->begin(), found->end());
    }
    return ids;
}

// Runs a query whose first column is an id and collects every row. An error at any row returns the
// error and not the ids read so far.
Result<std::vector<std::string>> ids_of(Connection& db, std::string_view sql, std::span<const records::SqlValue> values)
{
    auto stmt = records::prepare(db, sql, values);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    std::vector<std::string> ids;
    for (;;) {
        auto stepped = records::step(*stmt);
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        // A false step means there are no more rows; an empty result is a valid, empty list.
        if (!*stepped) break;
        auto id = records::column_text(*stmt, 0);
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(std::move(*id));
    }
    return ids;
}

} // namespace

// Only ASCII letters, digits and hyphens pass, so an id cannot hold a slash or a dot and cannot
// lead out of the folder once it is part of a file name. "../a" fails at its first character.
bool is_valid_interview_id(std::string_view id)
{
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

std::expected<platform::UniqueFd, std::string> open_interview_audio_folder(const std::filesystem::path& app_data, bool create)
{
    // O_NOFOLLOW guards only the last part of a path. The folders are therefore opened one level
    // at a time, each relative to its open parent, so that a link at either managed level is
    // refused.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    platform::UniqueFd base(::open(app_data.c_str(), kFlags));
    if (base.get() < 0) return std::unexpected(std::string(std::strerror(errno)));
    auto step = [&](const platform::UniqueFd& parent, std::string_view name) -> std::expected<platform::UniqueFd, std::string> {
        const std::string child(name);
        // An existing entry is accepted here because the openat below still requires it to be a
        // real directory. New folders are open to their owner alone.
        if (create && ::mkdirat(parent.get(), child.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(std::string(std::strerror(errno)));
        platform::UniqueFd fd(::openat(parent.get(), child.c_str(), kFlags));
        if (fd.get() < 0) return std::unexpected(std::string(std::strerror(errno)));
        return fd;
    };
    auto managed = step(base, kManagedDataFolder);
    if (!managed) return managed;
    return step(*managed, kInterviewsFolder);
}

// "interview_a1.wav" has 16 characters; less 10 for the prefix and 4 for the suffix, 2 remain:
// "a1". The shortest match, "interview_.wav", gives an empty id, so callers must check the result
// themselves.
std::optional<std::string> interview_id_of_file_name(std::string_view name)
{
    if (name.size() < kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return std::nullopt;
    return std::string(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
}

// Only works out the path; it neither creates the folder nor checks that it exists.
std::expected<std::filesystem::path, std::string> interview_audio_folder()
{
    auto base = platform::app_data_dir();
    if (!base) return std::unexpected(base.error());
    return *base / kManagedDataFolder / kInterviewsFolder;
}

std::expected<void, std::string> check_interview_audio_path(const std::string& path)
{
    constexpr std::string_view kRefusal = "The interview's audio file is not in Corvane's interviews folder, so "
                                          "nothing was saved. Import the recording again so that Corvane keeps its "
                                          "own copy.";
    auto folder = interview_audio_folder();
    if (!folder) return std::unexpected(folder.error());
    const std::filesystem::path given(path);
    // Refuses relative paths, paths with leftovers such as "/a/../b.wav", whose normal form
    // differs, and paths that end in a slash and so name no file.
    if (!given.is_absolute() || given.lexically_normal() != given || !given.has_filename())
        return std::unexpected(std::string(kRefusal));
    std::error_code ec;
    // Both sides resolved: a link in either leads to where the file really is.
    const auto real_file = std::filesystem::weakly_canonical(given, ec);
    if (ec) return std::unexpected(std::string(kRefusal));
    const auto real_folder = std::filesystem::weakly_canonical(*folder, ec);
    // The parent must be the folder itself: a file in a subfolder is refused.
    if (ec || real_file.parent_path() != real_folder) return std::unexpected(std::string(kRefusal));
    return {};
}

// Has to run before delete_interview_rows_for_student(), which removes the very rows this query
// reads. The ids are what remove_orphaned_interview_audio() needs afterwards.
Result<std::vector<std::string>> interview_ids_with_audio(Connection& db, std::string_view student_id)
{
    std::array<records::SqlValue, 1> key = {std::string(student_id)};
    return ids_of(db, "SELECT id FROM interviews WHERE student_id = ?1 AND audio_path IS NOT NULL", key);
}

// Deletes all of the student's rows, with or without audio, and leaves the files alone. Having no
// rows is not an error.
Result<void> delete_interview_rows_for_student(Connection& db, std::string_view student_id)
{
    std::array<records::SqlValue, 1> key = {std::string(student_id)};
    auto deleted = records::run_statement(db, "DELETE FROM interviews WHERE student_id = ?1", key);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return {};
}

Result<std::vector<std::string>> all_interview_ids_with_audio(Connection& db)
{
    return ids_of(db, "SELECT id FROM interviews WHERE audio_path IS NOT NULL", {});
}

// Call this after the rows are gone, since an id that still has a row with audio is kept. It
// reports failures only to the log, so the caller's deletion stands whatever happens to the files.
void remove_orphaned_interview_audio(db::DbState& state, const std::vector<std::string>& ids)
{
    if (ids.empty()) return;

    std::vector<std::string> candidates;
    {
        // Both locks at once, live first, so no row can appear in between.
        auto live = db::lock_selected_database(state, false);
        if (!live) {
            log::warn(kInterviewsLogTarget, "interviews: skipping audio cleanup; could not check surviving records: {}",
                      live.error().text);
            return;
        }
        auto demo = db::lock_selected_database(state, true);
        if (!demo) {
            log::warn(kInterviewsLogTarget, "interviews: skipping audio cleanup; could not check surviving records: {}",
                      demo.error().text);
            return;
        }
        std::vector<std::string> surviving;
        // Both databases count because file names carry only the id: a demo row and a live row
        // with the same id share one file, and deleting one must not take the other's recording.
        for (Connection* conn : {&live->connection(), &demo->connection()}) {
            auto found = all_interview_ids_with_audio(*conn);
            if (!found) {
                log::warn(kInterviewsLogTarget,
                          "interviews: skipping audio cleanup; could not check surviving records: {}",
                          found.error().message);
                return;
            }
            surviving.insert(surviving.end(), found->begin(), found->end());
        }
        // With ids a and b given and rows b and c surviving, only a becomes a candidate.
        for (const auto& id : ids) {
            bool survives = false;
            for (const auto& s : surviving) survives = survives || same_interview(id, s);
            if (!survives) candidates.push_back(id);
        }
        // The demo lock goes first: `demo` was declared last.
    }
    if (candidates.empty()) return;

    auto app_data = platform::app_data_dir();
    if (!app_data) {
        log::warn(kInterviewsLogTarget, "interviews: skipping audio cleanup: {}", app_data.error());
        return;
    }
    auto folder = open_interview_audio_folder(*app_data);
    if (!folder) {
        log::warn(kInterviewsLogTarget, "interviews: refusing audio cleanup outside real managed directories under {}",
                  app_data->string());
        return;
    }
    for (const auto& id : candidates) {
        // The check comes before the id is built into a file name. A bad id is skipped and the
        // others are still handled.
        if (!is_valid_interview_id(id)) {
            log::warn(kInterviewsLogTarget, "interviews: refusing audio cleanup for invalid record id {:?}", id);
            continue;
        }
        const std::string name = std::string(kPrefix) + id + std::string(kSuffix);
        struct stat st{};
        // A file that is already gone counts as done and is not logged; any other failure is
        // logged and the loop goes on.
        if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                log::warn(kInterviewsLogTarget, "interviews: failed to remove WAV {}: {}",
                          (*app_data / kManagedDataFolder / kInterviewsFolder / name).string(), std::strerror(errno));
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            log::warn(kInterviewsLogTarget, "interviews: failed to remove WAV {}: not a regular file",
                      (*app_data / kManagedDataFolder / kInterviewsFolder / name).string());
            continue;
        }
        // The file may vanish after the check above, so ENOENT is accepted here as well.
        if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT)
            log::warn(kInterviewsLogTarget, "interviews: failed to remove WAV {}: {}",
                      (*app_data / kManagedDataFolder / kInterviewsFolder / name).string(), std::strerror(errno));
    }
}

// Returns the number of files removed. Only an unreadable database is an error; a missing or
// refused folder means there is nothing to sweep and gives 0.
std::expected<std::int64_t, std::string> sweep_interview_wavs(db::DbState& state, std::string_view page_folder)
{
    auto referenced = ids_with_audio_in_both(state);
    if (!referenced) return std::unexpected(referenced.error());

    auto app_data = platform::app_data_dir();
    if (!app_data) return std::int64_t{0};
    {
        // The page's idea of the folder never steers a removal; a different
        // one is only worth a line in the log.
        std::error_code ec1, ec2;
        const auto ours = std::filesystem::weakly_canonical(*app_data / kManagedDataFolder, ec1);
        const auto theirs = std::filesystem::weakly_canonical(std::filesystem::path(page_folder), ec2);
        if (ec1 || ec2 || ours != theirs)
            log::warn(kInterviewsLogTarget, "interviews: sweeping the managed audio folder, not the folder the page sent");
    }
    auto folder = open_interview_audio_folder(*app_data);
    if (!folder) return std::int64_t{0};

    // fdopendir takes over its own duplicate so that `folder` stays usable.
    DIR* dir = ::fdopendir(::dup(folder->get()));
    if (!dir) return std::int64_t{0};
    // All names are copied before the first removal, because deleting entries during readdir can
    // change what it returns, and d_name may be overwritten by the next call.
    std::set<std::string> names;
    while (dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
    ::closedir(dir);

    std::int64_t removed = 0;
    for (const auto& name : names) {
        if (!records::is_valid_utf8(name)) continue;
        auto id = interview_id_of_file_name(name);
        if (!id) continue;
        bool used = false;
        // A name whose id part is not a valid id never counts as used, whatever the rows hold.
        // With rows a and b, "interview_a.wav" stays and "interview_c.wav" goes.
        for (const auto& r : *referenced) used = used || (is_valid_interview_id(*id) && same_interview(*id, r));
        if (used) continue;
        if (!is_regular_file_at(folder->get(), name.c_str())) continue;
        // A failed removal is not counted and does not stop the sweep.
        if (::unlinkat(folder->get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

} // namespace corvane::interviews
