#pragma once
// The companion's reads and writes of the checkout rows
// (checked_out_observations) and the discard tombstones (discarded_bundles),
// on a connection the caller holds. Values are always bound.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"

namespace corvane::ble_bridge {

struct CheckoutStatusLabel {
    std::string status;
    std::string label;
};
// SELECT status, label … WHERE token = ?1: none when no row matches.
std::expected<std::optional<CheckoutStatusLabel>, std::string> read_checkout_status_label(db::Connection& conn,
                                                                                         std::string_view token);

// The tokens of the rows whose status is not "revoked", in token order.
std::expected<std::vector<std::string>, std::string> read_unrevoked_tokens(db::Connection& conn);

struct CheckedOutToken {
    std::string token;
    // Checked out less than a minute ago (a row whose time cannot be read
    // counts as older).
    bool recent = false;
};
// The rows whose status is "checked-out", in token order.
std::expected<std::vector<CheckedOutToken>, std::string> read_checked_out_tokens(db::Connection& conn);

// Sets status and status_changed_at; a sha or session id that is given
// replaces the stored one (a session id also clears reviewed_at).
std::expected<void, std::string> update_checkout_status_row(db::Connection& conn, std::string_view token,
                                                            std::string_view status,
                                                            const std::optional<std::string>& returned_manifest_sha,
                                                            const std::optional<std::string>& returned_session_id);

// "checked-out" or "lost" rows of the token become "revoked".
std::expected<std::int64_t, std::string> flip_checkout_to_revoked(db::Connection& conn, std::string_view token);

std::expected<void, std::string> add_discard_tombstone(db::Connection& conn, std::string_view token,
                                                       std::string_view manifest_sha256);
std::expected<bool, std::string> has_discard_tombstone(db::Connection& conn, std::string_view token,
                                                       std::string_view manifest_sha256);
std::expected<std::int64_t, std::string> count_discard_tombstones(db::Connection& conn, std::string_view token);

struct CheckoutReturnState {
    std::string status;
    std::optional<std::string> returned_manifest_sha;
};
// SELECT status, returned_manifest_sha … WHERE token = ?1.
std::expected<std::optional<CheckoutReturnState>, std::string> read_checkout_return_state(db::Connection& conn,
                                                                                         std::string_view token);

} // namespace corvane::ble_bridge
