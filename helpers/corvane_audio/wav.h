// Reads the WAV form that transcription takes: RIFF/WAVE, 16 kHz, one or two
// channels, 16-bit integer or 32-bit float samples. Two channels are mixed
// down to one.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::audio_engine {

inline constexpr int kSampleRate = 16000;

// Samples from -1 to 1, or a sentence saying what is wrong with the data.
std::expected<std::vector<float>, std::string> parse_wav(std::string_view bytes);

// The file's samples; a file that cannot be read is an error sentence.
std::expected<std::vector<float>, std::string> read_wav_file(const std::string & path);

}  // namespace corvane::audio_engine
