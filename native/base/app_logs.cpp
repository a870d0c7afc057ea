/*
 * Extracts the bracketed headers from the newest part of a log file, leaving the message text out,
 * and reports the file's size and modification time. The bytes read are first made valid UTF-8,
 * then split at newlines, and each line is kept only as far as its header. A file that cannot be
 * examined at the outset gives an empty result, while later failures come back as texts.
 */
#include "base/app_logs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/os_error.h"

namespace corvane::app_logs {
namespace {

// Closes the descriptor on every way out.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it
// is invalid; `*bad` is then the number of bytes of its longest prefix that
// could still have begun a valid sequence (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t* bad)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads the first byte unchecked, so `s` must not be empty.
    const unsigned char lead = byte(0);
    *bad = 1;
    if (lead < 0x80) return 1;
    std::size_t need;
    // These bounds apply to the second byte only. The narrowed ones refuse overlong forms (E0,
    // F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) need = 2;
    else if (lead == 0xE0) need = 3, lo = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) need = 3;
    else if (lead == 0xED) need = 3, hi = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) need = 3;
    else if (lead == 0xF0) need = 4, lo = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) need = 4;
    else if (lead == 0xF4) need = 4, hi = 0x8F;
    else return 0;
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= s.size()) return 0;
        const unsigned char c = byte(i);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // The offending byte is not counted in `*bad`, so it is examined again as a possible
        // start: E2 82 41 becomes one replacement character and then "A".
        if (c < min || c > max) return 0;
        *bad = i + 1;
    }
    return need;
}

} // namespace

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t bad = 1;
        const std::size_t n = valid_sequence(bytes, &bad);
        if (n > 0) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            out += "\xEF\xBF\xBD";
            // `bad` is at least 1, so each round consumes something and the loop ends.
            bytes.remove_prefix(std::min(bad, bytes.size()));
        }
    }
    return out;
}

// The header is four bracketed fields that touch each other: "[a][b][c][d] text" gives
// "[a][b][c][d]", while "[a][b] text" gives none. The result is a view into `line` and lives no
// longer than its storage.
std::optional<std::string_view> log_line_header(std::string_view line)
{
    if (line.empty() || line.front() != '[') return std::nullopt;
    int closed = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] != ']') continue;
        ++closed;
        if (closed == 4) return line.substr(0, i + 1);
        if (i + 1 >= line.size() || line[i + 1] != '[') return std::nullopt;
        ++i; // the "[" that opens the next field
    }
    return std::nullopt;
}

std::expected<std::string, std::string> read_recent_log_headers(const std::filesystem::path& file)
{
    struct stat before {};
    if (::stat(file.c_str(), &before) != 0) return std::string();

    FileDescriptor handle{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (handle.fd < 0) return std::unexpected("could not open log file: " + platform::os_error_text(errno));

    struct stat status {};
    // Asks the open descriptor rather than the path, so the size belongs to the file being read
    // even if the path now names another.
    if (::fstat(handle.fd, &status) != 0) return std::unexpected("could not stat log file: " + platform::os_error_text(errno));

    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > kRecentWindowBytes) {
        // Counted from the current end, so growth since the size was taken does not matter. If the
        // file has shrunk below the window, the seek fails and is reported.
        if (::lseek(handle.fd, -static_cast<off_t>(kRecentWindowBytes), SEEK_END) < 0)
            return std::unexpected("seek failed: " + platform::os_error_text(errno));
    }

    // The logger may still be appending: read on to whatever end there is now.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::min(size, kRecentWindowBytes)));
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(handle.fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("read failed: " + platform::os_error_text(errno));
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }

    // The window can begin inside a character or a line. Stray bytes become replacement
    // characters, and a cut first line is dropped unless its remainder still starts with four
    // fields.
    const std::string text = utf8_lossy(bytes);
    std::string headers;
    std::string_view rest = text;
    while (true) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (auto header = log_line_header(line)) {
            if (!headers.empty()) headers.push_back('\n');
            headers.append(*header);
        }
        // Checked after the line is handled, so a last line without a newline still counts.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return headers;
}

void to_json(nlohmann::json& out, const LogFileMeta& meta)
{
    out = nlohmann::json::object();
    // Both keys are always written, with null for an unknown value.
    out["size_bytes"] = meta.size_bytes ? nlohmann::json(*meta.size_bytes) : nlohmann::json(nullptr);
    out["mtime_secs"] = meta.mtime_secs ? nlohmann::json(*meta.mtime_secs) : nlohmann::json(nullptr);
}

std::expected<LogFileMeta, std::string> log_file_meta(const std::filesystem::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return LogFileMeta{};
    // Read again: the file may have gone in between, which is a failure now.
    if (::stat(file.c_str(), &status) != 0) return std::unexpected("could not stat log file: " + platform::os_error_text(errno));
    LogFileMeta meta;
    meta.size_bytes = static_cast<std::uint64_t>(status.st_size);
    // A time before 1970 is negative and would wrap to a huge unsigned number, so it stays unset.
    if (status.st_mtim.tv_sec >= 0) meta.mtime_secs = static_cast<std::uint64_t>(status.st_mtim.tv_sec);
    return meta;
}

} // namespace corvane::app_logs
