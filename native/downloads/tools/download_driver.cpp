// Runs one model file download in a process of its own, printing every event
// as one JSON line: the kill trials stop it with SIGKILL at any moment.
//
//   corvane_download_driver MODELS_DIR NAME FILE URL SIZE SHA256 CA_FILE
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "downloads/model_download.h"
#include "http_client/http_client.h"

namespace {

class PrintedEvents final : public corvane::app::EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        std::lock_guard guard(lock_);
        std::cout << nlohmann::json{{"event", event}, {"payload", payload}}.dump() << std::endl;
    }

private:
    std::mutex lock_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s MODELS_DIR NAME FILE URL SIZE SHA256 CA_FILE\n", argv[0]);
        return 2;
    }
    using namespace corvane;
    http_client::trust_certificate_authorities(argv[7]);
    downloads::DownloadState state;
    PrintedEvents events;
    downloads::ModelFile model{argv[2], argv[3], std::string(argv[4]), std::nullopt, std::stoull(argv[5]), std::string(argv[6])};
    downloads::ModelDownloadContext context{state, events, argv[1],
                                            downloads::TransferTiming{std::chrono::seconds(30), std::chrono::seconds(1),
                                                                      std::chrono::milliseconds(100), 2}};
    auto result = downloads::download_model_file(model, context);
    if (!result) {
        std::cout << nlohmann::json{{"failed", result.error()}}.dump() << std::endl;
        return 1;
    }
    std::cout << nlohmann::json{{"done", true}}.dump() << std::endl;
    return 0;
}
