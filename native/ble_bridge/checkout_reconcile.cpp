/*
 * Settles differences between the phone's checkout inventory and the two databases, live and demo.
 * apply_reconcile stores the capabilities and hands the inventory to reconcile_checkouts, which
 * reclaims deletions, works out orphans, marks rows lost in each database and sends the orphan
 * revokes last. Each phase takes its own database locks, compares the pairing generation once it
 * has them, and releases them before a message goes to the phone. A phase that returns false or an
 * empty optional ends the pass, so the later ones never act on a claim that has gone stale.
 */
#include "ble_bridge/checkout_reconcile.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "base/app_identity.h"
#include "base/event_sink.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "ble_bridge/bundle_disposition.h"
#include "ble_bridge/checkout_acks.h"
#include "ble_bridge/checkout_commands.h"
#include "ble_bridge/checkout_rows.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/landed_bundles.h"
#include "db/db_state.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;

constexpr log::Target kReconcileLog{"corvane_lib::ble_bridge::reconcile"};
// A token with this prefix is never revoked as an orphan, and its deletion is acknowledged without
// a look at the rows.
constexpr std::string_view kDemoTokenPrefix = "local-demo-";
constexpr std::string_view kLiveUnusable =
    "reconciliation: live database unusable — skipping; checkouts are left exactly as they are";

// The generation passed in was current when the command was dispatched; any difference means the
// phone's claim belongs to an earlier pairing. It is asked again after each wait for a lock, since
// the pairing can change meanwhile.
bool generation_moved(BleBridgeState& bridge, std::uint64_t generation)
{
    return bridge.pairing_generation.load() != generation;
}

void probe_at(const ReconcileProbe& probe, std::string_view phase)
{
    if (probe) probe(phase);
}

// Keeps both databases locked for as long as it lives, so its scope should end before events or
// messages go out.
struct HeldPair {
    db::HeldConnection live;
    db::HeldConnection demo;
};

// Live first (re-checked under its lock), then demo; none when either cannot
// be had.
std::optional<HeldPair> lock_both(db::DbState& databases)
{
    // Other code that holds both databases must take them in this same order; with the reverse
    // order two threads could each hold one and wait for the other.
    auto live_choice = db::select_database(databases, false);
    if (!live_choice) return std::nullopt;
    auto live = db::lock_database(*live_choice);
    if (!live) return std::nullopt;
    auto demo = db::lock_database(db::DatabaseSelection{&databases.demo(), nullptr});
    // Returning here also gives up the live lock, so a failed attempt leaves nothing held.
    if (!demo) return std::nullopt;
    return HeldPair{std::move(*live), std::move(*demo)};
}

// Registers no wait. The phone's answer to a revoke sent this way is logged and dropped by
// deliver_ack, unless a command happens to wait for the same token and kind.
void send_control(BleBridgeState& bridge, std::string_view line_type, const CheckoutControl& control)
{
    auto text = write_checkout_control(control);
    if (!text) return;
    // Not waited for and not retried: the next reconcile repeats it.
    (void)send_session_message(bridge, line_type, *text);
}

// Asked by orphan_phase alone, where true keeps the phone's unknown checkouts from being revoked.
bool is_dev_build()
{
    auto identifier = app_identity::get();
    return app::is_dev_bundle_identifier(identifier ? *identifier : std::string_view("com.corvane.app"));
}

// Phase 1: reclaim what the phone deleted. False when the pass must stop.
bool reclaim_phase(const BridgeApp& app, BleBridgeState& bridge, db::DbState& databases,
                   const CheckoutInventory& inventory, std::uint64_t generation, const ReconcileProbe& probe)
{
    if (inventory.deleted_tokens.empty()) return true;
    // Without the data directory it cannot be told whether a bundle has landed, so nothing is
    // discarded or acknowledged. The result is still true: the later phases go on.
    auto data_dir = app_data_dir_opt();
    if (!data_dir) {
        kReconcileLog.error("reclaim: no staging root — skipping reclaim of {} deleted token(s); tombstones will replay "
                            "next Hello",
                            inventory.deleted_tokens.size());
        return true;
    }
    probe_at(probe, "reclaim");
    std::vector<ReclaimEntry> entries;
    {
        auto held = lock_both(databases);
        if (!held) {
            kReconcileLog.warn("reclaim: live database unusable — skipping the whole reconciliation; checkouts are left "
                               "exactly as they are");
            return false;
        }
        // Checked with the locks held and before the first discard, because the wait for them may
        // have been long.
        if (generation_moved(bridge, generation)) {
            kReconcileLog.warn("reconcile: pairing generation moved while waiting on the reclaim lock — dropping stale claim");
            return false;
        }
        entries = reclaim_deleted_tokens(*data_dir, held->live.connection(), held->demo.connection(),
                                         inventory.deleted_tokens);
    }
    // Events and messages go out after the locks are released. Only entries with a label are
    // announced, while every entry is acknowledged. The acknowledgement comes after the local
    // work, so if it is lost the phone reports the deletion again.
    for (const auto& entry : entries)
        if (entry.label && app.events)
            app.events->emit("companion:checkout-reclaimed", Json{{"token", entry.token}, {"label", *entry.label}});
    for (const auto& entry : entries) send_control(bridge, "checkout_delete_ack", checkout_delete_ack(entry.token));
    return true;
}

