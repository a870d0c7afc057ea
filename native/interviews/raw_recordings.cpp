/*
 * Saves raw interview recordings as files and removes them singly or by age. The file name is the
 * whole record kept about a recording: saving puts a random UUID and the time into it, and
 * raw_recording_time_stamp reads them back to decide, for both kinds of removal, what counts as a
 * recording. Creating, renaming and unlinking go through an open handle on the interviews folder,
 * so they stay in that folder even if its path changes meanwhile. A recording has a staging name
 * until its bytes are written and synced.
 */
#include "interviews/raw_recordings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "base/log.h"
#include "db/durable_file.h"
#include "interviews/interview_audio.h"
#include "interviews/interview_record.h"
#include "base/os_error.h"

namespace corvane::interviews {

namespace fs = std::filesystem;

namespace {

// Saving builds names from these parts and raw_recording_time_stamp parses with them, so after a
// change here files saved earlier are no longer recognised and no longer expire.
constexpr std::string_view kRawPrefix = "rec_";
constexpr std::string_view kRawSuffix = ".m4a";
constexpr std::string_view kStagingSuffix = ".tmp";
constexpr std::size_t kUuidLength = 36;
// Milliseconds since 1970 stay below 10^15 until the year 33658.
constexpr std::size_t kMostStampDigits = 15;

constexpr std::string_view kSaveFailed = "The recording could not be saved ({}). Free some disk space, then press "
                                         "Retry.";
constexpr std::string_view kNotRemovable = "Only a raw interview recording in Corvane's interviews folder can be "
                                           "removed. Nothing was removed.";

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_lower_uuid(std::string_view text)
{
    if (text.size() != kUuidLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_lower_hex_digit(text[i])) return false;
    }
    return true;
}

// The 16 bytes print as 32 hex digits, and the dashes before bytes 4, 6, 8 and 10 bring the text
// to the 36 characters is_lower_uuid expects.
std::expected<std::string, std::string> random_uuid()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::unexpected(std::string("no random bytes were available"));
    // The masks keep the random low bits and set the fixed high ones: 0xAB becomes 0x4B here, and
    // 0xFF becomes 0xBF on the next line.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

std::int64_t milliseconds_since_1970(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A staging file of a raw recording: "rec_<uuid>_<ms>.m4a.<pid>.<seq>.tmp".
bool is_raw_staging_name(std::string_view name)
{
    if (!name.ends_with(kStagingSuffix)) return false;
    // Cuts the name after its first .m4a and tests that part as a recording's name; the process
    // and sequence numbers behind it are not checked.
    const auto end = name.find(kRawSuffix);
    return end != std::string_view::npos && raw_recording_time_stamp(name.substr(0, end + kRawSuffix.size()));
}

// Leaves fd open on success and on failure; the caller syncs and closes it.
std::expected<void, std::string> write_recording_bytes(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno and could repeat for ever, so it is reported as EIO.
        if (n <= 0) return std::unexpected(platform::system_error_text(n < 0 ? errno : EIO));
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// The raw recordings and staging files of the folder, by name.
std::vector<std::string> raw_folder_entry_names(int folder)
{
    // The names are copied out before the caller deletes, so no entry is unlinked while the folder
    // is being read. Other files and the dot entries are in the list too; the caller filters them.
    // A folder that cannot be read gives an empty list.
    std::vector<std::string> names;
    // fdopendir takes over its own duplicate so that `folder` stays usable.
    DIR* dir = ::fdopendir(::dup(folder));
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

bool is_regular_file_in(int folder, const std::string& name)
{
    struct stat st{};
    // Links are not followed, so a symbolic link is not a regular file here; a failed look-up
    // answers false as well.
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::optional<std::int64_t> raw_recording_time_stamp(std::string_view name)
{
    if (!name.starts_with(kRawPrefix) || !name.ends_with(kRawSuffix)) return std::nullopt;
    name.remove_prefix(kRawPrefix.size());
    name.remove_suffix(kRawSuffix.size());
    // The shortest remainder is 38 characters: the UUID, an underscore and one digit. The size
    // test comes first so that the index and the substr stay in range.
    if (name.size() < kUuidLength + 2 || name[kUuidLength] != '_' || !is_lower_uuid(name.substr(0, kUuidLength)))
        return std::nullopt;
    const auto digits = name.substr(kUuidLength + 1);
    // Fifteen digits stay far below the limit of a 64-bit integer, so the sum in the loop cannot
    // overflow.
    if (digits.empty() || digits.size() > kMostStampDigits) return std::nullopt;
    std::int64_t stamp = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        stamp = stamp * 10 + (c - '0');
    }
    return stamp;
}

std::expected<fs::path, std::string> save_raw_recording(const fs::path& app_data, std::span<const std::uint8_t> bytes,
                                                        std::chrono::system_clock::time_point now)
{
    if (bytes.empty()) return std::unexpected(std::string("The recording is empty, so nothing was saved. Record the interview again."));
    if (bytes.size() > kMaxRawRecordingBytes)
        return std::unexpected(fmt::format("The recording is larger than {} MiB, the most Corvane saves at once, "
                                           "so it was not saved. Stop long interviews in parts of a few hours each.",
                                           kMaxRawRecordingBytes >> 20));
    auto folder = open_interview_audio_folder(app_data, true);
    if (!folder) return std::unexpected(fmt::format(fmt::runtime(kSaveFailed), "the interviews folder: " + folder.error()));
    auto uuid = random_uuid();
    if (!uuid) return std::unexpected(fmt::format(fmt::runtime(kSaveFailed), uuid.error()));
    const std::string name = fmt::format("{}{}_{}{}", kRawPrefix, *uuid, milliseconds_since_1970(now), kRawSuffix);
    const std::string staging = db::staging_file_name(name);

    // O_EXCL makes the open fail if the staging name exists, even as a link, so nothing already
    // there is overwritten; 0600 gives access to the owner alone.
    const int out = ::openat(folder->get(), staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return std::unexpected(fmt::format(fmt::runtime(kSaveFailed), platform::system_error_text(errno)));
    // The reason arrives as finished text because the unlink here may change errno.
    auto fail = [&](const std::string& why) -> std::expected<fs::path, std::string> {
        ::unlinkat(folder->get(), staging.c_str(), 0);
        return std::unexpected(fmt::format(fmt::runtime(kSaveFailed), why));
    };
    auto written = write_recording_bytes(out, bytes);
    // The sync must precede the rename; otherwise a crash could leave the final name on a file
    // whose bytes never reached the disk.
    if (written) written = db::full_sync(out);
    if (!written) {
        ::close(out);
        return fail(written.error());
    }
    // The close's own failure is a late write error.
    if (::close(out) != 0) return fail(platform::system_error_text(errno));
    if (::renameat(folder->get(), staging.c_str(), folder->get(), name.c_str()) != 0)
        return fail(platform::system_error_text(errno));
    (void)db::full_sync(folder->get());
    // A failed sync of the folder does not fail the save, since the file is already in place under
    // its name. remove_raw_recording compares paths with this same normal form.
    return (app_data / kManagedDataFolder / kInterviewsFolder / name).lexically_normal();
}

std::expected<void, std::string> remove_raw_recording(const fs::path& app_data, const std::string& path)
{
    const fs::path given(path);
    const std::string name = given.filename().string();
    const fs::path expected_folder = (app_data / kManagedDataFolder / kInterviewsFolder).lexically_normal();
    // The path must be exactly what save_raw_recording answered: our folder,
    // a raw recording's name, nothing to resolve.
    if (!given.is_absolute() || given.lexically_normal() != given || given.parent_path() != expected_folder ||
        !raw_recording_time_stamp(name))
        return std::unexpected(std::string(kNotRemovable));
    auto folder = open_interview_audio_folder(app_data);
    if (!folder) {
        // No interviews folder at all: there is nothing left to remove.
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(expected_folder, ec))) return {};
        return std::unexpected(std::string(kNotRemovable));
    }
    struct stat st{};
    if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone already counts as removed, both here and when the file vanishes before the unlink
        // below.
        if (errno == ENOENT) return {};
        return std::unexpected(fmt::format("The raw recording could not be removed ({}).", platform::system_error_text(errno)));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRemovable));
    if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("The raw recording could not be removed ({}).", platform::system_error_text(errno)));
    return {};
}

