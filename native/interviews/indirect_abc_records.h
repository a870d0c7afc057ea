/*
 * Defines the indirect ABC rounds and incidents and ties each member to its JSON name and its
 * table column. The schemas drive both directions of use: the JSON readers declared here and the
 * mapping of table rows. When a JSON column holds text that does not parse or does not fit, the
 * schema's hooks pass the column name to the logging functions, while the field itself names what
 * takes the value's place. A new member therefore needs its struct field, its schema entry and its
 * column to agree.
 */
#pragma once
// Indirect ABC rounds (teacher logs) and their incidents. The behaviour
// catalogue and the behaviour-id list are typed lists kept as JSON text; the
// form snapshot, the flagged terms and the two category arrays are JSON that
// only the front end interprets.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "records/record.h"

namespace corvane::interviews {

using records::Json;

// The log target shared by both logging functions, so that all lines about these two tables can be
// found under one name.
inline constexpr std::string_view kIndirectAbcLogTarget = "corvane_lib::db::indirect_abc";

// One behaviour of a round's catalogue. It is stored as an element of the JSON text in the
// session's behaviors column.
struct BehaviorCatalogEntry {
    std::string id;
    std::string name;
    std::optional<std::string> definition;
};

// One round. The optional members mirror the fields marked O in the schema, so a member's type and
// its presence must be changed together.
struct IndirectAbcSession {
    std::string id;
    std::string student_id;
    std::optional<std::string> case_id;
    std::string author_name;
    std::string author_role;
    std::string source_form;
    std::optional<std::string> source_document;
    std::optional<std::string> date_range_start;
    std::optional<std::string> date_range_end;
    std::string entered_by;
    std::string entered_at;
    std::optional<std::string> summary_triggers;
    std::optional<std::string> summary_stops;
    std::optional<std::string> summary_get_avoid;
    // Typed, so the stored JSON must be a list of catalogue entries; valid JSON of another shape
    // is logged as a corrupt catalogue.
    std::optional<std::vector<BehaviorCatalogEntry>> behaviors;
    // Raw JSON, kept in whatever shape the front end gave it.
    std::optional<Json> form_snapshot;
    std::optional<std::string> round_status;
};

// One incident of a round, tied to it by session_id. It carries student_id and case_id itself as
// well, so these are stored twice and have to be kept in step with the session.
struct IndirectAbcEntry {
    std::string id;
    std::string session_id;
    std::string student_id;
    std::optional<std::string> case_id;
    std::string incident_date;
    std::optional<std::string> incident_time;
    std::string setting;
    // Required and not optional, so the member has no empty state. That is why its schema field
    // falls back to an empty array and not to null; consequence_categories works the same way.
    Json antecedent_categories;
    std::optional<std::string> antecedent_note;
    std::string behavior;
    std::optional<std::string> severity;
    Json consequence_categories;
    std::optional<std::string> consequence_note;
    std::optional<Json> flagged_terms;
    std::string created_at;
    std::string updated_at;
    // The typed counterpart to the required `behavior` text. A record may have no list at all,
    // which is different from an empty one.
    std::optional<std::vector<std::string>> behavior_ids;
    std::optional<std::string> setting_note;
};

// The type_identity argument carries no data. It selects the overload, because functions cannot be
// told apart by their return type alone.
std::expected<IndirectAbcSession, std::string> read_json(const Json& value, std::type_identity<IndirectAbcSession>);
std::expected<IndirectAbcEntry, std::string> read_json(const Json& value, std::type_identity<IndirectAbcEntry>);

// The logged lines of the indirect ABC readers (never the stored text).
void log_unreadable_indirect_abc_json(std::string_view column, std::size_t byte);
// The reason may quote stored values and is stripped before it is written. The column name picks
// the wording: "behaviors" is called a catalogue, every other column an id list.
void log_unfit_indirect_abc_json(std::string_view column, std::string_view reason);

} // namespace corvane::interviews

namespace corvane::records {

// The specialisations stand in this header, after the structs, because each must be declared
// before any code uses the schema of its type. Otherwise the general template would be taken.
template <>
struct Schema<interviews::BehaviorCatalogEntry> {
    using B = interviews::BehaviorCatalogEntry;
    static constexpr std::string_view name = "BehaviorCatalogEntry";
    static constexpr std::string_view table = "";
    static constexpr auto fields = std::make_tuple(
        Field{"id", &B::id, Presence::Required, "id", ColumnKind::Text},
        Field{"name", &B::name, Presence::Required, "name", ColumnKind::Text},
        Field{"definition", &B::definition, Presence::Optional, "definition", ColumnKind::Text});
};

// Each field gives the JSON name, the member, whether it must be present, the column and how the
// column is stored; for example "studentId" in JSON is student_id in the table.
template <>
struct Schema<interviews::IndirectAbcSession> {
    using S = interviews::IndirectAbcSession;
    static constexpr std::string_view name = "IndirectAbcSession";
    static constexpr std::string_view table = "indirect_abc_sessions";
    static constexpr auto R = Presence::Required;
    static constexpr auto O = Presence::Optional;
    static constexpr auto T = ColumnKind::Text;
    static constexpr auto J = ColumnKind::JsonText;
    // The fallback for JSON columns whose member is optional. One damaged column then leaves the
    // rest of the round readable.
    static constexpr auto N = UnreadableJson::Null;

