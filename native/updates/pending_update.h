#pragma once
// The update the last check found, the artifact downloaded for it, and the
// generation that tells a download which ran unlocked whether the update it
// fetched is still the one waiting. None of it is written to disk.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::updates {

// How every request of one update is made: the check's headers and the
// endpoint whose origin each request and redirect must keep.
struct UpdateRequestSettings {
    std::vector<std::string> headers; // "X-App-Version: 1.0.4"
    std::string endpoint;             // the configured updater endpoint
};

struct FoundUpdate {
    std::string version; // as the release document wrote it
    std::optional<std::string> body; // the release notes
    std::optional<std::string> pub_date;
    std::string url;       // the artifact
    std::string signature; // base64 of the minisign signature file
    UpdateRequestSettings request;
};

struct DownloadedUpdate {
    FoundUpdate update;
    std::vector<std::uint8_t> bytes; // verified against the built-in key
};

struct PendingUpdate {
    std::mutex lock;
    std::optional<FoundUpdate> update;
    std::optional<DownloadedUpdate> downloaded;
    std::uint64_t generation = 0; // advanced whenever `update` changes
};

} // namespace corvane::updates
