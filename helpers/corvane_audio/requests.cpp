/*
 * Turns request lines into typed requests and results into reply lines, with JSON kept entirely
 * inside this code. Decoding checks the fields a request type needs before building it, so the
 * code that serves a request can use its members without checking for absence. A bad line comes
 * back as a plain sentence, which the caller can pass to error_line. The reply builders all go
 * through line_of, which keeps each reply to one line.
 */
#include "requests.h"

#include <filesystem>

#include <nlohmann/json.hpp>

namespace corvane::audio_engine {
namespace {

using Json = nlohmann::json;

// Whisper's text is cut at token boundaries, which may split a character:
// such bytes are written as U+FFFD rather than failing the line.
std::string line_of(const Json & reply) {
    // An indent of -1 puts the object on one line, and JSON escapes line breaks inside strings, so
    // the newline added here is the only one in the reply.
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A field that holds something other than a string is treated like an absent one: a "model_dir" of
// 5 is reported as lacking.
std::optional<std::string> text_field(const Json & request, const char * key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

std::variant<Request, std::string> decode_request(const std::string & line) {
    // With exceptions turned off, malformed text gives a discarded value, which the next check
    // catches together with valid JSON that is not an object, such as [1].
    const Json request = Json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        return std::string("The request is not a JSON object.");
    }
    const auto type = text_field(request, "type");
    if (!type) {
        return std::string("The request has no type.");
    }
    const auto missing = [](const char * key) { return std::string("The request lacks its text field `") + key + "`."; };
    // Read ahead for all types; absence matters only once a type below asks for the field, so a
    // ping needs nothing but its type.
    const auto audio = text_field(request, "audio_path");
    const auto dir = text_field(request, "model_dir");
    const auto size = text_field(request, "model_size");
    if (*type == "ping") {
        return Request{PingRequest{}};
    }
    if (*type == "shutdown") {
        return Request{ShutdownRequest{}};
    }
    if (*type == "preload" || *type == "transcribe_short" || *type == "transcribe") {
        if (!dir) {
            return missing("model_dir");
        }
        // "transcribe" carries no size. The other two types dereference it below, which is sound
        // only after this check.
        if (*type != "transcribe" && !size) {
            return missing("model_size");
        }
        if (*type != "preload") {
            if (!audio) {
                return missing("audio_path");
            }
            // A relative path would be resolved against this process's working folder, which need
            // not be the sender's.
            if (!std::filesystem::path(*audio).is_absolute()) {
                return std::string("The recording's path must be absolute.");
            }
        }
        if (*type == "preload") {
            return Request{PreloadRequest{*dir, *size}};
        }
        if (*type == "transcribe_short") {
            return Request{ShortRequest{*audio, *dir, *size}};
        }
        return Request{LongRequest{*audio, *dir, text_field(request, "sortformer_path")}};
    }
    return "unknown request type `" + *type + "`";
}

// The size has to match a known name exactly before it becomes part of a path: "small.en" gives
// ggml-small.en.bin in the folder, while "../small.en" gives none.
std::optional<std::string> whisper_model_file(const std::string & folder, const std::string & size) {
    for (const char * known : {"small.en", "medium.en"}) {
        if (size == known) {
            return (std::filesystem::path(folder) / ("ggml-" + size + ".bin")).string();
        }
    }
    return std::nullopt;
}

std::string hello_line() { return line_of({{"type", "hello"}, {"protocol_version", 3}}); }

std::string pong_line() { return line_of({{"type", "pong"}}); }

std::string error_line(const std::string & message) { return line_of({{"type", "error"}, {"message", message}}); }

// load_ms is 0 when the model was already in memory, as Transcriber::load reports it.
std::string preload_ready_line(const std::string & size, uint64_t load_ms) {
    return line_of({{"type", "preload_ready"}, {"model_size", size}, {"load_time_ms", load_ms}, {"engine", "whisper"}});
}

std::string short_transcript_line(const std::string & text, double duration_sec, uint64_t model_load_ms,
                                  uint64_t wav_load_ms, uint64_t infer_ms) {
    return line_of({{"type", "short_transcript"},
                    {"text", text},
                    {"duration_sec", duration_sec},
                    {"engine", "whisper"},
                    {"model_load_ms", model_load_ms},
                    {"wav_load_ms", wav_load_ms},
                    {"infer_ms", infer_ms}});
}

// The server sends one after each window: a 95 s recording in 30 s windows counts from 1 of 4 to 4
// of 4, the last window holding 5 s.
std::string progress_line(uint64_t done, uint64_t total) {
    return line_of({{"type", "progress"}, {"chunks_done", done}, {"chunks_total", total}});
}

std::string transcript_line(const std::vector<Utterance> & utterances, double total_duration_sec) {
    // Speakers are not told apart by this engine: everything is speaker 0,
    // and no stretch is labelled as anybody's, so nothing downstream reads
    // the interviewer's questions as the teacher's words.
    Json segments = Json::array();
    std::string full;
    double spoken = 0;
    for (const auto & utterance : utterances) {
        segments.push_back({{"speaker_id", 0},
                            {"label", ""},
                            {"text", utterance.text},
                            {"start_sec", utterance.start_sec},
                            {"end_sec", utterance.end_sec}});
        // Empty texts keep their segment above but are left out here, so they do not leave double
        // spaces in the full transcript.
        if (!utterance.text.empty()) {
            full += full.empty() ? "" : " ";
            full += utterance.text;
        }
        // A segment whose end is not after its start adds nothing, so talk time never shrinks: 0
        // to 2.5 followed by 4 to 4 gives 2.5.
        spoken += utterance.end_sec > utterance.start_sec ? utterance.end_sec - utterance.start_sec : 0;
    }
    // Starts as an explicit array, so that a recording without segments is written as [] and not
    // as null.
    Json talk = Json::array();
    if (!utterances.empty()) {
        talk.push_back({{"speaker_id", 0}, {"label", nullptr}, {"total_seconds", spoken}, {"percentage", 100.0}});
    }
    return line_of({{"type", "transcript"},
                    {"segments", segments},
                    {"talk_time", talk},
                    {"full_transcript", full},
                    {"total_duration_sec", total_duration_sec}});
}

}  // namespace corvane::audio_engine
