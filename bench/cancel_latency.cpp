// How long a running model download takes to stop: from the cancel_download
// command to the download's "Download cancelled" reply (and to its
// "cancelled" status event), against curl fetching the same URL from the
// same server, interrupted after the same delay (SIGINT to its exit). The
// two alternate trial by trial; each delay is drawn at random up to
// MAX_DELAY seconds after the transfer started, so cancels land in every
// phase of the transfer, checkpoints included.
//
//   corvane_cancel_latency MODELS_DIR URL SIZE SHA256 CA_FILE TRIALS MAX_DELAY [SEED]
//
// Prints one JSON object: the latencies of every trial in milliseconds.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "base/state_registry.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "downloads/model_download.h"
#include "http_client/http_client.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;

double milliseconds_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Notes when the transfer started and when the "cancelled" status came.
class StatusWatch final : public app::EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        if (event != "download-status") return;
        std::lock_guard guard(lock_);
        if (payload["status"] == "starting" || payload["status"] == "resuming") started_ = Clock::now();
        if (payload["status"] == "cancelled") cancelled_ = Clock::now();
        changed_.notify_all();
    }

    void reset()
    {
        std::lock_guard guard(lock_);
        started_.reset();
        cancelled_.reset();
    }

    std::optional<Clock::time_point> wait_started(std::chrono::seconds limit)
    {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, limit, [&] { return started_.has_value(); });
        return started_;
    }

    std::optional<Clock::time_point> cancelled_at()
    {
        std::lock_guard guard(lock_);
        return cancelled_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> started_;
    std::optional<Clock::time_point> cancelled_;
};

struct Trial {
    double reply_ms = 0;   // cancel command to the download's reply
    double event_ms = 0;   // cancel command to the "cancelled" status event
    double command_ms = 0; // cancel command to its own reply
};

// One download of ours, cancelled `delay` after its transfer started; none
// when it finished first or did not end with "Download cancelled".
std::optional<Trial> cancel_our_download(const downloads::ModelFile& model, const fs::path& models_dir,
                                         app::StateRegistry& states, StatusWatch& events, std::chrono::microseconds delay)
{
    auto& download_state = *states.try_get<downloads::DownloadState>();
    fs::remove(downloads::part_file_path(models_dir, model.gguf_file));
    fs::remove(downloads::part_manifest_path(models_dir, model.gguf_file));
    fs::remove(models_dir / model.gguf_file);
    events.reset();

    std::optional<std::string> failure;
    Clock::time_point replied{};
    std::thread download([&] {
        downloads::ModelDownloadContext context{download_state, events, models_dir};
        auto result = downloads::download_model_file(model, context);
        replied = Clock::now();
        if (!result) failure = result.error();
    });
    auto started = events.wait_started(std::chrono::seconds(60));
    if (started) std::this_thread::sleep_until(*started + delay);

    app::AppContext context;
    std::mutex lock;
    std::condition_variable answered;
    std::optional<Clock::time_point> command_replied;
    auto asked = Clock::now();
    commands::CommandCall call;
    call.name = "cancel_download";
    call.reply = commands::ReplyChannel([&](commands::CallOutcome) {
        std::lock_guard guard(lock);
        command_replied = Clock::now();
        answered.notify_all();
    });
    commands::dispatch_command_in(commands::production_command_table(), {states, events, context}, std::move(call));
    download.join();
    {
        std::unique_lock guard(lock);
        answered.wait(guard, [&] { return command_replied.has_value(); });
    }
    auto event = events.cancelled_at();
    if (!started || !failure || *failure != "Download cancelled" || !event) {
        std::cerr << "a download was not cancelled: " << (!started ? "it never started" : failure.value_or("it finished"))
                  << std::endl;
        return std::nullopt;
    }
    return Trial{milliseconds_between(asked, replied), milliseconds_between(asked, *event),
                 milliseconds_between(asked, *command_replied)};
}

// curl fetching the same URL, interrupted `delay` after its first bytes
// arrived: SIGINT to its exit, in milliseconds; none when it finished first.
std::optional<double> interrupt_curl(const std::string& url, const std::string& ca_file, const fs::path& out,
                                     std::chrono::microseconds delay)
{
    fs::remove(out);
    pid_t child = ::fork();
    if (child == 0) {
        ::execlp("curl", "curl", "-s", "--cacert", ca_file.c_str(), "-o", out.c_str(), url.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Its transfer starts with the first bytes in its file.
    struct stat about {};
    auto gave_up = Clock::now() + std::chrono::seconds(60);
    while ((::stat(out.c_str(), &about) != 0 || about.st_size == 0) && Clock::now() < gave_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_until(Clock::now() + delay);
    auto asked = Clock::now();
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto ended = Clock::now();
    fs::remove(out);
    if (!WIFSIGNALED(status)) {
        std::cerr << "curl was not interrupted: it ended first" << std::endl;
        return std::nullopt;
    }
    return milliseconds_between(asked, ended);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8 && argc != 9) {
        std::fprintf(stderr, "usage: %s MODELS_DIR URL SIZE SHA256 CA_FILE TRIALS MAX_DELAY [SEED]\n", argv[0]);
        return 2;
    }
    const fs::path models_dir = argv[1];
    const std::string url = argv[2];
    const std::string ca_file = argv[5];
    const int trials = std::stoi(argv[6]);
    const double max_delay = std::stod(argv[7]);
    std::mt19937 random(argc == 9 ? std::stoul(argv[8]) : 1u);
    std::uniform_real_distribution<double> delays(0.05, max_delay);

    fs::create_directories(models_dir);
    http_client::trust_certificate_authorities(ca_file);
    downloads::ModelFile model{"bench", "model.gguf", url, std::nullopt, std::stoull(argv[3]), std::string(argv[4])};
    app::StateRegistry states;
    states.emplace<downloads::DownloadState>();
    StatusWatch events;

    nlohmann::json ours = nlohmann::json::array();
    nlohmann::json ours_event = nlohmann::json::array();
    nlohmann::json ours_command = nlohmann::json::array();
    nlohmann::json curl = nlohmann::json::array();
    int missed = 0;
    for (int trial = 0; trial < trials; ++trial) {
        auto delay = std::chrono::microseconds(static_cast<long>(delays(random) * 1e6));
        if (auto measured = cancel_our_download(model, models_dir, states, events, delay)) {
            ours.push_back(measured->reply_ms);
            ours_event.push_back(measured->event_ms);
            ours_command.push_back(measured->command_ms);
        } else {
            ++missed;
        }
        if (auto measured = interrupt_curl(url, ca_file, models_dir / "curl.out", delay)) curl.push_back(*measured);
        else ++missed;
    }
    fs::remove(downloads::part_file_path(models_dir, model.gguf_file));
    fs::remove(downloads::part_manifest_path(models_dir, model.gguf_file));
    fs::remove(models_dir / model.gguf_file);
    std::cout << nlohmann::json{{"ours_reply_ms", ours}, {"ours_event_ms", ours_event},
                                {"ours_command_ms", ours_command}, {"curl_ms", curl}, {"missed", missed}}
                     .dump()
              << std::endl;
    return 0;
}
