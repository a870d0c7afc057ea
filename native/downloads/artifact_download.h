#pragma once
// One file named by the adapter registry (an adapter or a policy pack),
// streamed into a ".part" file beside its final place, with progress events,
// stall detection and cancellation, and published only after its SHA-256
// digest matched. The body stops at the registry's size: a server that sends
// more is refused instead of filling the disk; one that sends too slowly is
// stopped once the whole download has taken longer than its size allows.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/event_sink.h"
#include "downloads/download_state.h"
#include "http_client/http_client.h"

namespace corvane::downloads {

struct ArtifactTiming {
    std::chrono::milliseconds wait_limit{std::chrono::seconds(30)};
    std::chrono::milliseconds progress_interval{500};
    // The whole download may take this allowance plus the registry's size
    // at the floor speed; a server that trickles is stopped there.
    std::chrono::milliseconds whole_allowance{std::chrono::seconds(60)};
    std::uint64_t floor_bytes_per_second = http_client::kFloorBytesPerSecond;
};

struct ArtifactJob {
    std::string url;
    std::optional<std::string> expected_sha256;
    std::uint64_t registry_size = 0;
    std::filesystem::path part_path;
    std::filesystem::path final_path;
    std::string display_name;
    const http_client::HttpClient* client = nullptr; // redirects switched off
    app::EventSink* events = nullptr;
    const CancelFlag* cancel = nullptr;
    // Told the bytes written and the speed (MB/s) at every progress event.
    std::function<void(std::uint64_t bytes, double speed)> progress = [](std::uint64_t, double) {};
    ArtifactTiming timing{};
};

// The client of artifact downloads: 20 s to connect, redirects not followed.
std::expected<http_client::HttpClient, std::string> build_artifact_client();

std::expected<void, std::string> download_artifact(const ArtifactJob& job);

} // namespace corvane::downloads
