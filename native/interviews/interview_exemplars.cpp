/*
 * Reads the optional exemplar write-up by opening each folder relative to the one before it, so
 * that a link is refused at every step below the starting folder. The opened file is then checked
 * for kind, size and encoding, and trimmed. Absence returns nothing silently, while a file refused
 * by those checks is also logged.
 */
#include "interviews/interview_exemplars.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "commands/json_writer.h"
#include "db/file_handle.h"
#include "interviews/interview_audio.h"
#include "interviews/interview_record.h"
#include "platform/app_data_dir.h"

namespace corvane::interviews {

namespace {

using db::UniqueFd;

// Opens `name` below `dir` without following a link there.
UniqueFd open_below(int dir, std::string_view name, int flags)
{
    // The view need not end in a zero byte, so it is copied; the temporary string lives until
    // openat returns.
    return UniqueFd(::openat(dir, std::string(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
}

// Returns the empty result itself, so that a caller can log and leave in one statement.
std::optional<std::string> exemplar_refused(std::string_view why)
{
    log::warn(kInterviewsLogTarget, "interviews: the exemplar write-up is not used: {}", why);
    return std::nullopt;
}

} // namespace

std::optional<std::string> load_interview_exemplars()
{
    auto base = platform::app_data_dir();
    if (!base) return std::nullopt;
    constexpr int kFolder = O_RDONLY | O_DIRECTORY;
    UniqueFd app(::open(base->c_str(), kFolder | O_NOFOLLOW | O_CLOEXEC));
    if (app.get() < 0) return std::nullopt;
    UniqueFd managed = open_below(app.get(), kManagedDataFolder, kFolder);
    if (managed.get() < 0) return std::nullopt;
    UniqueFd folder = open_below(managed.get(), kExemplarsFolder, kFolder);
    if (folder.get() < 0) {
        // No exemplars folder is the normal case for an optional file and is not worth a warning.
        if (errno == ENOENT) return std::nullopt;
        return exemplar_refused(platform::os_error_text(errno));
    }
    // Non-blocking, so that a named pipe put in the file's place cannot hold the call.
    UniqueFd file = open_below(folder.get(), kInterviewExemplarFile, O_RDONLY | O_NONBLOCK);
    if (file.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        // O_NOFOLLOW makes the open fail with ELOOP when the last component is a link.
        return exemplar_refused(errno == ELOOP ? "it is a symbolic link" : platform::os_error_text(errno));
    }
    struct stat st{};
    if (::fstat(file.get(), &st) != 0) return exemplar_refused(platform::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return exemplar_refused("it is not a regular file");
    if (static_cast<std::size_t>(st.st_size) > kInterviewExemplarMaxBytes)
        return exemplar_refused("it is larger than 64 KiB");

    // One byte past the cap tells a file that grew since fstat.
    std::string text(kInterviewExemplarMaxBytes + 1, '\0');
    std::size_t got = 0;
    // A read may deliver less than asked, so it repeats until end of file or a full buffer.
    // Exactly 65536 bytes pass; a 65537th is read and leads to the refusal below.
    while (got < text.size()) {
        ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return exemplar_refused(platform::os_error_text(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kInterviewExemplarMaxBytes) return exemplar_refused("it is larger than 64 KiB");
    // Drops the unused zero bytes, which would otherwise count as text.
    text.resize(got);
    if (!commands::is_valid_utf8(text)) return exemplar_refused("it is not UTF-8 text");

    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kSpace);
    // A file of white space only counts as empty, without a warning.
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(kSpace);
    // For "  ab\n", first is 2 and last is 3, so two characters are kept.
    return text.substr(first, last - first + 1);
}

} // namespace corvane::interviews
