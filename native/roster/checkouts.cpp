/*
 * Keeps the record of observations checked out under a token: inserting them, listing them, moving
 * them through statuses and stamping them as reviewed. A row starts with its manifest and an
 * optional packet fingerprint; a later status update can add the returned manifest fingerprint and
 * the session it came back as. That session id is the link the review step uses, since it stamps
 * rows by session and not by token.
 */
#include <algorithm>
#include <array>

#include "records/json_text.h"
#include "roster/body_helpers.h"
#include "roster/student_records.h"

namespace corvane::roster {

bool is_checkout_status(std::string_view status)
{
    // The comparison is exact, so a different letter case or a stray space makes the status
    // unrecognised.
    return std::find(std::begin(kCheckoutStatuses), std::end(kCheckoutStatuses), status) != std::end(kCheckoutStatuses);
}

Result<Json> insert_checked_out_observation(Connection& db, const std::string& token, const std::string& student_id,
                                            const std::string& label, const Json& manifest,
                                            const std::optional<std::string>& issued_packet_sha)
{
    std::array<SqlValue, 5> values = {token, student_id, label, records::json_column_text(manifest),
                                      optional_value(issued_packet_sha)};
    return run_to_null(db,
                       "INSERT INTO checked_out_observations (token, student_id, label, manifest, issued_packet_sha)\n"
                       "VALUES (?1, ?2, ?3, ?4, ?5)",
                       values);
}

Result<Json> list_checked_out_for_student(Connection& db, std::string_view student_id)
{
    // The static string is built on the first call and reused afterwards. The student id therefore
    // has to stay a bound parameter and never become part of the text.
    static const std::string sql = select_from<CheckedOutObservation>("WHERE student_id = ?1 ORDER BY checked_out_at DESC");
    std::array<SqlValue, 1> key = {text(student_id)};
    return json_array(records::read_rows<CheckedOutObservation>(db, sql, key));
}

Result<Json> list_all_checked_out_observations(Connection& db)
{
    // Ordered by the last status change, unlike the per-student list, so a checkout that has just
    // been updated moves to the top.
    static const std::string sql = select_from<CheckedOutObservation>("ORDER BY status_changed_at DESC");
    return json_array(records::read_rows<CheckedOutObservation>(db, sql));
}

Result<Json> get_checked_out_observation(Connection& db, std::string_view token)
{
    static const std::string sql = select_from<CheckedOutObservation>("WHERE token = ?1");
    std::array<SqlValue, 1> key = {text(token)};
    auto rows = records::read_rows<CheckedOutObservation>(db, sql, key);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // An unknown token replies with JSON null and is not an error.
    return rows->empty() ? Json(nullptr) : records::to_json(rows->front());
}

Result<Json> update_checkout_status_row(Connection& db, std::string_view token, std::string_view status,
                                        const std::optional<std::string>& returned_manifest_sha,
                                        const std::optional<std::string>& returned_session_id)
{
    // A new return names its session and is unread again; without a session
    // the review stamp and the earlier fingerprints stay.
    std::array<SqlValue, 4> values = {text(token), text(status), optional_value(returned_manifest_sha),
                                      optional_value(returned_session_id)};
    // COALESCE keeps the stored value when the argument is null: with a fingerprint given and no
    // session, returned_manifest_sha is replaced while returned_session_id stays.
    // status_changed_at moves on every matching update, even when the status is the same as
    // before.
    auto changed = records::run_statement(db,
                                    "UPDATE checked_out_observations SET status = ?2, "
                                    "status_changed_at = datetime('now'), "
                                    "returned_manifest_sha = COALESCE(?3, returned_manifest_sha), "
                                    "returned_session_id = COALESCE(?4, returned_session_id), "
                                    "reviewed_at = CASE WHEN ?4 IS NULL THEN reviewed_at ELSE NULL END "
                                    "WHERE token = ?1",
                                    values);
    if (!changed) return std::unexpected(std::move(changed.error()));
    // Only a return that names its session must hit a row. Any other update for an unknown token
    // changes nothing and still replies null.
    if (*changed == 0 && status == "returned" && returned_session_id)
        return std::unexpected(records::refused("Query returned no rows"));
    return Json(nullptr);
}

Result<void> mark_checkouts_reviewed_for_session(Connection& db, std::string_view session_id)
{
    std::array<SqlValue, 1> key = {text(session_id)};
    // Stamps all checkouts returned under this session, renewing an earlier stamp. Matching no row
    // still counts as success.
    auto stamped = records::run_statement(
        db, "UPDATE checked_out_observations SET reviewed_at = datetime('now')\nWHERE returned_session_id = ?1", key);
    if (!stamped) return std::unexpected(std::move(stamped.error()));
    return {};
}

} // namespace corvane::roster
