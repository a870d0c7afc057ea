/*
 * Drains an audio engine's error output: raw chunks are gathered in one buffer, split into lines,
 * filtered and given to a sink as a level and a message. The reading loop takes a plain descriptor
 * and a sink, so it knows nothing of the log; the detached thread at the end supplies both.
 * Reading goes on until the stream ends, a read fails or a line is not valid UTF-8, and the last
 * two leave a Warn record.
 */
#include "audio/engine_stderr.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "commands/json_writer.h"
#include "sidecar/engine_streams.h"

namespace corvane::audio {
namespace {

// The longest line kept whole; the rest of a longer one is dropped (only its
// first 200 characters could reach the log anyway).
constexpr std::size_t kLongestLine = 64 * 1024;

std::string ended_early(std::string_view reason)
{
    return "stderr drain ended early: " + std::string(reason) + " — later sidecar output will not be logged";
}

} // namespace

log::Level audio_engine_stderr_level(std::string_view line)
{
    const bool gpu_warning = line.size() >= 5 && line.starts_with("[gpu]") &&
                             line.find("whisper on Vulkan device") == std::string_view::npos;
    return gpu_warning ? log::Level::Warn : log::Level::Info;
}

std::optional<std::string> audio_engine_stderr_record(std::string_view line)
{
    static constexpr std::string_view kTags[] = {"[corvane-audio]", "[gpu]"};
    // The view handed to the sanitizer points into home, so home has to stay alive until that call
    // returns.
    const auto home = sidecar::stderr_home_folder();
    return sidecar::sanitize_stderr_line(line, home ? std::optional<std::string_view>(*home) : std::nullopt, kTags);
}

void drain_audio_engine_stderr_lines(int fd, const StderrRecordSink& record)
{
    // False when the line is not text: the drain stops there.
    auto take = [&](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!commands::is_valid_utf8(line)) {
            record(log::Level::Warn, ended_early("stream did not contain valid UTF-8"));
            return false;
        }
        if (auto kept = audio_engine_stderr_record(line)) record(audio_engine_stderr_level(line), std::move(*kept));
        return true;
    };
    std::string pending;
    bool dropping = false; // the rest of an overlong line, up to its end
    char chunk[4096];
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            record(log::Level::Warn, ended_early(std::strerror(errno)));
            return;
        }
        if (got == 0) {
            if (!pending.empty() && !dropping) take(std::move(pending));
            return;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        // Nothing of an overlong line is kept while its end is sought; what follows the newline in
        // the same chunk is the start of the next line and goes through the split below.
        if (dropping) {
            const auto newline = pending.find('\n');
            if (newline == std::string::npos) {
                pending.clear();
                continue;
            }
            pending.erase(0, newline + 1);
            dropping = false;
        }
        for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (!take(std::move(line))) return;
        }
        // The split has taken out the complete lines, so pending is one unfinished line here.
        // Being longer than the limit, it has a byte at index cut; if a three-byte character
        // starts at 65535, cut steps back from 65536 to 65535 and the whole character is left out.
        if (pending.size() > kLongestLine) {
            // Cut at a character boundary; the line's tail is not logged.
            std::size_t cut = kLongestLine;
            while (cut > 0 && (static_cast<unsigned char>(pending[cut]) & 0xC0) == 0x80) --cut;
            if (!take(pending.substr(0, cut))) return;
            pending.clear();
            dropping = true;
        }
    }
}

void drain_audio_engine_stderr(sidecar::UniqueFd stderr_fd)
{
    std::thread([fd = std::move(stderr_fd)]() {
        drain_audio_engine_stderr_lines(fd.get(), [](log::Level level, std::string message) {
            if (log::enabled(kAudioEngineLogTarget, level)) log::write(kAudioEngineLogTarget, level, message);
        });
    }).detach();
}

} // namespace corvane::audio
