/*
 * Defines the roster's plain record types and, for each, a Schema that ties a member to its JSON
 * key and its database column. A struct and its Schema have to change together, because the field
 * list names the members by pointer. The structs are in corvane::roster and the specialisations in
 * corvane::records, the namespace of the primary template. In these tables a std::optional member
 * is marked Presence::Optional and a plain member Presence::Required, and a new field should keep
 * that pairing.
 */
#pragma once
// The roster's records, each with its one field list (see records/record.h).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <expected>

#include "records/record.h"

namespace corvane::roster {

using records::Json;

// The handler of create_student fills this with designated initialisers, which C++ accepts only in
// declaration order, so moving a member here can stop that code from compiling. The empty braces
// let it name just the members it has.
struct Student {
    std::string id{};
    std::string name{};
    std::optional<std::string> school{};
    std::optional<std::string> teacher{};
    std::optional<std::string> grade{};
    std::optional<std::string> notes{};
    std::optional<std::string> pronouns{};
    std::optional<std::string> group_id{};
    // Empty and 0 are different values here: no position, or position 0. StudentGroup::order has
    // no such empty state.
    std::optional<std::int64_t> group_order{};
    std::string created_at{};
    std::string updated_at{};
    // The record has no separate archived flag, so this optional is the one member that can show
    // that a student is archived.
    std::optional<std::string> archived_at{};
    // The write-ups are parsed Json in memory but text in their columns. The Schema marks text
    // that cannot be read as absent, so an empty value can mean either that nothing was stored or
    // that it was unreadable.
    std::optional<Json> fba_write_up{};
    std::optional<Json> compare_write_up{};
};

// Belongs to a student through student_id. Like Student, it is filled by designated initialisers
// in the create command, so the order of its members matters there.
struct Intervention {
    std::string id{};
    std::string student_id{};
    std::string phase{};
    std::optional<std::string> start_date{};
    std::optional<std::string> end_date{};
    std::optional<std::string> notes{};
    std::optional<std::string> context{};
    std::string created_at{};
    std::string updated_at{};
};

struct StudentGroup {
    std::string id{};
    std::string name{};
    // Has the JSON key "order" but the column sort_order, as ORDER is a reserved word in SQL. Code
    // that builds queries needs the column name, not the key.
    std::int64_t order = 0;
    std::string created_at{};
    std::string updated_at{};
};

// Carries the student's name as well as the id, so the name can be shown without a second lookup.
// It is a copy: nothing in this type keeps it in step with Student::name.
struct PlannedObservation {
    std::string id{};
    std::string student_id{};
    std::string student_name{};
    std::string method{};
    std::optional<std::string> activity{};
    std::optional<std::int64_t> target_minutes{};
    std::optional<std::string> time_of_day{};
    std::optional<std::string> time_end{};
    std::optional<std::string> days_of_week{};
    std::optional<std::string> scheduled_date{};
    std::optional<std::string> rationale{};
    // Cannot say "not given". The create command therefore leaves it at 0 and passes the requested
    // order as a separate optional argument.
    std::int64_t sort_order = 0;
    std::string status{};
    std::optional<std::string> completed_session_id{};
    std::optional<std::string> calendar_event_id{};
    std::optional<std::string> deadline_date{};
    std::string created_at{};
    std::string updated_at{};
};

// Identified by token, with no id member. Instead of created_at and updated_at it has
// checked_out_at and status_changed_at, so code that expects the usual pair of timestamps does not
// fit this type.
struct CheckedOutObservation {
    std::string token{};
    std::string student_id{};
    std::string label{};
    Json manifest{};
    std::string checked_out_at{};
    std::string status{};
    std::string status_changed_at{};
    // The three returned and reviewed members are optional because a checkout exists before
    // anything has come back for it. Their absence is a normal state, not an error.
    std::optional<std::string> returned_manifest_sha{};
    std::optional<std::string> reviewed_at{};
    std::optional<std::string> returned_session_id{};
    std::optional<std::string> issued_packet_sha{};
};

// One piece of content for a student within a scope. It has no timestamps, in the record or in its
// field list.
struct StudentDefinition {
    std::string id{};
    std::string student_id{};
    std::string scope{};
    Json content{};
};

// Has the shape of StudentDefinition without the scope.
struct StudentAbcTags {
    std::string id{};
    std::string student_id{};
    Json content{};
};

// Readers for the records that arrive whole as one command argument; the
// command layer finds them by argument-dependent lookup.
std::expected<Student, std::string> read_json(const Json& value, std::type_identity<Student>);
std::expected<PlannedObservation, std::string> read_json(const Json& value, std::type_identity<PlannedObservation>);

} // namespace corvane::roster

