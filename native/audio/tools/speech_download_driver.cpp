// Runs one speech-model download in a process of its own, printing every
// progress event as one JSON line and then the outcome:
//
//   corvane_speech_download_driver FOLDER CATALOGUE_FILE CA_FILE [MODEL_ID ...]
//
// CATALOGUE_FILE is a JSON list of models in the catalogue's own fields
// (id, integrity_dir, role, macos, windows, artifacts with primary_url,
// mirror_url, relative_path, sha256, size_bytes), so that a test or a
// benchmark serves files of its own making. The last line is
// {"done":true,"seconds":S} or {"error":"..."}; the exit status 0 or 1.
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>

#include "audio/speech_model_download.h"
#include "http_client/http_client.h"

namespace {

using namespace corvane;

class PrintedEvents final : public app::EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        std::lock_guard guard(lock_);
        std::cout << nlohmann::json{{"event", event}, {"payload", payload}}.dump() << std::endl;
    }

private:
    std::mutex lock_;
};

audio::SpeechCatalogue read_catalogue(const char* file)
{
    std::ifstream in(file);
    auto list = nlohmann::json::parse(in);
    audio::SpeechCatalogue catalogue;
    for (const auto& item : list) {
        audio::AudioModelSpec model;
        model.id = item.at("id").get<std::string>();
        if (item.contains("integrity_dir")) model.integrity_dir = item["integrity_dir"].get<std::string>();
        model.label = model.id;
        model.role = item.value("role", "voice_notes");
        model.macos = item.value("macos", true);
        model.windows = item.value("windows", true);
        for (const auto& a : item.at("artifacts"))
            model.artifacts.push_back({a.at("primary_url").get<std::string>(), a.at("mirror_url").get<std::string>(),
                                       a.at("relative_path").get<std::string>(), a.at("sha256").get<std::string>(),
                                       a.at("size_bytes").get<std::uint64_t>()});
        catalogue.push_back(std::move(model));
    }
    return catalogue;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: corvane_speech_download_driver FOLDER CATALOGUE_FILE CA_FILE [MODEL_ID ...]\n";
        return 2;
    }
    http_client::trust_certificate_authorities(argv[3]);
    const audio::SpeechCatalogue catalogue = read_catalogue(argv[2]);
    std::optional<std::vector<std::string>> ids;
    if (argc > 4) ids = std::vector<std::string>(argv + 4, argv + argc);
    PrintedEvents events;
    audio::AudioDownloadState state;
    audio::SpeechDownloadRun run{argv[1], &catalogue, "linux", &events};
    auto started = std::chrono::steady_clock::now();
    auto result = audio::download_audio_models(state, run, ids);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result) {
        std::cout << nlohmann::json{{"error", result.error()}}.dump() << std::endl;
        return 1;
    }
    std::cout << nlohmann::json{{"done", true}, {"seconds", seconds}}.dump() << std::endl;
    return 0;
}
