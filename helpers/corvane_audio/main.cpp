// corvane-audio: the application's audio engine. It speaks the line protocol
// on standard input and output (requests.h), transcribes with whisper.cpp on
// the CPU, and writes only tagged lines on standard error, none of them
// holding transcript text (recordings hold student data).
//
// Requests are served one at a time, in the order they arrive. A transcription
// is cancelled by ending the process; "shutdown" or the end of input ends it
// normally.
#include "line_reader.h"
#include "requests.h"
#include "transcriber.h"
#include "wav.h"

#include "whisper.h"

#include <algorithm>
#include <cerrno>
#include <expected>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace corvane::audio_engine {
namespace {

constexpr size_t kMaxRequestLine = size_t{1} << 20;
// A long recording is transcribed in windows of this many seconds; each one
// finished is a progress line.
constexpr size_t kChunkSamples = size_t{30} * kSampleRate;
constexpr const char * kNoOnnxText =
    "This build of Corvane cannot run the speaker-separation model (Sortformer), so it cannot tell speakers apart. "
    "Delete the sortformer folder inside Corvane's audio-models folder to transcribe interviews as one speaker.";

void tagged(const std::string & text) {
    std::fprintf(stderr, "[corvane-audio] %s\n", text.c_str());
}

// whisper.cpp's own log: only its errors, one tagged line each.
void whisper_log(ggml_log_level level, const char * text, void *) {
    if (level == GGML_LOG_LEVEL_ERROR && text != nullptr) {
        std::string line = text;
        while (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        tagged("whisper.cpp: " + line);
    }
}

int threads_to_use() {
    if (const char * chosen = std::getenv("CORVANE_AUDIO_THREADS"); chosen != nullptr && *chosen != '\0') {
        const int n = std::atoi(chosen);
        if (n >= 1 && n <= 256) {
            return n;
        }
        tagged("CORVANE_AUDIO_THREADS is not a thread count from 1 to 256; using the default");
    }
    cpu_set_t set;
    int available = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        available = std::max(1, CPU_COUNT(&set));
    }
    return std::min(available, 4);
}

// One whole line per call, flushed at once; with the application gone there
// is nobody to serve.
void reply(const std::string & line) {
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
        std::_Exit(0);
    }
}

uint64_t ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

class Server {
public:
    explicit Server(int threads) : transcriber_(threads) {}

    void serve(const PreloadRequest & request) {
        const auto loaded = load_sized(request.model_dir, request.model_size);
        reply(loaded ? preload_ready_line(request.model_size, *loaded) : error_line(loaded.error()));
    }

    void serve(const ShortRequest & request) {
        const auto loaded = load_sized(request.model_dir, request.model_size);
        if (!loaded) {
            reply(error_line(loaded.error()));
            return;
        }
        const auto wav_start = std::chrono::steady_clock::now();
        const auto samples = read_wav_file(request.audio_path);
        if (!samples) {
            reply(error_line(samples.error()));
            return;
        }
        const uint64_t wav_ms = ms_since(wav_start);
        const auto infer_start = std::chrono::steady_clock::now();
        const auto utterances = transcriber_.transcribe(samples->data(), samples->size(), 0);
        if (!utterances) {
            reply(error_line(utterances.error()));
            return;
        }
        std::string text;
        for (const auto & utterance : *utterances) {
            if (!utterance.text.empty()) {
                text += text.empty() ? "" : " ";
                text += utterance.text;
            }
        }
        const double duration = static_cast<double>(samples->size()) / kSampleRate;
        reply(short_transcript_line(text, duration, *loaded, wav_ms, ms_since(infer_start)));
        tagged("short clip: " + std::to_string(samples->size()) + " samples, " + std::to_string(utterances->size()) + " segments");
    }

    void serve(const LongRequest & request) {
        // The speaker-separation model is an ONNX model, which this engine
        // cannot run: it refuses rather than pretend to tell speakers apart.
        if (request.sortformer_path) {
            reply(error_line(kNoOnnxText));
            return;
        }
        const std::string file = (std::filesystem::path(request.model_dir) / "whisper" / "ggml-medium.en.bin").string();
        const auto loaded = transcriber_.load(file);
        if (!loaded) {
            reply(error_line(loaded.error()));
            return;
        }
        const auto samples = read_wav_file(request.audio_path);
        if (!samples) {
            reply(error_line(samples.error()));
            return;
        }
        const size_t total = (samples->size() + kChunkSamples - 1) / kChunkSamples;
        std::vector<Utterance> utterances;
        for (size_t chunk = 0; chunk < total; ++chunk) {
            const size_t first = chunk * kChunkSamples;
            const size_t count = std::min(kChunkSamples, samples->size() - first);
            auto got = transcriber_.transcribe(samples->data() + first, count, static_cast<double>(first) / kSampleRate);
            if (!got) {
                reply(error_line(got.error()));
                return;
            }
            utterances.insert(utterances.end(), got->begin(), got->end());
            reply(progress_line(chunk + 1, total));
        }
        reply(transcript_line(utterances, static_cast<double>(samples->size()) / kSampleRate));
        tagged("recording: " + std::to_string(total) + " windows, " + std::to_string(utterances.size()) + " segments");
    }

private:
    // The model of a size in a folder of Whisper models, loaded.
    std::expected<uint64_t, std::string> load_sized(const std::string & folder, const std::string & size) {
        const auto file = whisper_model_file(folder, size);
        if (!file) {
            return std::unexpected("The speech model size \"" + size + "\" is not one this engine has.");
        }
        return transcriber_.load(*file);
    }

    Transcriber transcriber_;
};

int run() {
    whisper_log_set(whisper_log, nullptr);
    Server server(threads_to_use());
    reply(hello_line());
    corvane::infer::LineReader reader(STDIN_FILENO, kMaxRequestLine);
    std::string line;
    while (true) {
        const auto got = reader.next(line);
        if (got == corvane::infer::LineReader::Result::End) {
            return 0;
        }
        if (got == corvane::infer::LineReader::Result::TooLong) {
            reply(error_line("The request line is too long (over 1 MiB)."));
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        auto decoded = decode_request(line);
        if (auto * fault = std::get_if<std::string>(&decoded)) {
            reply(error_line(*fault));
            continue;
        }
        auto & request = std::get<Request>(decoded);
        if (std::holds_alternative<ShutdownRequest>(request)) {
            return 0;
        }
        if (std::holds_alternative<PingRequest>(request)) {
            reply(pong_line());
            continue;
        }
        std::visit(
            [&](const auto & r) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(r)>, PingRequest> &&
                              !std::is_same_v<std::decay_t<decltype(r)>, ShutdownRequest>) {
                    server.serve(r);
                }
            },
            request);
    }
}

}  // namespace
}  // namespace corvane::audio_engine

int main() { return corvane::audio_engine::run(); }
