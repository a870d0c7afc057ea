/*
 * Reads and writes the checkout rows and the tombstones of discarded bundles, one statement per
 * call on the connection handed in. The helpers build on each other: bound_statement prepares and
 * binds, and the others run or step the result and turn a database error into its message text. No
 * lock is taken here, so the caller must hold the connection. A row that does not exist is an
 * empty optional, an empty list or a zero, never an error; the reconciliation depends on that to
 * tell "nothing there" from "could not be read".
 */
#include "ble_bridge/checkout_rows.h"

#include <array>

#include "roster/student_records.h"

namespace corvane::ble_bridge {
namespace {

using db::SqlValue;

// The values fill ?1, ?2 and so on in order, so the array must match the placeholders of the SQL.
// A statement without placeholders gets an empty span.
std::expected<db::PreparedStatement, std::string> bound_statement(db::Connection& conn, std::string_view sql,
                                                                  std::span<const SqlValue> values)
{
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error().message);
    if (auto bound = stmt->bind_all(values); !bound) return std::unexpected(bound.error().message);
    return std::move(*stmt);
}

// For statements that return no rows. Zero is a normal result and not a failure: it means that
// nothing matched or the insert was skipped.
std::expected<std::int64_t, std::string> changed_rows(db::Connection& conn, std::string_view sql,
                                                      std::span<const SqlValue> values)
{
    auto stmt = bound_statement(conn, sql, values);
    if (!stmt) return std::unexpected(stmt.error());
    auto ran = stmt->run();
    if (!ran) return std::unexpected(ran.error().message);
    return *ran;
}

std::expected<std::int64_t, std::string> count_of(db::Connection& conn, std::string_view sql,
                                                  std::span<const SqlValue> values)
{
    auto stmt = bound_statement(conn, sql, values);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    // COUNT(*) gives a row even for an empty table, so this covers only a query that yields none.
    if (!*row) return 0;
    auto count = stmt->column_int64(0);
    if (!count) return std::unexpected(count.error().message);
    return *count;
}

// The null test comes first, so that SQL NULL becomes an empty optional while an empty text stays
// a present, empty string.
std::expected<std::optional<std::string>, std::string> optional_text(const db::PreparedStatement& stmt, int index)
{
    if (stmt.column_is_null(index)) return std::optional<std::string>();
    auto text = stmt.column_text(index);
    if (!text) return std::unexpected(text.error().message);
    return std::optional<std::string>(std::move(*text));
}

// All or nothing: an error halfway returns the error and not the tokens read so far. orphan_phase
// would take a token missing from a shortened list for one never issued, and revoke it on the
// phone.
std::expected<std::vector<std::string>, std::string> first_column_texts(db::Connection& conn, std::string_view sql)
{
    auto stmt = bound_statement(conn, sql, {});
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::string> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error().message);
        if (!*row) return out;
        auto text = stmt->column_text(0);
        if (!text) return std::unexpected(text.error().message);
        out.push_back(std::move(*text));
    }
}

} // namespace

// The error side means the database could not be read, the empty optional that it has no such
// token. Only the first matching row is looked at.
std::expected<std::optional<CheckoutStatusLabel>, std::string> read_checkout_status_label(db::Connection& conn,
                                                                                         std::string_view token)
{
    std::array<SqlValue, 1> key = {std::string(token)};
    auto stmt = bound_statement(conn, "SELECT status, label FROM checked_out_observations WHERE token = ?1", key);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return std::optional<CheckoutStatusLabel>();
    auto status = stmt->column_text(0);
    if (!status) return std::unexpected(status.error().message);
    auto label = stmt->column_text(1);
    if (!label) return std::unexpected(label.error().message);
    return CheckoutStatusLabel{std::move(*status), std::move(*label)};
}

// Lost rows stay in on purpose of the orphan check: with a "checked-out", b "lost" and c "revoked"
// the result is a, b, so a phone that still holds b is not told to drop it.
std::expected<std::vector<std::string>, std::string> read_unrevoked_tokens(db::Connection& conn)
{
    return first_column_texts(conn, "SELECT token FROM checked_out_observations WHERE status != 'revoked' ORDER BY token");
}

