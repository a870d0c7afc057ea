#pragma once
// Command bodies of the records kept per student: portraits, figures,
// planned observations, checked-out observations, definitions, ABC tags and
// FBA claims. All run over a locked connection.
#include <optional>
#include <string>
#include <string_view>


#include "records/sql.h"
#include "roster/roster_records.h"

namespace corvane::roster {

using records::Connection;
using records::Result;

Result<Json> get_portrait(Connection& db, std::string_view student_id);
Result<Json> save_portrait(Connection& db, std::string_view student_id, const Json& content);
Result<Json> delete_portrait(Connection& db, std::string_view student_id);

Result<Json> save_figure(Connection& db, const Json& figure);
Result<Json> get_figure(Connection& db, std::string_view id);
Result<Json> delete_figure(Connection& db, std::string_view id);
Result<Json> list_figures_by_case_file(Connection& db, std::string_view student_id);
Result<Json> list_figures_by_participant(Connection& db, std::string_view student_id);

// Inserts the fourteen fields a plan is created with (status, session and
// times take their column defaults); without `sort_order` the plan goes
// after every plan of its student.
Result<Json> insert_planned_observation(Connection& db, const PlannedObservation& plan,
                                        std::optional<std::int64_t> sort_order);
Result<Json> import_planned_observation(Connection& db, const PlannedObservation& plan);
Result<Json> update_planned_observation(Connection& db, std::string_view id, const Json& updates);
Result<Json> delete_planned_observation(Connection& db, std::string_view id);
Result<Json> list_planned_observations_for_student(Connection& db, std::string_view student_id);
Result<Json> list_planned_observations_all(Connection& db);

inline constexpr std::string_view kCheckoutStatuses[] = {"checked-out", "returned", "revoked", "lost"};
bool is_checkout_status(std::string_view status);

Result<Json> insert_checked_out_observation(Connection& db, const std::string& token, const std::string& student_id,
                                            const std::string& label, const Json& manifest,
                                            const std::optional<std::string>& issued_packet_sha);
Result<Json> list_checked_out_for_student(Connection& db, std::string_view student_id);
Result<Json> list_all_checked_out_observations(Connection& db);
Result<Json> get_checked_out_observation(Connection& db, std::string_view token);
// The status write shared with the companion bridge; the status must have
// been checked with is_checkout_status.
Result<Json> update_checkout_status_row(Connection& db, std::string_view token, std::string_view status,
                                        const std::optional<std::string>& returned_manifest_sha,
                                        const std::optional<std::string>& returned_session_id);
// Stamps reviewed_at on every checkout returned into the session; runs on a
// connection (or inside a transaction) that the caller already holds.
Result<void> mark_checkouts_reviewed_for_session(Connection& db, std::string_view session_id);

Result<Json> get_student_definitions(Connection& db, std::string_view student_id, const std::optional<std::string>& scope);
Result<Json> upsert_student_definition(Connection& db, const std::string& id, const std::string& student_id,
                                       const std::string& scope, const Json& content);
Result<Json> delete_student_definitions(Connection& db, std::string_view student_id);
Result<Json> get_student_abc_tags(Connection& db, std::string_view student_id);
Result<Json> set_student_abc_tags(Connection& db, const std::string& id, const std::string& student_id,
                                  const Json& content);
Result<Json> delete_student_abc_tags(Connection& db, std::string_view student_id);
Result<Json> get_student_fba_claims(Connection& db, std::string_view student_id);
Result<Json> set_student_fba_claim(Connection& db, const std::string& student_id, const std::string& behavior_name,
                                   const std::optional<std::string>& chosen_function);

} // namespace corvane::roster