int remove_expired_raw_recordings(const fs::path& app_data, std::chrono::system_clock::time_point now)
{
    auto folder = open_interview_audio_folder(app_data);
    if (!folder) return 0;
    const std::int64_t now_ms = milliseconds_since_1970(now);
    const std::int64_t lifetime_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kRawRecordingLifetime).count();
    int removed = 0;
    for (const auto& name : raw_folder_entry_names(folder->get())) {
        // A recording is due once its age reaches seven days, 604,800,000 ms; one stamped later
        // than now has a negative age and stays.
        const auto stamp = raw_recording_time_stamp(name);
        // No write is under way while the application starts: every staging
        // file is a leftover of one a crash interrupted.
        const bool expired = stamp ? now_ms - *stamp >= lifetime_ms : is_raw_staging_name(name);
        if (!expired || !is_regular_file_in(folder->get(), name)) continue;
        if (::unlinkat(folder->get(), name.c_str(), 0) == 0) {
            ++removed;
        } else if (errno != ENOENT) {
            // A failure is logged and the loop goes on with the next name, so one stuck file does
            // not keep the others.
            log::warn(kInterviewsLogTarget, "interviews: could not remove an expired raw recording: {}",
                      platform::system_error_text(errno));
        }
    }
    return removed;
}

} // namespace corvane::interviews
