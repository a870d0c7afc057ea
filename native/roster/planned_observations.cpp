/*
 * Stores planned observations and lists them for one student or across all students. Inserting a
 * new plan writes a chosen set of columns and works out a place in the student's order when none
 * is given, while importing takes its column values from the whole record and upserts them. Later
 * changes go through the key table, which is also where a plan's status and completed session can
 * be set. Both lists sort by the order number and use the creation time to settle ties.
 */
#include <array>

#include "records/update_assembly.h"
#include "roster/body_helpers.h"
#include "roster/student_records.h"

namespace corvane::roster {

namespace {

using records::UpdateKey;
using records::UpdateValue;

// The two integer members only take whole numbers, so a plan can never hold
// a value that makes every later list of it fail.
constexpr std::array kPlanUpdateKeys = {
    UpdateKey{"activity", "activity"},
    UpdateKey{"calendarEventId", "calendar_event_id"},
    UpdateKey{"completedSessionId", "completed_session_id"},
    UpdateKey{"daysOfWeek", "days_of_week"},
    UpdateKey{"deadlineDate", "deadline_date"},
    UpdateKey{"method", "method"},
    UpdateKey{"rationale", "rationale"},
    UpdateKey{"scheduledDate", "scheduled_date"},
    UpdateKey{"sortOrder", "sort_order", UpdateValue::IntegerOrNull},
    UpdateKey{"status", "status"},
    UpdateKey{"targetMinutes", "target_minutes", UpdateValue::IntegerOrNull},
    UpdateKey{"timeEnd", "time_end"},
    UpdateKey{"timeOfDay", "time_of_day"},
};

} // namespace

Result<Json> insert_planned_observation(Connection& db, const PlannedObservation& p,
                                        std::optional<std::int64_t> sort_order)
{
    // The order comes from the separate argument or from the query below, not from a member of the
    // plan.
    std::int64_t order = 0;
    if (sort_order) {
        order = *sort_order;
    } else {
        std::array<SqlValue, 1> key = {p.student_id};
        // Numbering runs per student: if this student's plans hold 0 and 2, the new one gets 3,
        // whatever other students have. For a student's first plan MAX is NULL, so COALESCE gives
        // -1 and the result is 0.
        auto stmt = records::prepare(
            db, "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM planned_observations WHERE student_id = ?1", key);
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        auto row = records::step(*stmt);
        if (!row) return std::unexpected(std::move(row.error()));
        order = sqlite3_column_int64(stmt->handle(), 0);
    }
    // The position in this array is the parameter number, so order must stay twelfth to land in
    // sort_order. Status and completed_session_id are not in the insert, which leaves them to the
    // table's defaults.
    std::array<SqlValue, 14> values = {p.id,
                                       p.student_id,
                                       p.student_name,
                                       p.method,
                                       optional_value(p.activity),
                                       optional_value(p.target_minutes),
                                       optional_value(p.time_of_day),
                                       optional_value(p.time_end),
                                       optional_value(p.days_of_week),
                                       optional_value(p.scheduled_date),
                                       optional_value(p.rationale),
                                       order,
                                       optional_value(p.calendar_event_id),
                                       optional_value(p.deadline_date)};
    return run_to_null(db,
                       "INSERT INTO planned_observations (id, student_id, student_name, method, activity, "
                       "target_minutes, time_of_day, time_end, days_of_week, scheduled_date, rationale, sort_order, "
                       "calendar_event_id, deadline_date) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                       "?13, ?14)",
                       values);
}

Result<Json> import_planned_observation(Connection& db, const PlannedObservation& plan)
{
    // No order is worked out here, unlike in insert_planned_observation; the values written are
    // those taken from the record itself.
    auto columns = records::column_values(plan);
    auto upserted = records::upsert_record<PlannedObservation>(db, columns);
    if (!upserted) return std::unexpected(std::move(upserted.error()));
    return Json(nullptr);
}

Result<Json> update_planned_observation(Connection& db, std::string_view id, const Json& updates)
{
    return update_recognised(db, "planned_observations", id, updates, kPlanUpdateKeys);
}

Result<Json> delete_planned_observation(Connection& db, std::string_view id)
{
    return run_to_null(db, "DELETE FROM planned_observations WHERE id = ?1", id);
}

Result<Json> list_planned_observations_for_student(Connection& db, std::string_view student_id)
{
    // An explicit order is not checked against the student's other plans, so two can share a
    // number; created_at then puts the older one first.
    static const std::string sql = select_from<PlannedObservation>("WHERE student_id = ?1 ORDER BY sort_order, created_at");
    std::array<SqlValue, 1> key = {text(student_id)};
    return json_array(records::read_rows<PlannedObservation>(db, sql, key));
}

Result<Json> list_planned_observations_all(Connection& db)
{
    // Completed plans are left out here but still appear in the per-student list. A row with a
    // NULL status would be dropped too, because comparing NULL with != is not true in SQL. Sorting
    // goes by name and not by id, so the plans of two students with the same name are interleaved
    // by order number.
    static const std::string sql =
        select_from<PlannedObservation>("WHERE status != 'completed' ORDER BY student_name, sort_order, created_at");
    return json_array(records::read_rows<PlannedObservation>(db, sql));
}

} // namespace corvane::roster
