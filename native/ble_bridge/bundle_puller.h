#pragma once
// The bundle puller: a single-threaded state machine that keeps a queue of
// the bundles the phone announced, pulls one member of one bundle at a time
// into the staging folder, decides when a member is complete, retries and
// parks, and says what the helper, the phone and the windows are to be told.
// Everything it decides is returned as actions; the intake (bundle_intake.h)
// carries them out after the puller's lock is released.
//
// The file work (staged members, checks, landing) is bundle_landing.h's, in
// the workspace of the application's data folder bound when the puller starts.
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ble_bridge/bundle_landing.h"

namespace corvane::ble_bridge {

enum class PullDecision; // bundle_disposition.h

namespace puller_events {
struct Announce {
    std::string token;
    std::string manifest_sha256;
    std::uint64_t total_bytes = 0;
    std::uint64_t manifest_size = 0;
};
struct Chunk {
    std::string token;
    std::string member_id;
    std::vector<std::uint8_t> data;
    std::uint64_t offset = 0;
};
struct Abort {
    std::string token;
    std::string member_id;
    std::string reason;
};
struct Pause {
    bool paused = false;
};
struct Reset {};
struct Tick {
    std::uint64_t now = 0; // whole seconds of the bridge clock
};
} // namespace puller_events

using PullerEvent = std::variant<puller_events::Announce, puller_events::Chunk, puller_events::Abort,
                                 puller_events::Pause, puller_events::Reset, puller_events::Tick>;

namespace puller_actions {
struct BundleMode {
    std::string token;
    std::string member_id;
};
struct AudioMode {};
struct Request {
    std::string token;
    std::string member_id;
    std::uint64_t offset = 0;
};
struct Stop {
    std::string token;
};
struct Ack {
    std::string token;
    std::string manifest_sha256;
};
struct Landed {
    std::string token;
};
struct Superseded {
    std::string token;
};
struct EnvelopeInvalid {
    std::string token;
    std::string reason;
};
struct Log {
    std::string text;
};
// Not taken: over a cap or no room on the disk (bundle_limits.h); the
// sentence says which and what to do.
struct Refused {
    std::string token;
    std::string reason;
};
} // namespace puller_actions

using PullerAction =
    std::variant<puller_actions::BundleMode, puller_actions::AudioMode, puller_actions::Request, puller_actions::Stop,
                 puller_actions::Ack, puller_actions::Landed, puller_actions::Superseded,
                 puller_actions::EnvelopeInvalid, puller_actions::Log, puller_actions::Refused>;

struct QueuedBundle {
    std::string token;
    std::string manifest_sha256;
    std::uint64_t total_bytes = 0; // carried, not used
    std::uint64_t manifest_size = 0;
};

struct ActivePull {
    std::string token;
    std::optional<BundleManifest> manifest;
    bool envelope_verified = false;
    std::optional<std::string> member_id;
    std::size_t member_index = 0;
    std::uint64_t last_progress = 0;
    std::uint32_t verify_failures = 0;
    bool gap_pending = false;
    // The staged envelope does not check yet in a way more bytes can mend
    // (too short, or a tag over a cut-off payload): the verdict waits until
    // the stream goes quiet.
    std::optional<std::string> envelope_unsettled;
};

struct BundlePuller {
    std::mutex lock;
    bool initialised = false;
    // The application data directory and the pairing's vault.
    std::optional<BundleWorkspace> workspace;
    std::deque<QueuedBundle> queue;
    std::optional<ActivePull> active;
    bool paused = false;
    std::function<PullDecision(std::string_view token, std::string_view manifest_sha256)> disposition;
};

// Seconds without progress before an active pull is parked.
inline constexpr std::uint64_t kPullStallSeconds = 30;
// Failed verifications of one phase before the bundle is given up.
inline constexpr std::uint32_t kVerifyRetries = 3;
// Seconds without a new envelope chunk before an envelope that does not
// check is reported invalid.
inline constexpr std::uint64_t kEnvelopeQuietSeconds = 5;

// Handles one event on an initialised puller (its lock held by the caller),
// `now` in whole seconds of the bridge clock; the actions in the order they
// are to be carried out.
std::vector<PullerAction> puller_handle(BundlePuller& puller, const PullerEvent& event, std::uint64_t now);

} // namespace corvane::ble_bridge
