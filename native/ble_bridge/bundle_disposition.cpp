/*
 * Decides what to do with a bundle the phone announces, from the discard tombstones and the
 * checkout rows of the live and demo databases. Discarding writes what those decisions later read:
 * a tombstone in the live database and revoked rows in both. bundle_disposition and
 * companion_ack_bundle share read_bundle_disposition, but the first turns an unavailable database
 * into Pull while the second returns an error. Both lock live before demo, and new callers must
 * keep that order so that two threads cannot wait on each other.
 */
#include "ble_bridge/bundle_disposition.h"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async_runtime.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "ble_bridge/checkout_rows.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/landed_bundles.h"
#include "commands/command_table.h"
#include "db/db_state.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;

constexpr log::Target kBundleLog{"corvane_lib::ble_bridge::bundle"};

// Returns the text as a JSON string with its quotes, used for error texts and for building the ack
// payload. Bytes that are not valid UTF-8 are replaced, since dump would otherwise throw on them.
std::string quoted_text(std::string_view text)
{
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Accepts the form sha256_hex writes, 32 bytes as 64 lowercase digits; the same digest in capitals
// is refused.
bool is_lower_hex_digest(std::string_view text)
{
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The row of one database decides, or says nothing (no row, or a failed read).
std::optional<PullDecision> row_disposition(db::Connection& conn, bool demo, std::string_view token,
                                            db::Connection& live)
{
    auto row = read_checkout_return_state(conn, token);
    if (!row) {
        kBundleLog.warn("bundle: disposition read failed (demo={}, {}): {}", demo, token, row.error());
        return std::nullopt;
    }
    if (!*row) return std::nullopt;
    const auto& state = **row;
    // The observation was taken in here: whatever the phone still holds of
    // this checkout, sealed again or not, it may delete. Pulling it again
    // would only make a second session of the same observation.
    if (state.status == "returned") return PullDecision::Ack;
    if (state.status == "revoked") {
        // Tombstones are counted in the live database even for a demo row, because
        // discard_landed_bundle writes them only there.
        auto count = count_discard_tombstones(live, token);
        if (!count) {
            kBundleLog.warn("bundle: has_tombstone read failed ({}): {}", token, count.error());
            return PullDecision::Pull;
        }
        // With no tombstone the checkout itself was revoked, so its bundle is left alone. With
        // one, an earlier bundle of this token was discarded: if digest A has a tombstone and the
        // phone now announces digest B, the count is 1 and B is pulled as a new bundle.
        return *count == 0 ? PullDecision::Skip : PullDecision::Pull;
    }
    return PullDecision::Pull;
}

} // namespace

std::string_view pull_decision_name(PullDecision decision)
{
    switch (decision) {
    case PullDecision::Pull: return "Pull";
    case PullDecision::Ack: return "Ack";
    case PullDecision::Skip: break;
    }
    return "Skip";
}

std::expected<std::optional<std::string>, std::string> discard_landed_bundle(const std::filesystem::path& data_dir,
                                                                             db::Connection& live, db::Connection& demo,
                                                                             std::string_view token)
{
    // The token becomes a directory name below, so its form is checked before any path is built or
    // row touched.
    auto valid = validate_bundle_token(token);
    if (!valid) return std::unexpected(valid.error().text());
    // The digest has to be read before the directory goes, as it comes from the landed manifest.
    // When it cannot be read the discard carries on without a tombstone and returns null.
    std::optional<std::string> sha = landed_manifest_sha256(data_dir, token);
    if (sha)
        if (auto added = add_discard_tombstone(live, token, *sha); !added) return std::unexpected(added.error());
    if (auto flipped = flip_checkout_to_revoked(live, token); !flipped)
        return std::unexpected(fmt::format("discard flip (real) failed ({}): {}", token, flipped.error()));
    // A failed flip in the demo database is printed and passed over, while a failed live flip
    // above ends the discard.
    if (auto flipped = flip_checkout_to_revoked(demo, token); !flipped)
        std::fprintf(stderr, "[bundle] discard flip (demo) failed (%s): %s\n", std::string(token).c_str(),
                     flipped.error().c_str());
    // Removal comes last: if the tombstone or the live flip fails, the landed files are still
    // there and a repeated discard can read the digest again.
    if (auto removed = remove_landed_bundle_dir(data_dir, token); !removed) return std::unexpected(removed.error());
    return sha;
}

// Both connections are returned together and stay held for as long as the caller keeps the result.
std::expected<LiveAndDemo, std::string> lock_live_then_demo(db::DbState& databases)
{
    auto live_choice = db::select_database(databases, false);
    if (!live_choice) return std::unexpected(live_choice.error().text);
    auto live = db::lock_database(*live_choice);
    if (!live) return std::unexpected(live.error().text);
    auto demo = db::lock_database(db::DatabaseSelection{&databases.demo(), nullptr});
    if (!demo) return std::unexpected(demo.error().text);
    return LiveAndDemo{std::move(*live), std::move(*demo)};
}

PullDecision read_bundle_disposition(db::Connection& live, db::Connection& demo, std::string_view token,
                                     std::string_view manifest_sha)
{
    // An exact match of token and digest settles the matter before any row is looked at. A failed
    // read is logged and the rows still get their say, live first, then demo; if neither decides,
    // the answer is Pull.
    auto tombstone = has_discard_tombstone(live, token, manifest_sha);
    if (!tombstone) kBundleLog.warn("bundle: tombstone read failed ({}): {}", token, tombstone.error());
    else if (*tombstone) return PullDecision::Ack;
    if (auto decided = row_disposition(live, false, token, live)) return *decided;
    if (auto decided = row_disposition(demo, true, token, live)) return *decided;
    return PullDecision::Pull;
}

PullDecision bundle_disposition(app::StateRegistry& states, std::string_view token, std::string_view manifest_sha)
{
    // Tokens with this prefix are skipped before any database is opened or locked.
    if (token.starts_with("local-demo-")) return PullDecision::Skip;
    auto databases = states.try_get<db::DbState>();
    if (!databases) {
        kBundleLog.warn("bundle: DB unavailable for disposition({}) — treating as Pull", token);
        return PullDecision::Pull;
    }
    auto live_choice = db::select_database(*databases, false);
    if (!live_choice) {
        kBundleLog.warn("bundle: live database unusable for disposition({}) — treating as Pull", token);
        return PullDecision::Pull;
    }
    auto live = db::lock_database(*live_choice);
    if (!live) {
        kBundleLog.warn("bundle: live database became unusable for disposition({}) — treating as Pull", token);
        return PullDecision::Pull;
    }
    auto demo = db::lock_database(db::DatabaseSelection{&databases->demo(), nullptr});
    if (!demo) {
        kBundleLog.warn("bundle: live database became unusable for disposition({}) — treating as Pull", token);
        return PullDecision::Pull;
    }
    return read_bundle_disposition(live->connection(), demo->connection(), token, manifest_sha);
}

std::expected<void, std::string> companion_ack_bundle(std::string_view token, std::string_view manifest_sha256,
                                                      BleBridgeState& bridge, db::DbState& databases)
{
    if (token.empty()) return std::unexpected(std::string("session_token must not be empty"));
    if (!is_lower_hex_digest(manifest_sha256))
        return std::unexpected(fmt::format("manifest_sha256 {} must be exactly 64 lowercase hex characters",
                                           quoted_text(manifest_sha256)));
    {
        // Checked first, so that a disconnected phone costs no database work. The lock ends with
        // this block and is not held while the database locks are taken.
        std::lock_guard guard(bridge.connection_lock);
        if (!bridge.connection.connected) return std::unexpected(std::string("phone not connected"));
    }
    PullDecision decision = PullDecision::Pull;
    {
        // The connections are held only inside this block, so the databases are not tied up while
        // the message is sent.
        auto held = lock_live_then_demo(databases);
        if (!held) return std::unexpected(held.error());
        decision = read_bundle_disposition(held->live.connection(), held->demo.connection(), token, manifest_sha256);
    }
    // Pull and Skip are both refused, so the phone gets no ack for a bundle the tombstones and
    // rows do not account for.
    if (decision != PullDecision::Ack)
        return std::unexpected(fmt::format("ack refused: token {} sha {} is not returned/discarded on this desktop",
                                           quoted_text(token), quoted_text(manifest_sha256)));
    const std::string payload = fmt::format(R"({{"kind":"ack","token":{},"manifest_sha256":{}}})", quoted_text(token),
                                            quoted_text(manifest_sha256));
    return send_session_message(bridge, "send_bundle", payload);
}

void register_companion_bundle_ack_command(commands::CommandTable& table)
{
    using namespace commands;
    table.bind("companion_ack_bundle", Mode::Task, arg<std::string>("token"), arg<std::string>("manifestSha256"),
               state<BleBridgeState>("state"), state<db::DbState>("DbState"),
               [](std::string token, std::string sha, BleBridgeState& bridge,
                  db::DbState& databases) -> asio::awaitable<std::expected<void, std::string>> {
                   // The job owns both strings but only borrows bridge and databases, which must
                   // outlive it. It goes through run_blocking because waiting for the database
                   // locks would hold up the thread that runs the coroutine.
                   auto job = [&bridge, &databases, token = std::move(token), sha = std::move(sha)] {
                       return companion_ack_bundle(token, sha, bridge, databases);
                   };
                   co_return co_await runtime::run_blocking(std::move(job));
               });
}

} // namespace corvane::ble_bridge
