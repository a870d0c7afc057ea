#pragma once
// Command bodies of the records kept per student: portraits, figures,
// planned observations, checked-out observations, definitions, ABC tags and
// FBA claims. All run over a locked connection.
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "records/sql.h"
#include "roster/roster_records.h"

namespace corvane::roster {

using records::Result;

Result<Json> get_portrait(sqlite3* db, std::string_view student_id);
Result<Json> save_portrait(sqlite3* db, std::string_view student_id, const Json& content);
Result<Json> delete_portrait(sqlite3* db, std::string_view student_id);

Result<Json> save_figure(sqlite3* db, const Json& figure);
Result<Json> get_figure(sqlite3* db, std::string_view id);
Result<Json> delete_figure(sqlite3* db, std::string_view id);
Result<Json> list_figures_by_case_file(sqlite3* db, std::string_view student_id);
Result<Json> list_figures_by_participant(sqlite3* db, std::string_view student_id);

struct NewPlannedObservation {
    std::string id;
    std::string student_id;
    std::string student_name;
    std::string method;
    std::optional<std::string> activity;
    std::optional<std::int64_t> target_minutes;
    std::optional<std::string> time_of_day;
    std::optional<std::string> time_end;
    std::optional<std::string> days_of_week;
    std::optional<std::string> scheduled_date;
    std::optional<std::string> rationale;
    std::optional<std::int64_t> sort_order;
    std::optional<std::string> calendar_event_id;
    std::optional<std::string> deadline_date;
};
Result<Json> insert_planned_observation(sqlite3* db, const NewPlannedObservation& plan);
Result<Json> import_planned_observation(sqlite3* db, const PlannedObservation& plan);
Result<Json> update_planned_observation(sqlite3* db, std::string_view id, const Json& updates);
Result<Json> delete_planned_observation(sqlite3* db, std::string_view id);
Result<Json> list_planned_observations_for_student(sqlite3* db, std::string_view student_id);
Result<Json> list_planned_observations_all(sqlite3* db);

inline constexpr std::string_view kCheckoutStatuses[] = {"checked-out", "returned", "revoked", "lost"};
bool is_checkout_status(std::string_view status);

Result<Json> insert_checked_out_observation(sqlite3* db, const std::string& token, const std::string& student_id,
                                            const std::string& label, const Json& manifest,
                                            const std::optional<std::string>& issued_packet_sha);
Result<Json> list_checked_out_for_student(sqlite3* db, std::string_view student_id);
Result<Json> list_all_checked_out_observations(sqlite3* db);
Result<Json> get_checked_out_observation(sqlite3* db, std::string_view token);
// The status write shared with the companion bridge; the status must have
// been checked with is_checkout_status.
Result<Json> update_checkout_status_row(sqlite3* db, std::string_view token, std::string_view status,
                                        const std::optional<std::string>& returned_manifest_sha,
                                        const std::optional<std::string>& returned_session_id);
// Stamps reviewed_at on every checkout returned into the session; runs on a
// connection (or inside a transaction) that the caller already holds.
Result<void> mark_checkouts_reviewed_for_session(sqlite3* db, std::string_view session_id);

Result<Json> get_student_definitions(sqlite3* db, std::string_view student_id, const std::optional<std::string>& scope);
Result<Json> upsert_student_definition(sqlite3* db, const std::string& id, const std::string& student_id,
                                       const std::string& scope, const Json& content);
Result<Json> delete_student_definitions(sqlite3* db, std::string_view student_id);
Result<Json> get_student_abc_tags(sqlite3* db, std::string_view student_id);
Result<Json> set_student_abc_tags(sqlite3* db, const std::string& id, const std::string& student_id,
                                  const Json& content);
Result<Json> delete_student_abc_tags(sqlite3* db, std::string_view student_id);
Result<Json> get_student_fba_claims(sqlite3* db, std::string_view student_id);
Result<Json> set_student_fba_claim(sqlite3* db, const std::string& student_id, const std::string& behavior_name,
                                   const std::optional<std::string>& chosen_function);

} // namespace corvane::roster
