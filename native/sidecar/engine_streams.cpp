/*
 * Moves data between this process and a running engine on detached threads. One thread takes
 * queued strings from a channel and writes them to the engine's standard input until the channel
 * closes or a write fails. Another reads the engine's standard error into a bounded tail shared
 * under its lock, and prints what passes the filter. The tail keeps unfiltered text, so a copy of
 * it has to go through filter_stderr_tail before it is shown.
 */
#include "sidecar/engine_streams.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <pwd.h>
#include <unistd.h>

namespace corvane::sidecar {

namespace {

bool is_delimiter(char c)
{
    switch (c) {
    case ' ': case '\t': case '\n': case '\f': case '\r': case '"': case '\'': case '`':
    case '(': case ')': case ',': case '<': case '=': case '>': case '[': case ']': case '{': case '|': case '}':
        return true;
    default: return false;
    }
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool path_starts_at(std::string_view text, std::size_t at)
{
    if (at >= text.size()) return false;
    if (text[at] == '/') return true;
    if (text.substr(at).starts_with("\\\\")) return true;
    return at + 2 < text.size() && is_ascii_letter(text[at]) && text[at + 1] == ':' &&
           (text[at + 2] == '/' || text[at + 2] == '\\');
}

// A path counts only at the start of the text or after a delimiter. In "loaded=/opt/m" the slash
// at index 7 follows '=' and is found, while "and/or" and "~/models" pass because their slashes
// follow other characters.
bool holds_absolute_path(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((i == 0 || is_delimiter(text[i - 1])) && path_starts_at(text, i)) return true;
    }
    return false;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

void ignore_broken_pipes()
{
    // A write to an engine that has gone fails with EPIPE instead of
    // ending this process.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

} // namespace

std::optional<std::string> sanitize_stderr_line(std::string_view line, std::optional<std::string_view> home)
{
    // Both tags are needed: the closing bracket keeps "[corvane-infer]" from matching a line that
    // begins "[corvane-infer-mlx]".
    static constexpr std::string_view kTags[] = {"[corvane-infer]", "[corvane-infer-mlx]"};
    return sanitize_stderr_line(line, home, kTags);
}

std::optional<std::string> sanitize_stderr_line(std::string_view line, std::optional<std::string_view> home,
                                                std::span<const std::string_view> tags)
{
    bool tagged = false;
    for (auto tag : tags) tagged = tagged || line.starts_with(tag);
    if (!tagged) return std::nullopt;
    std::string text(line);
    // An empty home, which is what "/" becomes once its trailing separators are removed, must be
    // skipped: find would match it at `at` every time and the loop would never advance.
    if (home && !home->empty()) {
        std::string replaced;
        std::size_t at = 0;
        while (true) {
            const auto found = text.find(*home, at);
            if (found == std::string::npos) break;
            const std::size_t after = found + home->size();
            // Only a whole folder name is replaced. With home "/home/u", "/home/u/m" becomes
            // "~/m", but "/home/user2/m" stays as it is and the path check below then drops the
            // line.
            const bool separated = after == text.size() || text[after] == '/' || text[after] == '\\';
            replaced.append(text, at, found - at);
            replaced += separated ? std::string("~") : std::string(*home);
            at = after;
        }
        replaced.append(text, at, std::string::npos);
        text = std::move(replaced);
    }
    // Runs after the replacement, so paths under home survive as "~", and before the cut, so a
    // path beyond character 200 still drops the whole line.
    if (holds_absolute_path(text)) return std::nullopt;
    return first_chars(text, 200);
}

std::optional<std::string> stderr_home_folder()
{
    // Never destroyed: the detached stream threads read it, and one may
    // still be reading while the process exits.
    static const auto* const home = new std::optional<std::string>([]() -> std::optional<std::string> {
        std::string text;
        // A HOME that is set but empty is taken as it is; the user database is asked only when the
        // variable is absent.
        if (const char* env = std::getenv("HOME"); env != nullptr) {
            text = env;
        } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
            text = user->pw_dir;
        } else {
            return std::nullopt;
        }
        while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
        return text;
    }());
    return *home;
}

std::vector<std::string> filter_stderr_tail(const std::vector<std::string>& lines)
{
    const auto home = stderr_home_folder();
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        auto shown = sanitize_stderr_line(line, home ? std::optional<std::string_view>(*home) : std::nullopt);
        if (shown) kept.push_back(std::move(*shown));
    }
    return kept;
}

// The queued strings are written as they come with no line end added, so each must carry its own.
// `on_failure` runs on the writer's thread and may be empty.
void start_stdin_writer(UniqueFd stdin_fd, Receiver<std::string> lines,
                        std::function<void(const std::string& reason)> on_failure)
{
    ignore_broken_pipes();
    std::thread([fd = std::move(stdin_fd), lines = std::move(lines), on_failure = std::move(on_failure)]() mutable {
        while (true) {
            auto next = lines.recv();
            if (next.status != RecvStatus::Item) return; // closed: the engine reads end of input
            const std::string& line = *next.item;
            std::size_t written = 0;
            // A pipe may accept only part of a line. If 4 of 10 bytes are taken, the next write
            // starts at byte 4 with 6 left; an interrupted write is retried from the same place.
            while (written < line.size()) {
                ssize_t n = ::write(fd.get(), line.data() + written, line.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    const std::string reason = n < 0 ? std::strerror(errno) : "nothing was written";
                    if (on_failure) on_failure(reason);
                    return;
                }
                written += static_cast<std::size_t>(n);
            }
        }
    }).detach();
}

void start_stdin_writer(UniqueFd stdin_fd, Receiver<std::string> lines, std::function<void()> on_failure)
{
    start_stdin_writer(std::move(stdin_fd), std::move(lines), [on_failure = std::move(on_failure)](const std::string& reason) {
        std::fprintf(stderr, "[sidecar] stdin write error: %s\n", reason.c_str());
        if (on_failure) on_failure();
    });
}

void start_stderr_logger(UniqueFd stderr_fd, std::shared_ptr<StderrTail> tail)
{
    std::thread([reader = LineReader(std::move(stderr_fd), 64 * 1024), tail = std::move(tail)]() mutable {
        const auto home = stderr_home_folder();
        while (true) {
            auto next = reader.next();
            if (next.status != LineReader::Status::Line) return;
            std::string line(trim(next.line));
            // The byte cut may split a character, but 200 characters take at most 800 bytes in
            // UTF-8, so the split one lies beyond those kept.
            if (line.size() > StderrTail::kLineBytes) line = first_chars(line.substr(0, StderrTail::kLineBytes), 200);
            if (auto shown = sanitize_stderr_line(line, home ? std::optional<std::string_view>(*home) : std::nullopt))
                std::fprintf(stderr, "%s\n", shown->c_str());
            // Taken only after printing, so a slow standard error doesn't hold up readers of the
            // tail. The oldest line leaves before the new one enters, which keeps the count within
            // kLines.
            std::lock_guard guard(tail->lock);
            if (tail->lines.size() >= StderrTail::kLines) tail->lines.pop_front();
            tail->lines.push_back(std::move(line));
        }
    }).detach();
}

} // namespace corvane::sidecar
