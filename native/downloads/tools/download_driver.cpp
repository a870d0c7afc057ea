// Runs one model file download in a process of its own, printing every event
// as one JSON line: the kill trials stop it with SIGKILL at any moment.
//
//   corvane_download_driver MODELS_DIR NAME FILE URL SIZE SHA256 CA_FILE [--fast-checkpoints]
//   corvane_download_driver artifact FOLDER URL SIZE SHA256 CA_FILE
//   corvane_download_driver sha256 FILE
//
// "artifact" runs the download of one registry artifact (an adapter or a
// prompt pack) into FOLDER/artifact.bin, for the benchmark.
// --fast-checkpoints reports every 100 ms and writes a checkpoint every
// 200 ms instead of every 5 s, so that a kill finds many of them.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <sys/resource.h>

#include "downloads/artifact_download.h"
#include "downloads/model_download.h"
#include "downloads/verify_publish.h"
#include "http_client/http_client.h"

namespace {

class PrintedEvents final : public corvane::app::EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        std::lock_guard guard(lock_);
        if (event == "download-status" && payload["status"] == "verifying") verifying_at_ = std::chrono::steady_clock::now();
        std::cout << nlohmann::json{{"event", event}, {"payload", payload}}.dump() << std::endl;
    }

    // Seconds from `start` to the start of the digest check.
    double transfer_seconds(std::chrono::steady_clock::time_point start)
    {
        std::lock_guard guard(lock_);
        return std::chrono::duration<double>(verifying_at_ - start).count();
    }

private:
    std::mutex lock_;
    std::chrono::steady_clock::time_point verifying_at_{};
};

// The resident set now, from /proc/self/status (0 when it cannot be read).
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value) return value;
        status.ignore(256, '\n');
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace corvane;
    if (argc == 3 && std::string(argv[1]) == "sha256") {
        auto digest = downloads::sha256_file_hex(argv[2]);
        if (!digest) return 1;
        std::cout << *digest << std::endl;
        return 0;
    }
    if (argc == 7 && std::string(argv[1]) == "artifact") {
        http_client::trust_certificate_authorities(argv[6]);
        auto client = downloads::build_artifact_client();
        if (!client) return 1;
        PrintedEvents events;
        downloads::CancelFlag cancel;
        downloads::ArtifactJob job;
        job.url = argv[3];
        job.registry_size = std::stoull(argv[4]);
        job.expected_sha256 = std::string(argv[5]);
        job.final_path = std::filesystem::path(argv[2]) / "artifact.bin";
        job.part_path = std::filesystem::path(argv[2]) / "artifact.bin.part";
        job.display_name = "bench";
        job.client = &*client;
        job.events = &events;
        job.cancel = &cancel;
        auto started = std::chrono::steady_clock::now();
        auto result = downloads::download_artifact(job);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!result) {
            std::cout << nlohmann::json{{"failed", result.error()}}.dump() << std::endl;
            return 1;
        }
        std::cout << nlohmann::json{{"done", true}, {"download_s", seconds}}.dump() << std::endl;
        return 0;
    }
    bool fast = argc == 9 && std::string(argv[8]) == "--fast-checkpoints";
    if (argc != 8 && !fast) {
        std::fprintf(stderr, "usage: %s MODELS_DIR NAME FILE URL SIZE SHA256 CA_FILE [--fast-checkpoints]\n"
                             "       %s artifact FOLDER URL SIZE SHA256 CA_FILE\n", argv[0], argv[0]);
        return 2;
    }
    http_client::trust_certificate_authorities(argv[7]);
    downloads::DownloadState state;
    PrintedEvents events;
    downloads::ModelFile model{argv[2], argv[3], std::string(argv[4]), std::nullopt, std::stoull(argv[5]), std::string(argv[6])};
    downloads::ModelDownloadContext context{state, events, argv[1]};
    if (fast) context.timing = {std::chrono::seconds(30), std::chrono::seconds(1), std::chrono::milliseconds(100), 2};
    long resident_before = resident_kib();
    auto started = std::chrono::steady_clock::now();
    auto result = downloads::download_model_file(model, context);
    double download_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result) {
        std::cout << nlohmann::json{{"failed", result.error()}}.dump() << std::endl;
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::cout << nlohmann::json{{"done", true}, {"peak_rss_kib", usage.ru_maxrss}, {"rss_before_kib", resident_before},
                                {"transfer_s", events.transfer_seconds(started)}, {"download_s", download_seconds}}
                     .dump()
              << std::endl;
    return 0;
}
