#pragma once
// How a checkout ends on the desktop: its bundle comes back and is taken in
// (the row becomes "returned"), or the bundle or the checkout is discarded,
// leaving a tombstone so the same bundle is never taken in again. Here: the
// discard, the decision for a bundle the phone announces, and the command
// that tells the phone a bundle is safely home.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "ble_bridge/ble_bridge_state.h"
#include "db/connection.h"
#include "db/db_state.h"

namespace corvane::commands {
class CommandTable;
}
namespace corvane::db {
class DbState;
}

namespace corvane::ble_bridge {

enum class PullDecision {
    Pull, // queue the bundle for transfer
    Ack,  // acknowledge it to the phone at once, without a transfer
    Skip, // neither
};
std::string_view pull_decision_name(PullDecision decision);

// Tombstones the landed bundle of the token (when its manifest can be read),
// flips its "checked-out" or "lost" rows to "revoked" on both databases and
// removes its landed directory. The landed manifest's digest, when read.
// Runs under the caller's locks, live before demo.
std::expected<std::optional<std::string>, std::string> discard_landed_bundle(const std::filesystem::path& data_dir,
                                                                             db::Connection& live, db::Connection& demo,
                                                                             std::string_view token);

// The live connection (refused while the live database is unavailable, also
// when that is found only once its lock is held) and then the demo one.
struct LiveAndDemo {
    db::HeldConnection live;
    db::HeldConnection demo;
};
std::expected<LiveAndDemo, std::string> lock_live_then_demo(db::DbState& databases);

PullDecision read_bundle_disposition(db::Connection& live, db::Connection& demo, std::string_view token,
                                     std::string_view manifest_sha);
// The decision for one announcement; takes the database locks itself and
// falls back to Pull whenever the databases cannot be consulted.
PullDecision bundle_disposition(app::StateRegistry& states, std::string_view token, std::string_view manifest_sha);

// Acknowledges a bundle this desktop has returned or discarded; null, or an
// error text.
std::expected<void, std::string> companion_ack_bundle(std::string_view token, std::string_view manifest_sha256,
                                                      BleBridgeState& bridge, db::DbState& databases);

void register_companion_bundle_ack_command(commands::CommandTable& table);

} // namespace corvane::ble_bridge
