#pragma once
// The log commands' work: what the diagnostics screen may learn about the
// log without seeing any message text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::app_logs {

// The window of the log's tail that `read_recent_logs` looks at.
inline constexpr std::uint64_t kRecentWindowBytes = 65'536;

// The leading "[date][time][target][level]" of a log line, or none when the
// line does not start with four bracketed fields back to back.
std::optional<std::string_view> log_line_header(std::string_view line);

// The headers of the lines in the last 64 KiB of the file, joined by "\n";
// the empty text when there is no file.
std::expected<std::string, std::string> read_recent_log_headers(const std::filesystem::path& file);

struct LogFileMeta {
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::uint64_t> mtime_secs; // none before 1970
};
void to_json(nlohmann::json& out, const LogFileMeta& meta);

std::expected<LogFileMeta, std::string> log_file_meta(const std::filesystem::path& file);

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace corvane::app_logs
