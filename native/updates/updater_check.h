#pragma once
// Asking the update server for a newer version, and fetching the artifact of
// the update it offered. Every request stays on the origin of the configured
// updater endpoint: the artifact URL is tested before anything is sent, and
// each redirect before it is followed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "http_client/http_client.h"
#include "updates/pending_update.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::updates {

inline constexpr std::uint64_t kMaxUpdateBytes = 1ull << 30;

// What the update commands work from. The commands fill it from the build
// settings; tests pass their own server and key.
struct UpdaterSetup {
    config::UpdaterSettings settings;
    std::string version_text; // the running application's version
    config::SemanticVersion version;
    // The release document's platform keys: "{target}-{bundle_kind}", then "{target}".
    std::string target;
    std::string bundle_kind = "folder";
    std::uint64_t max_update_bytes = kMaxUpdateBytes;
    // Whole-transfer bounds: the release document (at most 1 MiB) within a
    // minute; the update within a minute plus its size at the floor speed
    // (the announced size, or the largest update there can be).
    std::chrono::milliseconds release_document_limit{std::chrono::seconds(60)};
    std::chrono::milliseconds update_allowance{std::chrono::seconds(60)};
    std::uint64_t floor_bytes_per_second = http_client::kFloorBytesPerSecond;
    // Called by a download once its artifact is verified, before it is
    // stored; lets a test run a check at exactly that moment.
    std::function<void()> before_store;
};

// "linux-x86_64" and the like, for the running processor.
std::string running_target();

// The setup of this build: the configured endpoint and key, this version.
UpdaterSetup configured_updater_setup(const config::AppConfig& config);

// The first configured endpoint when it is an absolute URL.
std::optional<std::string> configured_updater_endpoint(const config::UpdaterSettings& settings);

// Same scheme, host (in its normal, lower-case form) and port (the scheme's
// default when none is given).
bool same_origin(std::string_view a, std::string_view b);

// Same-origin redirects while fewer than 10 URLs were visited; anything else
// fails the request ("too many update redirects", or the refusal naming the
// target's host).
http_client::RedirectPolicy update_redirect_policy(const std::string& endpoint);

// The shared client's proxy selection and route tracing, with the update
// redirect policy of the endpoint.
std::expected<http_client::HttpClient, std::string> update_client(const std::string& endpoint);

struct UpdateCheckResult {
    bool available = false;
    std::optional<std::string> version;
    std::optional<std::string> body;
};

// The check: asks the server, records what it found in `pending` and says so.
std::expected<UpdateCheckResult, std::string> check_for_update(PendingUpdate& pending, const UpdaterSetup& setup);

// Fetches and verifies the artifact of the pending update of this version
// and stores it as downloaded.
std::expected<void, std::string> download_update(PendingUpdate& pending, const UpdaterSetup& setup,
                                                 const std::string& version);

// check_for_update_native and download_update.
void register_update_commands(commands::CommandTable& table);

} // namespace corvane::updates