    static constexpr auto fields = std::make_tuple(
        Field{"id", &S::id, R, "id", T},
        Field{"studentId", &S::student_id, R, "student_id", T},
        Field{"caseId", &S::case_id, O, "case_id", T},
        Field{"authorName", &S::author_name, R, "author_name", T},
        Field{"authorRole", &S::author_role, R, "author_role", T},
        Field{"sourceForm", &S::source_form, R, "source_form", T},
        Field{"sourceDocument", &S::source_document, O, "source_document", T},
        Field{"dateRangeStart", &S::date_range_start, O, "date_range_start", T},
        Field{"dateRangeEnd", &S::date_range_end, O, "date_range_end", T},
        Field{"enteredBy", &S::entered_by, R, "entered_by", T},
        Field{"enteredAt", &S::entered_at, R, "entered_at", T},
        Field{"summaryTriggers", &S::summary_triggers, O, "summary_triggers", T},
        Field{"summaryStops", &S::summary_stops, O, "summary_stops", T},
        Field{"summaryGetAvoid", &S::summary_get_avoid, O, "summary_get_avoid", T},
        Field{"behaviors", &S::behaviors, O, "behaviors", J, N},
        Field{"formSnapshot", &S::form_snapshot, O, "form_snapshot", J, N},
        Field{"roundStatus", &S::round_status, O, "round_status", T});

    // Called with the column name and the byte of the syntax error. Neither hook returns anything,
    // so they report the damage and cannot change what the field becomes.
    static void unreadable_json(std::string_view c, std::size_t b) { interviews::log_unreadable_indirect_abc_json(c, b); }
    static void unfit_json(std::string_view c, std::string_view r) { interviews::log_unfit_indirect_abc_json(c, r); }
};

// Follows the session schema, with one difference: its two category arrays are required, so they
// fall back to an empty array where the optional JSON columns use N.
template <>
struct Schema<interviews::IndirectAbcEntry> {
    using E = interviews::IndirectAbcEntry;
    static constexpr std::string_view name = "IndirectAbcEntry";
    static constexpr std::string_view table = "indirect_abc_entries";
    static constexpr auto R = Presence::Required;
    static constexpr auto O = Presence::Optional;
    static constexpr auto T = ColumnKind::Text;
    static constexpr auto J = ColumnKind::JsonText;
    static constexpr auto N = UnreadableJson::Null;

    // Table order; the reply lists members alphabetically anyway.
    static constexpr auto fields = std::make_tuple(
        Field{"id", &E::id, R, "id", T},
        Field{"sessionId", &E::session_id, R, "session_id", T},
        Field{"studentId", &E::student_id, R, "student_id", T},
        Field{"caseId", &E::case_id, O, "case_id", T},
        Field{"incidentDate", &E::incident_date, R, "incident_date", T},
        Field{"incidentTime", &E::incident_time, O, "incident_time", T},
        Field{"setting", &E::setting, R, "setting", T},
        Field{"antecedentCategories", &E::antecedent_categories, R, "antecedent_categories", J, UnreadableJson::EmptyArray},
        Field{"antecedentNote", &E::antecedent_note, O, "antecedent_note", T},
        Field{"behavior", &E::behavior, R, "behavior", T},
        Field{"severity", &E::severity, O, "severity", T},
        Field{"consequenceCategories", &E::consequence_categories, R, "consequence_categories", J, UnreadableJson::EmptyArray},
        Field{"consequenceNote", &E::consequence_note, O, "consequence_note", T},
        Field{"flaggedTerms", &E::flagged_terms, O, "flagged_terms", J, N},
        Field{"createdAt", &E::created_at, R, "created_at", T},
        Field{"updatedAt", &E::updated_at, R, "updated_at", T},
        Field{"behaviorIds", &E::behavior_ids, O, "behavior_ids", J, N},
        Field{"settingNote", &E::setting_note, O, "setting_note", T});

    // The same hooks as for sessions, so the log line names the column but not which of the two
    // tables it came from.
    static void unreadable_json(std::string_view c, std::size_t b) { interviews::log_unreadable_indirect_abc_json(c, b); }
    static void unfit_json(std::string_view c, std::string_view r) { interviews::log_unfit_indirect_abc_json(c, r); }
};

} // namespace corvane::records
