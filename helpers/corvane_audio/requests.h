// The requests corvane-audio serves and the reply lines it writes, one
// compact JSON object per line.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "transcriber.h"

namespace corvane::audio_engine {

struct PingRequest {};
struct ShutdownRequest {};
struct PreloadRequest {
    std::string model_dir;
    std::string model_size;
};
struct ShortRequest {
    std::string audio_path;
    std::string model_dir;
    std::string model_size;
};
struct LongRequest {
    std::string audio_path;
    std::string model_dir;
    std::optional<std::string> sortformer_path;
};
using Request = std::variant<PingRequest, ShutdownRequest, PreloadRequest, ShortRequest, LongRequest>;

// The request on a line, or the sentence of the "error" reply it gets.
std::variant<Request, std::string> decode_request(const std::string & line);

// The model file of a size, inside a folder of Whisper models; none for a
// size that is not one of ours (a size never names another file).
std::optional<std::string> whisper_model_file(const std::string & folder, const std::string & size);

std::string hello_line();
std::string pong_line();
std::string error_line(const std::string & message);
std::string preload_ready_line(const std::string & size, uint64_t load_ms);
std::string short_transcript_line(const std::string & text, double duration_sec, uint64_t model_load_ms,
                                  uint64_t wav_load_ms, uint64_t infer_ms);
std::string progress_line(uint64_t done, uint64_t total);
std::string transcript_line(const std::vector<Utterance> & utterances, double total_duration_sec);

}  // namespace corvane::audio_engine
