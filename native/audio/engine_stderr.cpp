#include "audio/engine_stderr.h"

#include <thread>

#include "sidecar/engine_streams.h"

namespace corvane::audio {

log::Level audio_engine_stderr_level(std::string_view line)
{
    const bool gpu_warning = line.size() >= 5 && line.starts_with("[gpu]") &&
                             line.find("whisper on Vulkan device") == std::string_view::npos;
    return gpu_warning ? log::Level::Warn : log::Level::Info;
}

std::optional<std::string> audio_engine_stderr_record(std::string_view line)
{
    static constexpr std::string_view kTags[] = {"[corvane-audio]", "[gpu]"};
    const auto home = sidecar::stderr_home_folder();
    return sidecar::sanitize_stderr_line(line, home ? std::optional<std::string_view>(*home) : std::nullopt, kTags);
}

void drain_audio_engine_stderr(sidecar::UniqueFd stderr_fd)
{
    std::thread([reader = sidecar::LineReader(std::move(stderr_fd), 64 * 1024)]() mutable {
        while (true) {
            auto next = reader.next();
            if (next.status != sidecar::LineReader::Status::Line) return;
            const auto level = audio_engine_stderr_level(next.line);
            if (!log::enabled(kAudioEngineLogTarget, level)) continue;
            if (auto record = audio_engine_stderr_record(next.line)) log::write(kAudioEngineLogTarget, level, *record);
        }
    }).detach();
}

} // namespace corvane::audio
