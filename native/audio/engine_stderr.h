#pragma once
// The standard-error drain of an audio engine: a task of its own that reads
// the engine's error output to its end, so the engine never stalls on a full
// pipe, and copies its tagged lines into the log under the target
// "corvane-audio". A recording's words or a student's file names never reach
// the log: only lines the engine tagged as its own, with no absolute path in
// them, are written, cut to 200 characters. Both the one-shot transcription
// engine and the resident voice engine are drained this way.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "sidecar/engine_process.h"

namespace corvane::audio {

inline constexpr std::string_view kAudioEngineLogTarget = "corvane-audio";

// The level of one line: Warn for a "[gpu]" line that does not report the
// Vulkan device, Info for every other.
log::Level audio_engine_stderr_level(std::string_view line);

// The line as the log gets it, or none when it must not be logged.
std::optional<std::string> audio_engine_stderr_record(std::string_view line);

// One record for the log: its level and its message.
using StderrRecordSink = std::function<void(log::Level, std::string)>;

// Reads `fd` as lines ("\n" ends one, a "\r" before it is dropped, a last
// line without one still counts) until the end of the stream, handing each
// loggable line to `record`. A read failure, or a line that is not UTF-8,
// ends the reading with a Warn record saying so: nothing after it is logged.
void drain_audio_engine_stderr_lines(int fd, const StderrRecordSink& record);

// Starts the drain on the engine's standard error; it ends with the stream.
void drain_audio_engine_stderr(sidecar::UniqueFd stderr_fd);

} // namespace corvane::audio