namespace corvane::records {

// Specialisations have to be declared before code first uses Schema for the type, so they stay in
// the same header as the structs.
template <>
struct Schema<roster::Student> {
    using S = roster::Student;
    static constexpr std::string_view name = "Student";
    static constexpr std::string_view table = "students";
    // An entry lists the JSON key, the member, its presence, the column and the column's kind. The
    // member pointers differ in type, and so do the entries, which is why they form a tuple and
    // not an array. For example, "groupOrder" is the key, group_order the column, and
    // &S::group_order points to an optional integer stored as Integer. Key and column are separate
    // strings: changing the first alters the JSON, changing the second the database side.
    static constexpr auto fields = std::make_tuple(
        Field{"id", &S::id, Presence::Required, "id", ColumnKind::Text},
        Field{"name", &S::name, Presence::Required, "name", ColumnKind::Text},
        Field{"school", &S::school, Presence::Optional, "school", ColumnKind::Text},
        Field{"teacher", &S::teacher, Presence::Optional, "teacher", ColumnKind::Text},
        Field{"grade", &S::grade, Presence::Optional, "grade", ColumnKind::Text},
        Field{"notes", &S::notes, Presence::Optional, "notes", ColumnKind::Text},
        Field{"pronouns", &S::pronouns, Presence::Optional, "pronouns", ColumnKind::Text},
        Field{"groupId", &S::group_id, Presence::Optional, "group_id", ColumnKind::Text},
        Field{"groupOrder", &S::group_order, Presence::Optional, "group_order", ColumnKind::Integer},
        Field{"createdAt", &S::created_at, Presence::Required, "created_at", ColumnKind::Text},
        Field{"updatedAt", &S::updated_at, Presence::Required, "updated_at", ColumnKind::Text},
        Field{"archivedAt", &S::archived_at, Presence::Optional, "archived_at", ColumnKind::Text},
        Field{"fbaWriteUp", &S::fba_write_up, Presence::Optional, "fba_write_up", ColumnKind::JsonText,
              UnreadableJson::Absent},
        Field{"compareWriteUp", &S::compare_write_up, Presence::Optional, "compare_write_up", ColumnKind::JsonText,
              UnreadableJson::Absent});
};

template <>
struct Schema<roster::Intervention> {
    using S = roster::Intervention;
    static constexpr std::string_view name = "Intervention";
    static constexpr std::string_view table = "interventions";
    // The dates and timestamps are Text on both sides, so nothing in this table converts or checks
    // their format.
    static constexpr auto fields = std::make_tuple(
        Field{"id", &S::id, Presence::Required, "id", ColumnKind::Text},
        Field{"studentId", &S::student_id, Presence::Required, "student_id", ColumnKind::Text},
        Field{"phase", &S::phase, Presence::Required, "phase", ColumnKind::Text},
        Field{"startDate", &S::start_date, Presence::Optional, "start_date", ColumnKind::Text},
        Field{"endDate", &S::end_date, Presence::Optional, "end_date", ColumnKind::Text},
        Field{"notes", &S::notes, Presence::Optional, "notes", ColumnKind::Text},
        Field{"context", &S::context, Presence::Optional, "context", ColumnKind::Text},
        Field{"createdAt", &S::created_at, Presence::Required, "created_at", ColumnKind::Text},
        Field{"updatedAt", &S::updated_at, Presence::Required, "updated_at", ColumnKind::Text});
};

template <>
struct Schema<roster::StudentGroup> {
    using S = roster::StudentGroup;
    static constexpr std::string_view name = "StudentGroup";
    // The table name does not follow from the record name: StudentGroup is stored in "groups".
    static constexpr std::string_view table = "groups";
    // A NULL order (the column admits it) lists as 0 rather than breaking
    // every list of groups.
    static constexpr auto fields = std::make_tuple(
        Field{"id", &S::id, Presence::Required, "id", ColumnKind::Text},
        Field{"name", &S::name, Presence::Required, "name", ColumnKind::Text},
        Field{"order", &S::order, Presence::Required, "sort_order", ColumnKind::Integer, UnreadableJson::Fail, true},
        Field{"createdAt", &S::created_at, Presence::Required, "created_at", ColumnKind::Text},
        Field{"updatedAt", &S::updated_at, Presence::Required, "updated_at", ColumnKind::Text});
};

template <>
struct Schema<roster::PlannedObservation> {
    using S = roster::PlannedObservation;
    static constexpr std::string_view name = "PlannedObservation";
    static constexpr std::string_view table = "planned_observations";
    // sortOrder ends with the same two values as the order field of StudentGroup.
    // UnreadableJson::Fail has no JSON to act on in an Integer column; it is there so that the
    // final true can be given by position. That flag lets a NULL sort_order read as 0, so a row
    // without an order still loads.
    static constexpr auto fields = std::make_tuple(
        Field{"id", &S::id, Presence::Required, "id", ColumnKind::Text},
        Field{"studentId", &S::student_id, Presence::Required, "student_id", ColumnKind::Text},
        Field{"studentName", &S::student_name, Presence::Required, "student_name", ColumnKind::Text},
        Field{"method", &S::method, Presence::Required, "method", ColumnKind::Text},
        Field{"activity", &S::activity, Presence::Optional, "activity", ColumnKind::Text},
        Field{"targetMinutes", &S::target_minutes, Presence::Optional, "target_minutes", ColumnKind::Integer},
        Field{"timeOfDay", &S::time_of_day, Presence::Optional, "time_of_day", ColumnKind::Text},
        Field{"timeEnd", &S::time_end, Presence::Optional, "time_end", ColumnKind::Text},
        Field{"daysOfWeek", &S::days_of_week, Presence::Optional, "days_of_week", ColumnKind::Text},
        Field{"scheduledDate", &S::scheduled_date, Presence::Optional, "scheduled_date", ColumnKind::Text},
        Field{"rationale", &S::rationale, Presence::Optional, "rationale", ColumnKind::Text},
        Field{"sortOrder", &S::sort_order, Presence::Required, "sort_order", ColumnKind::Integer,
              UnreadableJson::Fail, true},
        Field{"status", &S::status, Presence::Required, "status", ColumnKind::Text},
        Field{"completedSessionId", &S::completed_session_id, Presence::Optional, "completed_session_id",
              ColumnKind::Text},
        Field{"calendarEventId", &S::calendar_event_id, Presence::Optional, "calendar_event_id", ColumnKind::Text},
        Field{"deadlineDate", &S::deadline_date, Presence::Optional, "deadline_date", ColumnKind::Text},
        Field{"createdAt", &S::created_at, Presence::Required, "created_at", ColumnKind::Text},
        Field{"updatedAt", &S::updated_at, Presence::Required, "updated_at", ColumnKind::Text});
};

template <>
struct Schema<roster::CheckedOutObservation> {
    using S = roster::CheckedOutObservation;
    static constexpr std::string_view name = "CheckedOutObservation";
    static constexpr std::string_view table = "checked_out_observations";
    // An unreadable manifest becomes JSON null, so one damaged row need not spoil a whole list.
    // Code that uses the manifest must be ready for null although the field is Required.
    static constexpr auto fields = std::make_tuple(
        Field{"token", &S::token, Presence::Required, "token", ColumnKind::Text},
        Field{"studentId", &S::student_id, Presence::Required, "student_id", ColumnKind::Text},
        Field{"label", &S::label, Presence::Required, "label", ColumnKind::Text},
        Field{"manifest", &S::manifest, Presence::Required, "manifest", ColumnKind::JsonText, UnreadableJson::Null},
        Field{"checkedOutAt", &S::checked_out_at, Presence::Required, "checked_out_at", ColumnKind::Text},
        Field{"status", &S::status, Presence::Required, "status", ColumnKind::Text},
        Field{"statusChangedAt", &S::status_changed_at, Presence::Required, "status_changed_at", ColumnKind::Text},
        Field{"returnedManifestSha", &S::returned_manifest_sha, Presence::Optional, "returned_manifest_sha",
              ColumnKind::Text},
        Field{"reviewedAt", &S::reviewed_at, Presence::Optional, "reviewed_at", ColumnKind::Text},
        Field{"returnedSessionId", &S::returned_session_id, Presence::Optional, "returned_session_id",
              ColumnKind::Text},
        Field{"issuedPacketSha", &S::issued_packet_sha, Presence::Optional, "issued_packet_sha", ColumnKind::Text});
};

template <>
struct Schema<roster::StudentDefinition> {
    using S = roster::StudentDefinition;
    static constexpr std::string_view name = "StudentDefinition";
    static constexpr std::string_view table = "student_definitions";
    // Unreadable content becomes an empty object, not null as for a checkout's manifest. Readers
    // can look up keys in it straight away, but they cannot tell damaged content from content that
    // was stored as {}.
    static constexpr auto fields = std::make_tuple(
        Field{"id", &S::id, Presence::Required, "id", ColumnKind::Text},
        Field{"studentId", &S::student_id, Presence::Required, "student_id", ColumnKind::Text},
        Field{"scope", &S::scope, Presence::Required, "scope", ColumnKind::Text},
        Field{"content", &S::content, Presence::Required, "content", ColumnKind::JsonText,
              UnreadableJson::EmptyObject});
};

template <>
struct Schema<roster::StudentAbcTags> {
    using S = roster::StudentAbcTags;
    static constexpr std::string_view name = "StudentAbcTags";
    static constexpr std::string_view table = "student_abc_tags";
    // Treats unreadable content as StudentDefinition does, with an empty object. If one of the two
    // is changed, code that handles both kinds of content alike has to be checked.
    static constexpr auto fields = std::make_tuple(
        Field{"id", &S::id, Presence::Required, "id", ColumnKind::Text},
        Field{"studentId", &S::student_id, Presence::Required, "student_id", ColumnKind::Text},
        Field{"content", &S::content, Presence::Required, "content", ColumnKind::JsonText,
              UnreadableJson::EmptyObject});
};

} // namespace corvane::records