// Phase 2: the tokens the phone holds that this desktop never issued or has
// revoked. None when the pass must stop.
std::optional<std::vector<std::string>> orphan_phase(BleBridgeState& bridge, db::DbState& databases,
                                                     const std::vector<std::string>& phone_live,
                                                     std::uint64_t generation, const ReconcileProbe& probe)
{
    probe_at(probe, "revoke-check");
    std::vector<std::string> orphans;
    {
        auto held = lock_both(databases);
        if (!held) {
            kReconcileLog.warn("{}", kLiveUnusable);
            return std::nullopt;
        }
        if (generation_moved(bridge, generation)) {
            kReconcileLog.warn(
                "reconcile: pairing generation moved while waiting on the revoke-check lock — dropping stale claim");
            return std::nullopt;
        }
        // Takes the tokens of both databases, since a checkout issued from either one is known.
        // With a in live, b in demo and a, b, c on the phone, only c is an orphan. A revoked row
        // is not in the set, so its token is revoked again as long as the phone still reports it.
        std::set<std::string> known;
        for (db::Connection* conn : {&held->live.connection(), &held->demo.connection()}) {
            auto tokens = read_unrevoked_tokens(*conn);
            if (!tokens) {
                kReconcileLog.warn("reconciliation: could not read the Mac's checkouts ({}) — skipping this round. An "
                                   "unreadable database is NOT 'no checkouts exist'; treating it as such would revoke "
                                   "every one of them.",
                                   tokens.error());
                return std::nullopt;
            }
            known.insert(tokens->begin(), tokens->end());
        }
        for (const auto& token : phone_live)
            if (!known.contains(token) && !token.starts_with(kDemoTokenPrefix)) orphans.push_back(token);
    }
    if (is_dev_build() && !orphans.empty()) {
        kReconcileLog.info("reconciliation: dev build — leaving {} checkout(s) it did not issue on the phone",
                           orphans.size());
        // Only the revokes are dropped; the pass still goes on to mark rows lost.
        orphans.clear();
    }
    return orphans;
}

// Phase 3 on one database. False when the pass must stop.
bool mark_lost_on(BleBridgeState& bridge, db::DbState& databases, bool demo, const std::vector<std::string>& phone_live,
                  std::uint64_t generation, const ReconcileProbe& probe)
{
    probe_at(probe, demo ? "mark-lost demo" : "mark-lost live");
    // Holds just the database being worked on, because a row's fate depends on its own database,
    // the phone's list and the landed bundles.
    std::optional<db::HeldConnection> held;
    if (demo) {
        auto locked = db::lock_database(db::DatabaseSelection{&databases.demo(), nullptr});
        if (locked) held.emplace(std::move(*locked));
    } else if (auto choice = db::select_database(databases, false)) {
        auto locked = db::lock_database(*choice);
        if (locked) held.emplace(std::move(*locked));
    }
    if (!held) {
        kReconcileLog.warn("{}", kLiveUnusable);
        return false;
    }
    if (generation_moved(bridge, generation)) {
        kReconcileLog.warn("reconcile: pairing generation moved while waiting on the mark-lost lock — dropping stale claim");
        return false;
    }
    auto rows = read_checked_out_tokens(held->connection());
    if (!rows) {
        kReconcileLog.warn("reconciliation: checked_out_only_tokens failed: {}", rows.error());
        // True although the read failed: no row of this database was touched, so the other one can
        // still be handled.
        return true;
    }
    const auto data_dir = app_data_dir_opt();
    std::vector<std::string> lost;
    for (const auto& row : *rows) {
        // One reason is enough to keep a row, and only a row that passes all the tests is lost.
        // With rows a, b and c, where the phone reports a and the bundle of b has landed, only c
        // reaches the last test.
        if (std::find(phone_live.begin(), phone_live.end(), row.token) != phone_live.end()) continue;
        if (token_is_landed(data_dir, row.token)) continue;
        // An offer still on its way, or one made a moment ago, is not lost:
        // the phone's inventory may simply predate it.
        if (row.recent || has_pending_ack(bridge, row.token)) {
            kReconcileLog.info("reconciliation: Mac record {} not reported by phone but sent moments ago or awaiting "
                               "the phone's answer — not marked lost this round",
                               row.token);
            continue;
        }
        lost.push_back(row.token);
    }
    std::sort(lost.begin(), lost.end());
    for (const auto& token : lost) {
        kReconcileLog.warn("reconciliation: Mac record {} not reported by phone and not landed — marking lost", token);
        // A failed update is logged and the loop goes on. That row stays "checked-out", so a later
        // pass looks at it again.
        if (auto marked = update_checkout_status_row(held->connection(), token, "lost", std::nullopt, std::nullopt);
            !marked)
            kReconcileLog.error("reconciliation: failed to mark {} lost: {}", token, marked.error());
    }
    return true;
}

} // namespace

