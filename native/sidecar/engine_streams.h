#pragma once
// The small long-lived tasks around a running engine: the writer that feeds
// request lines to its standard input, and the logger that drains its
// standard error into a short tail. What the engine writes on its standard
// error may quote prompts (student data), so nothing of it reaches our own
// standard error or the log unless it passes sanitize_stderr_line.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/channel.h"
#include "sidecar/engine_process.h"

namespace corvane::sidecar {

struct StderrTail {
    static constexpr std::size_t kLines = 20;
    // A kept line is cut to this many bytes: only its first 200 characters
    // are ever shown.
    static constexpr std::size_t kLineBytes = 1024;
    std::mutex lock;
    std::deque<std::string> lines;

    std::vector<std::string> copy()
    {
        std::lock_guard guard(lock);
        return {lines.begin(), lines.end()};
    }
    void clear()
    {
        std::lock_guard guard(lock);
        lines.clear();
    }
};

// The line made safe to show: only the engine's tagged lines, the home
// folder replaced by "~", no absolute path left, cut to 200 characters.
std::optional<std::string> sanitize_stderr_line(std::string_view line, std::optional<std::string_view> home);
// The same filter for an engine whose lines begin with one of `tags`.
std::optional<std::string> sanitize_stderr_line(std::string_view line, std::optional<std::string_view> home,
                                                std::span<const std::string_view> tags);

// The user's home folder as the filter compares it (HOME, else the user
// database; trailing separators removed), computed once per process.
std::optional<std::string> stderr_home_folder();

// Each line that passes the filter, in order.
std::vector<std::string> filter_stderr_tail(const std::vector<std::string>& lines);

// Writes each queued line completely to the engine; on a write failure
// prints the reason, runs `on_failure` and ends. Runs on a thread of its own.
void start_stdin_writer(UniqueFd stdin_fd, Receiver<std::string> lines, std::function<void()> on_failure);
// The same writer, handing the failure's reason to `on_failure` instead of
// printing it.
void start_stdin_writer(UniqueFd stdin_fd, Receiver<std::string> lines,
                        std::function<void(const std::string& reason)> on_failure);

// Drains the engine's standard error into `tail` (at most 20 lines) until it
// ends; what passes the filter is also printed. Runs on a thread of its own.
void start_stderr_logger(UniqueFd stderr_fd, std::shared_ptr<StderrTail> tail);

} // namespace corvane::sidecar
