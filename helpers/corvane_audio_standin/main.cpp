// corvane-audio-standin: a stand-in audio engine that speaks the engine's line
// protocol with fixed answers and chosen faults, for the tests of the native
// side's reader. CORVANE_AUDIO_STANDIN_FAULT holds a comma-separated list of:
//   crash            dies (SIGABRT) after the first progress line of a
//                    transcription, or at once on a short one
//   hang             reads a transcription request and never answers it
//   slow             waits CORVANE_AUDIO_STANDIN_DELAY_MS (default 200)
//                    before each line of an answer
//   garbage          writes lines that break the reading rules (and a reply
//                    that ends nothing) before each answer
//   ignore_shutdown  ignores "shutdown", the end of its input and SIGTERM
//   bad_hello        greets with protocol version 2
// CORVANE_AUDIO_STANDIN_CHUNKS sets the progress lines of a transcription
// (default 3); CORVANE_AUDIO_STANDIN_TEXT the text of a short transcript
// (default "stand-in words").
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

std::set<std::string> g_faults;

bool fault(const char* name) { return g_faults.contains(name); }

std::chrono::milliseconds delay()
{
    const char* chosen = std::getenv("CORVANE_AUDIO_STANDIN_DELAY_MS");
    return std::chrono::milliseconds(chosen ? std::atoi(chosen) : 200);
}

void write_line(const std::string& line)
{
    if (fault("slow")) std::this_thread::sleep_for(delay());
    const std::string whole = line + "\n";
    (void)!::write(STDOUT_FILENO, whole.data(), whole.size());
}

void garbage()
{
    if (!fault("garbage")) return;
    for (const char* line : {"not json at all", "{\"type\":\"done\"}", "{\"type\":\"progress\",\"chunks_done\":-1,\"chunks_total\":2}",
                             "[1,2,3]", "{\"type\":\"short_transcript\",\"text\":\"x\",\"duration_sec\":1,\"engine\":null}",
                             "{\"type\":\"pong\",\"extra\":{\"deep\":[1,{\"a\":2}]}}", "{\"type\":\"ok\"} {\"type\":\"ok\"}"})
        write_line(line);
}

void wait_forever()
{
    while (true) ::pause();
}

void transcribe(const Json& request)
{
    const int chunks = std::getenv("CORVANE_AUDIO_STANDIN_CHUNKS") ? std::atoi(std::getenv("CORVANE_AUDIO_STANDIN_CHUNKS")) : 3;
    if (fault("hang")) wait_forever();
    garbage();
    for (int done = 1; done <= chunks; ++done) {
        write_line(Json{{"type", "progress"}, {"chunks_done", done}, {"chunks_total", chunks}}.dump());
        if (fault("crash")) std::abort();
    }
    Json segments = Json::array();
    segments.push_back({{"speaker_id", 0}, {"label", "Speaker 1"}, {"text", "first words"}, {"start_sec", 0.0}, {"end_sec", 1.5}});
    segments.push_back({{"speaker_id", 1}, {"text", "second words"}, {"start_sec", 1.5}, {"end_sec", 3}});
    Json talk = Json::array();
    talk.push_back({{"speaker_id", 0}, {"label", "Speaker 1"}, {"total_seconds", 1.5}, {"percentage", 50}});
    talk.push_back({{"speaker_id", 1}, {"label", nullptr}, {"total_seconds", 1.5}, {"percentage", 50.0}});
    write_line(Json{{"type", "transcript"},
                    {"segments", segments},
                    {"talk_time", talk},
                    {"full_transcript", "first words second words"},
                    {"total_duration_sec", 3},
                    {"diarized", request.contains("sortformer_path")}}
                   .dump());
}

void answer(const Json& request)
{
    const std::string type = request.value("type", "");
    if (type == "ping") {
        write_line(R"({"type":"pong"})");
    } else if (type == "preload") {
        garbage();
        write_line(Json{{"type", "preload_ready"}, {"model_size", request.value("model_size", "")}, {"load_time_ms", 7},
                        {"engine", "standin"}}
                       .dump());
    } else if (type == "transcribe_short") {
        if (fault("hang")) wait_forever();
        if (fault("crash")) std::abort();
        garbage();
        const char* scripted = std::getenv("CORVANE_AUDIO_STANDIN_TEXT");
        write_line(Json{{"type", "short_transcript"},
                        {"text", scripted ? scripted : "stand-in words"},
                        {"duration_sec", 1.25},
                        {"engine", "standin"},
                        {"infer_ms", 3}}
                       .dump());
    } else if (type == "transcribe") {
        transcribe(request);
    } else {
        write_line(Json{{"type", "error"}, {"message", "unknown request type `" + type + "`"}}.dump());
    }
}

} // namespace

int main()
{
    if (const char* chosen = std::getenv("CORVANE_AUDIO_STANDIN_FAULT")) {
        std::stringstream list(chosen);
        for (std::string name; std::getline(list, name, ',');) g_faults.insert(name);
    }
    if (fault("ignore_shutdown")) std::signal(SIGTERM, SIG_IGN);
    write_line(Json{{"type", "hello"}, {"protocol_version", fault("bad_hello") ? 2 : 3}}.dump());
    for (std::string line; std::getline(std::cin, line);) {
        const Json request = Json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object()) {
            write_line(R"({"type":"error","message":"The request is not a JSON object."})");
            continue;
        }
        if (request.value("type", "") == "shutdown") {
            if (fault("ignore_shutdown")) continue;
            return 0;
        }
        answer(request);
    }
    if (fault("ignore_shutdown")) wait_forever();
    return 0;
}
