// Speech to text with whisper.cpp: one model kept loaded (the resident voice
// engine serves many clips with it), transcribing on the CPU.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

struct whisper_context;

namespace corvane::audio_engine {

struct Utterance {
    std::string text;
    double start_sec = 0;
    double end_sec = 0;
};

class Transcriber {
public:
    explicit Transcriber(int threads) : threads_(threads) {}
    ~Transcriber();
    Transcriber(const Transcriber &) = delete;
    Transcriber & operator=(const Transcriber &) = delete;

    // Loads the model unless it is the one loaded; the milliseconds it took
    // (0 when it was loaded already).
    std::expected<uint64_t, std::string> load(const std::string & model_path);

    // The utterances of speech in the samples (16 kHz mono), their times counted
    // from `offset_sec`. Needs a loaded model.
    std::expected<std::vector<Utterance>, std::string> transcribe(const float * samples, size_t count, double offset_sec);

private:
    int threads_;
    std::string loaded_path_;
    whisper_context * context_ = nullptr;
};

}  // namespace corvane::audio_engine
