/*
 * Owns one whisper.cpp context and runs audio through it. A load has to succeed before transcribe
 * can work, and the loaded model stays in memory for later calls until another path is asked for
 * or the object is destroyed. Failures come back as sentences meant for the user. Times are
 * returned relative to the whole recording, through the offset the caller passes for each stretch.
 */
#include "transcriber.h"

#include "whisper.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace corvane::audio_engine {

Transcriber::~Transcriber() {
    if (context_ != nullptr) {
        whisper_free(context_);
    }
}

std::expected<uint64_t, std::string> Transcriber::load(const std::string & model_path) {
    // The same path again costs nothing and reports 0 ms; a file replaced on disk under that path
    // is not read anew.
    if (context_ != nullptr && loaded_path_ == model_path) {
        return 0;
    }
    std::error_code ec;
    // Checked before the old model is freed, so asking for a missing file leaves the loaded one
    // usable. The error code form reports a failed lookup as false instead of throwing.
    if (!std::filesystem::is_regular_file(model_path, ec)) {
        return std::unexpected("The speech model is not installed. Download it in Settings › Transcription.");
    }
    // Freed before the new one is read, so two models are never held at once. Pointer and path are
    // cleared together: if the new load fails, the next call tries again and the destructor does
    // not free twice.
    if (context_ != nullptr) {
        whisper_free(context_);
        context_ = nullptr;
        loaded_path_.clear();
    }
    const auto started = std::chrono::steady_clock::now();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    context_ = whisper_init_from_file_with_params(model_path.c_str(), params);
    if (context_ == nullptr) {
        // The readiness check reads only sizes: a damaged file of the right
        // size shows as installed, so the practitioner is told to remove it.
        return std::unexpected("The speech model could not be loaded: its file " +
                               std::filesystem::path(model_path).filename().string() +
                               " may be damaged. Delete it from the whisper folder of Corvane's audio-models folder, "
                               "then get it again in Settings › Transcription.");
    }
    // Set only after success, since the shortcut at the top trusts it.
    loaded_path_ = model_path;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

std::expected<std::vector<Utterance>, std::string> Transcriber::transcribe(const float * samples, size_t count,
                                                                           double offset_sec) {
    std::vector<Utterance> utterances;
    if (context_ == nullptr) {
        return std::unexpected("No speech model is loaded. Try again.");
    }
    // No audio is a success with no utterances, not an error.
    if (count == 0) {
        return utterances;
    }
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threads_;
    params.language = "en";
    params.translate = false;
    // Text from an earlier call is not used as a prompt, so each window is decoded independently
    // of the ones before it.
    params.no_context = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    // One decoding pass at temperature 0: the same audio gives the same text.
    params.temperature_inc = 0.0f;
    if (whisper_full(context_, params, samples, static_cast<int>(count)) != 0) {
        return std::unexpected("The recording could not be transcribed. Try again.");
    }
    // A segment's times never leave the stretch of audio it came from (the
    // decoder's timestamp tokens can point past its end).
    const double end_sec = offset_sec + static_cast<double>(count) / 16000.0;
    // For a 5 s stretch starting at 30 s, a time of 620 would be 36.2 s and is held to 35 s.
    const auto clamp = [&](int64_t centiseconds) {
        return std::clamp(offset_sec + static_cast<double>(centiseconds) / 100.0, offset_sec, end_sec);
    };
    const int n = whisper_full_n_segments(context_);
    for (int i = 0; i < n; ++i) {
        std::string text = whisper_full_get_segment_text(context_, i);
        // Strips leading spaces only; a segment of nothing but spaces becomes empty text and still
        // keeps its times.
        const size_t first = text.find_first_not_of(' ');
        text = first == std::string::npos ? std::string() : text.substr(first);
        // Timestamps are in hundredths of a second.
        utterances.push_back({std::move(text), clamp(whisper_full_get_segment_t0(context_, i)),
                          clamp(whisper_full_get_segment_t1(context_, i))});
    }
    return utterances;
}

}  // namespace corvane::audio_engine
