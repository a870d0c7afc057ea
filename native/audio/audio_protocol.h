#pragma once
// The audio engine's line protocol: one compact JSON object per line in each
// direction. Requests are written with "type" first and their fields in a
// fixed order; replies are read strictly (a known key twice, a wrong type or
// a missing required field fails the line; unknown keys are skipped).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::audio {

struct AudioRequest {
    enum class Kind { Ping, Shutdown, Preload, TranscribeShort, Transcribe };
    Kind kind = Kind::Ping;
    std::string audio_path;  // TranscribeShort, Transcribe
    std::string model_dir;   // Preload, TranscribeShort, Transcribe
    std::string model_size;  // Preload, TranscribeShort
    std::optional<std::string> sortformer_path; // Transcribe; left out when absent

    static AudioRequest ping() { return {}; }
    static AudioRequest shutdown() { return of(Kind::Shutdown, {}, {}, {}); }
    static AudioRequest preload(std::string model_dir, std::string model_size)
    {
        return of(Kind::Preload, {}, std::move(model_dir), std::move(model_size));
    }
    static AudioRequest transcribe_short(std::string audio_path, std::string model_dir, std::string model_size)
    {
        return of(Kind::TranscribeShort, std::move(audio_path), std::move(model_dir), std::move(model_size));
    }
    static AudioRequest transcribe(std::string audio_path, std::string model_dir,
                                   std::optional<std::string> sortformer_path = std::nullopt)
    {
        return of(Kind::Transcribe, std::move(audio_path), std::move(model_dir), {}, std::move(sortformer_path));
    }

private:
    static AudioRequest of(Kind kind, std::string audio_path, std::string model_dir, std::string model_size,
                           std::optional<std::string> sortformer_path = std::nullopt)
    {
        AudioRequest request;
        request.kind = kind;
        request.audio_path = std::move(audio_path);
        request.model_dir = std::move(model_dir);
        request.model_size = std::move(model_size);
        request.sortformer_path = std::move(sortformer_path);
        return request;
    }
};

// One stretch of speech in a transcript.
struct Segment {
    std::uint64_t speaker_id = 0;
    std::string label; // empty when the engine gave none
    std::string text;
    double start_sec = 0;
    double end_sec = 0;
    bool operator==(const Segment&) const = default;
};

// One speaker's share of a recording.
struct TalkTime {
    std::uint64_t speaker_id = 0;
    std::optional<std::string> label;
    double total_seconds = 0;
    double percentage = 0;
    bool operator==(const TalkTime&) const = default;
};

struct AudioResponse {
    enum class Kind { Hello, Pong, Ok, Error, PreloadReady, ShortTranscript, Progress, Transcript };
    Kind kind = Kind::Pong;
    std::uint8_t protocol_version = 0;      // Hello
    std::string message;                    // Error
    std::string model_size;                 // PreloadReady
    std::uint64_t load_time_ms = 0;         // PreloadReady
    std::string engine;                     // PreloadReady, ShortTranscript; empty when absent
    std::string text;                       // ShortTranscript
    double duration_sec = 0;                // ShortTranscript
    std::optional<std::uint64_t> model_load_ms, wav_load_ms, infer_ms; // ShortTranscript
    std::uint64_t chunks_done = 0;          // Progress
    std::uint64_t chunks_total = 0;         // Progress
    std::vector<Segment> segments;          // Transcript
    std::vector<TalkTime> talk_time;        // Transcript
    std::string full_transcript;            // Transcript
    double total_duration_sec = 0;          // Transcript
};

// The version of this protocol; the engine's hello must name it.
inline constexpr std::uint8_t kAudioProtocolVersion = 3;

// The request's compact JSON object, without the line feed.
std::expected<std::string, std::string> encode_audio_request(const AudioRequest& request);

// The reply on one line, or the reason it fails (with the position in the
// line where the JSON reader gives one).
std::expected<AudioResponse, std::string> parse_audio_response(std::string_view line);

// The name a reply kind has on the line ("hello", "short_transcript", ...).
std::string_view reply_kind_name(AudioResponse::Kind kind);

// Whether `reply` ends a request of kind `request` ("error" ends every
// request that is answered; nothing answers "shutdown").
bool reply_ends_request(AudioRequest::Kind request, AudioResponse::Kind reply);

} // namespace corvane::audio
