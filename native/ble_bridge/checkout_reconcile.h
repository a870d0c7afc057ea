#pragma once
// Bringing the desktop's checkout rows in line with what the phone reports in
// a "reconcile": checkouts deleted on the phone are reclaimed here and
// acknowledged; checkouts the phone holds that this desktop no longer knows
// are revoked on the phone; checkouts the desktop believes are out, which
// the phone no longer reports and whose bundle never landed, are marked
// lost. The pass stops, leaving every row as it is, as soon as a database
// is unusable or unreadable or the pairing changed under it.
//
// Beyond that it keeps three things safe: a bundle that has landed but was
// not taken in yet is never discarded by a deletion on the phone (its
// deletion is acknowledged once it is taken in or discarded), and a row is
// never marked lost while an offer or revoke for it waits for the phone's
// answer, or within a minute of its checkout.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble_bridge/ble_bridge_state.h"
#include "db/connection.h"

namespace corvane::ble_bridge {

struct CheckoutInventory {
    std::vector<std::string> checkout_tokens;
    std::vector<std::string> deleted_tokens;
};

// Called just before each phase takes its database locks ("reclaim",
// "revoke-check", "mark-lost live", "mark-lost demo"); lets a test change
// the world exactly where a pass would wait.
using ReconcileProbe = std::function<void(std::string_view phase)>;

// The blocking task of one "reconcile" command: the capabilities first, then
// the checkout pass when the phone sent its inventory.
void apply_reconcile(const BridgeApp& app, std::vector<std::string> capabilities,
                     std::optional<CheckoutInventory> inventory, std::uint64_t generation,
                     const ReconcileProbe& probe = {});

void reconcile_checkouts(const BridgeApp& app, const CheckoutInventory& inventory, std::uint64_t generation,
                         const ReconcileProbe& probe = {});

struct ReclaimEntry {
    std::string token;
    std::optional<std::string> label; // announced as reclaimed when present
};
// The deleted tokens to acknowledge to the phone, in first-seen order.
std::vector<ReclaimEntry> reclaim_deleted_tokens(const std::filesystem::path& data_dir, db::Connection& live,
                                                 db::Connection& demo, const std::vector<std::string>& deleted_tokens);

} // namespace corvane::ble_bridge
