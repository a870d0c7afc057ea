/*
 * Formats log records as UTC lines and appends them to a file that is moved aside once it has
 * grown too large. The spdlog base class calls the write and flush hooks with its mutex held, so
 * the file and its running size need no lock of their own. Each write first checks that size,
 * rotates if needed, and then formats, writes and flushes the line.
 */
#include "base/log_file_sink.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace corvane::log {
namespace {

std::string_view level_text(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    default: return "TRACE";
    }
}

std::tm utc(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

} // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest)
{
    const std::tm t = utc(msg.time);
    // The tm structure counts years from 1900 and months from 0, hence the two corrections.
    fmt::format_to(std::back_inserter(dest), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.tm_year + 1900,
                   t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                   std::string_view(msg.logger_name.data(), msg.logger_name.size()), level_text(msg.level),
                   std::string_view(msg.payload.data(), msg.payload.size()));
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const { return std::make_unique<LineFormatter>(); }

RotatingLogFile::RotatingLogFile(std::filesystem::path folder, std::string file_stem,
                                 std::uint64_t rotate_above_bytes, std::size_t keep_rotated)
    : spdlog::sinks::base_sink<std::mutex>(std::make_unique<LineFormatter>()), folder_(std::move(folder)),
      stem_(std::move(file_stem)), rotate_above_bytes_(rotate_above_bytes), keep_rotated_(keep_rotated)
{
    file_.open(current_path().string(), false); // appends; throws when the file cannot be opened
    // Bytes left by an earlier run count towards the limit.
    size_ = file_.size();
}

void RotatingLogFile::sink_it_(const spdlog::details::log_msg& msg)
{
    // The check precedes the write, so a file may pass the limit by its last line: with a limit of
    // 5,242,880, a file of exactly that size still takes one more line, and the next one rotates.
    if (size_ > rotate_above_bytes_) rotate();
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    file_.write(line);
    file_.flush();
    size_ += line.size();
}

void RotatingLogFile::flush_() { file_.flush(); }

std::filesystem::path RotatingLogFile::dated_path() const
{
    const auto now = std::chrono::system_clock::now();
    const std::tm t = utc(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::string base = fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}-{:03}", stem_, t.tm_year + 1900,
                                         t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis);
    // Two rotations within one millisecond must not overwrite each other.
    auto candidate = folder_ / (base + ".log");
    std::error_code ec;
    // A failed lookup also ends the loop, since exists then returns false. The numbered names
    // still sort after the plain one, because '.' comes before '_'.
    for (int n = 1; std::filesystem::exists(candidate, ec); ++n)
        candidate = folder_ / fmt::format("{}_{:03}.log", base, n);
    return candidate;
}

void RotatingLogFile::rotate()
{
    // Dated names sort by time, so the first ones are the oldest.
    std::vector<std::filesystem::path> dated;
    std::error_code ec;
    const std::string prefix = stem_ + "_";
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        // The current file has no underscore after the stem, so it is never collected for removal.
        if (name.starts_with(prefix) && name.ends_with(".log") && entry.is_regular_file(ec))
            dated.push_back(entry.path());
    }
    std::sort(dated.begin(), dated.end());
    std::size_t existing = dated.size();
    for (const auto& path : dated) {
        // Room is made for the file about to be moved: with five to keep and five present, one is
        // removed, and the rename brings the count back to five.
        if (existing < keep_rotated_) break;
        // A file that cannot be removed still counts, so the next oldest is tried.
        if (std::filesystem::remove(path, ec)) --existing;
    }

    // The rename must fall between close and open, so that opening the current name starts a new
    // file.
    file_.close();
    std::filesystem::rename(current_path(), dated_path(), ec);
    // When the move fails the same file is continued rather than losing lines.
    file_.open(current_path().string(), false);
    // Asking the file covers both outcomes: zero after a successful move, the old size when the
    // same file goes on.
    size_ = file_.size();
}

} // namespace corvane::log