std::expected<std::vector<CheckedOutToken>, std::string> read_checked_out_tokens(db::Connection& conn)
{
    // julianday counts in days, so the difference times 86400 is the age in seconds: a checkout
    // made 45 seconds ago gives 45 < 60, hence 1, and one made 90 seconds ago gives 0. A missing
    // or unreadable time makes the comparison NULL, which COALESCE turns into 0, not recent. A
    // time in the future gives a negative age and counts as recent. SQLite reads a time without a
    // zone as UTC, as it does 'now'.
    auto stmt = bound_statement(conn,
                                "SELECT token, COALESCE((julianday('now') - julianday(checked_out_at)) * 86400.0 < 60.0, 0) "
                                "FROM checked_out_observations WHERE status = 'checked-out' ORDER BY token",
                                {});
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<CheckedOutToken> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error().message);
        if (!*row) return out;
        auto token = stmt->column_text(0);
        if (!token) return std::unexpected(token.error().message);
        auto recent = stmt->column_int64(1);
        if (!recent) return std::unexpected(recent.error().message);
        out.push_back({std::move(*token), *recent != 0});
    }
}

std::expected<void, std::string> update_checkout_status_row(db::Connection& conn, std::string_view token,
                                                            std::string_view status,
                                                            const std::optional<std::string>& returned_manifest_sha,
                                                            const std::optional<std::string>& returned_session_id)
{
    // The roster:: prefix is needed: without it the call would find this very function and
    // recurse. Only the message of the roster's error is kept.
    auto updated = roster::update_checkout_status_row(conn, token, status, returned_manifest_sha, returned_session_id);
    if (!updated) return std::unexpected(updated.error().message);
    return {};
}

// The status test in the WHERE clause makes a repeat harmless. The first call on a "lost" row
// changes one row; a second finds it "revoked", changes none and leaves status_changed_at at the
// time of the first. Any other status is left alone as well, so zero can also mean an unknown
// token.
std::expected<std::int64_t, std::string> flip_checkout_to_revoked(db::Connection& conn, std::string_view token)
{
    std::array<SqlValue, 1> key = {std::string(token)};
    return changed_rows(conn,
                        "UPDATE checked_out_observations SET status = 'revoked', status_changed_at = datetime('now') "
                        "WHERE token = ?1 AND status IN ('checked-out', 'lost')",
                        key);
}

std::expected<void, std::string> add_discard_tombstone(db::Connection& conn, std::string_view token,
                                                       std::string_view manifest_sha256)
{
    std::array<SqlValue, 2> values = {std::string(token), std::string(manifest_sha256)};
    auto added =
        changed_rows(conn, "INSERT OR IGNORE INTO discarded_bundles (token, manifest_sha256) VALUES (?1, ?2)", values);
    if (!added) return std::unexpected(added.error());
    return {};
}

// Token and hash must both match. A tombstone for token a with hash x does not cover a bundle of a
// with hash y.
std::expected<bool, std::string> has_discard_tombstone(db::Connection& conn, std::string_view token,
                                                       std::string_view manifest_sha256)
{
    std::array<SqlValue, 2> values = {std::string(token), std::string(manifest_sha256)};
    auto count =
        count_of(conn, "SELECT COUNT(*) FROM discarded_bundles WHERE token = ?1 AND manifest_sha256 = ?2", values);
    if (!count) return std::unexpected(count.error());
    return *count != 0;
}

// Counts the tombstones of a token whatever their hash, unlike has_discard_tombstone, which asks
// about one exact bundle.
std::expected<std::int64_t, std::string> count_discard_tombstones(db::Connection& conn, std::string_view token)
{
    std::array<SqlValue, 1> key = {std::string(token)};
    return count_of(conn, "SELECT COUNT(*) FROM discarded_bundles WHERE token = ?1", key);
}

std::expected<std::optional<CheckoutReturnState>, std::string> read_checkout_return_state(db::Connection& conn,
                                                                                         std::string_view token)
{
    std::array<SqlValue, 1> key = {std::string(token)};
    auto stmt =
        bound_statement(conn, "SELECT status, returned_manifest_sha FROM checked_out_observations WHERE token = ?1", key);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return std::optional<CheckoutReturnState>();
    auto status = stmt->column_text(0);
    if (!status) return std::unexpected(status.error().message);
    // The hash may be NULL and then comes back as an empty optional, so the caller can tell a row
    // without a recorded return from one that has it.
    auto sha = optional_text(*stmt, 1);
    if (!sha) return std::unexpected(sha.error());
    return CheckoutReturnState{std::move(*status), std::move(*sha)};
}

} // namespace corvane::ble_bridge