void apply_reconcile(const BridgeApp& app, std::vector<std::string> capabilities,
                     std::optional<CheckoutInventory> inventory, std::uint64_t generation, const ReconcileProbe& probe)
{
    auto bridge = app.states ? app.states->try_get<BleBridgeState>() : nullptr;
    // Tested before the capabilities are stored, so that a late claim cannot overwrite what a
    // newly paired phone reported.
    if (!bridge || generation_moved(*bridge, generation)) {
        kReconcileLog.warn("reconcile: pairing generation moved since dispatch — dropping stale claim");
        return;
    }
    {
        // The lock covers the assignment only and is free again before the event goes out. The
        // offer command reads this list to decide on peer support.
        std::lock_guard guard(bridge->capabilities_lock);
        bridge->phone_capabilities = capabilities;
    }
    if (app.events) app.events->emit("companion:capabilities", Json{{"capabilities", capabilities}});
    if (!inventory) {
        kReconcileLog.info("reconcile: phone reported no checkout inventory; applied capabilities only");
        return;
    }
    reconcile_checkouts(app, *inventory, generation, probe);
}

void reconcile_checkouts(const BridgeApp& app, const CheckoutInventory& inventory, std::uint64_t generation,
                         const ReconcileProbe& probe)
{
    auto databases = app.states ? app.states->try_get<db::DbState>() : nullptr;
    auto bridge = app.states ? app.states->try_get<BleBridgeState>() : nullptr;
    if (!databases || !bridge) return;
    // An early way out before any phase has changed something. The phases select the database
    // again, as it may become unusable in between.
    if (!db::select_database(*databases, false)) {
        kReconcileLog.warn("{}", kLiveUnusable);
        return;
    }
    if (!reclaim_phase(app, *bridge, *databases, inventory, generation, probe)) return;

    // A token listed both as held and as deleted counts as deleted: held a, b with deleted b
    // leaves only a. Otherwise b could be revoked as an orphan although the phone has already
    // dropped it.
    const std::set<std::string> deleted(inventory.deleted_tokens.begin(), inventory.deleted_tokens.end());
    std::vector<std::string> phone_live;
    for (const auto& token : inventory.checkout_tokens)
        if (!deleted.contains(token)) phone_live.push_back(token);

    auto orphans = orphan_phase(*bridge, *databases, phone_live, generation, probe);
    if (!orphans) return;
    // Live before demo. A stop in either one also skips the revokes below, which were worked out
    // earlier but are sent only when the whole pass went through.
    for (bool demo : {false, true})
        if (!mark_lost_on(*bridge, *databases, demo, phone_live, generation, probe)) return;
    for (const auto& token : *orphans) {
        kReconcileLog.info("reconciliation: revoking orphan checkout {}", token);
        send_control(*bridge, "revoke_checkout", checkout_revoke(token));
    }
}

// Both connections must already be locked by the caller. A token in the result is one the phone
// may forget; one left out stays unacknowledged, so the phone brings it up again.
std::vector<ReclaimEntry> reclaim_deleted_tokens(const std::filesystem::path& data_dir, db::Connection& live,
                                                 db::Connection& demo, const std::vector<std::string>& deleted_tokens)
{
    std::vector<ReclaimEntry> entries;
    std::set<std::string> seen;
    for (const auto& token : deleted_tokens) {
        // Repeats are dropped: a, b, a gives a, b, so each deletion is handled and acknowledged
        // once.
        if (!seen.insert(token).second) continue;
        if (token.starts_with(kDemoTokenPrefix)) {
            entries.push_back({token, std::nullopt});
            continue;
        }
        // The live row wins; demo is asked only when live gave none.
        std::optional<CheckoutStatusLabel> row;
        if (auto read = read_checkout_status_label(live, token); read && *read) row = std::move(*read);
        if (!row)
            if (auto read = read_checkout_status_label(demo, token); read && *read) row = std::move(*read);
        // A row in any other status, such as "revoked", is already settled here. The phone gets
        // its acknowledgement, and without a label nothing is announced.
        if (row && row->status != "checked-out" && row->status != "lost") {
            entries.push_back({token, std::nullopt});
            continue;
        }
        // A bundle that came back but was not taken in yet holds the
        // practitioner's recording: it stays, and the phone hears nothing
        // until it is taken in or discarded here.
        if (token_is_landed(data_dir, token)) {
            kReconcileLog.info("reclaim: {} has a landed bundle not taken in yet — keeping it; the phone's deletion "
                               "is acknowledged once it is taken in or discarded",
                               token);
            continue;
        }
        // Reached for rows that are "checked-out" or "lost", and also when no row was found. A
        // failure skips just this token and leaves the rest to go on.
        auto discarded = discard_landed_bundle(data_dir, live, demo, token);
        if (!discarded) {
            kReconcileLog.warn("reclaim: discard_retained failed for {}: {} — leaving tombstone to retry", token,
                               discarded.error());
            continue;
        }
        // Without a row there is no label, so the deletion is acknowledged but not announced.
        entries.push_back({token, row ? std::optional<std::string>(row->label) : std::nullopt});
    }
    return entries;
}

} // namespace corvane::ble_bridge
