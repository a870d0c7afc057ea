/*
 * Holds one observation session in memory and describes how it maps to JSON and to its table row.
 * Session is a plain struct without checks of its own; the Schema specialization pairs each member
 * with its JSON name, its column and its column type. An imported record enters through read_json,
 * which passes it to the generic from_json, and that code learns about the members from the
 * specialization. A change to a member therefore has to be made in the struct and in the field
 * list together.
 */
#pragma once
// The observation session record: 56 members, one per column of `sessions`
// (the table's `session_digest_version` is nobody's member). One field list
// serves the import reader, the reply writer, the row reader and the import's
// column values. The entry lists, summaries, tags, pauses, peer data and AI
// members are JSON that the native side stores as text and never looks into.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "records/record.h"

namespace corvane::sessions {

using records::Json;

// The target under which unreadable_json reports a stored JSON column that does not parse.
inline constexpr std::string_view kSessionsLogTarget = "corvane_lib::db::sessions";

// Plain members are required and the rest are std::optional, so a missing value stays distinct
// from an empty string, 0 or false.
struct Session {
    std::string id;
    std::string student_id;
    std::string student_name;
    std::string date;
    std::string method;
    // Required, yet not certain to be a list: stored text that does not parse is read as null.
    // Code that looks into it has to allow for that, and the same goes for data below.
    Json behaviors;
    std::optional<std::int64_t> duration;
    // The one floating point member. It has its own column and is separate from the integer
    // duration above.
    std::optional<double> observation_duration;
    std::optional<std::string> session_code;
    std::optional<std::int64_t> interval_count;
    Json data;
    std::optional<std::string> phase;
    std::optional<std::string> context;
    std::optional<std::string> session_notes;
    // An import must supply both times, since the field list marks them as required.
    // create_session has no arguments for them.
    std::string created_at;
    std::string updated_at;
    // Empty while the session is not archived. When the student is archived, the session gets the
    // student's own time, and un-archiving the student clears only sessions with that same time,
    // so the exact text matters.
    std::optional<std::string> archived_at;
    std::optional<Json> log_entries;
    std::optional<Json> abc_entries;
    std::optional<Json> narrative_entries;
    std::optional<Json> duration_entries;
    std::optional<Json> latency_entries;
    std::optional<Json> summary_data;
    std::optional<Json> activity_log;
    std::optional<Json> hashtag_events;
    std::optional<std::string> ai_summary;
    std::optional<std::string> function_analysis;
    std::optional<std::string> contextualized_analysis;
    std::optional<std::string> session_digest;
    std::optional<std::string> session_digest_key;
    // No missing state here, unlike the optional flags further down: create_session stores 0 when
    // the caller does not send it.
    bool peer_enabled = false;
    std::optional<std::int64_t> peer_every_n;
    std::optional<std::string> write_up_draft;
    std::optional<std::string> write_up_plain_text;
    std::optional<std::string> write_up_template_id;
    std::optional<std::string> write_up_updated_at;
    std::optional<std::string> write_up_status;
    std::optional<std::string> write_up_title;
    std::optional<std::int64_t> interval_sec;
    std::optional<Json> ai_validation_state;
    std::optional<std::string> source;
    std::optional<Json> peer_data;
    std::optional<Json> frequency_events;
    std::optional<Json> abc_tags;
    std::optional<Json> activity_set;
    // Three states: create_session stores NULL for a missing flag, which is not the same as false.
    // date_only works the same way.
    std::optional<bool> prompt_each_interval;
    std::optional<bool> date_only;
    std::optional<Json> ai_summary_model;
    std::optional<std::string> latency_stimulus;
    std::optional<Json> pauses;
    std::optional<std::string> session_kind;
    std::optional<std::string> teacher;
    std::optional<std::string> ai_summary_source_hash;
    std::optional<std::string> raster_view_mode;
    std::optional<std::string> duration_view_mode;
    std::optional<Json> refinement_pending;
};

// The reader of an imported record (found by the command layer).
std::expected<Session, std::string> read_json(const Json& value, std::type_identity<Session>);

} // namespace corvane::sessions

namespace corvane::records {

// The record code finds this by type. The specialization has to be declared before anything uses
// Schema<Session>, so code that reads or writes sessions through the record layer needs this
// header.
template <>
struct Schema<sessions::Session> {
    using S = sessions::Session;
    static constexpr std::string_view name = "Session";
    static constexpr std::string_view table = "sessions";

    // Presence has to agree with the member's type: the plain members are R and the std::optional
    // ones are O.
    static constexpr auto R = Presence::Required;
    static constexpr auto O = Presence::Optional;
    // There is no short name for Real, because observationDuration is the only such column and
    // spells it out.
    static constexpr auto T = ColumnKind::Text;
    static constexpr auto I = ColumnKind::Integer;
    static constexpr auto B = ColumnKind::Boolean;
    static constexpr auto J = ColumnKind::JsonText;
    // Stored JSON that does not parse reads as null; the read goes on.
    static constexpr auto N = UnreadableJson::Null;

    // Each row gives the JSON name, the member, its presence, the column and the column kind, as
    // in studentId, student_id and Text. Two text members exchanged between rows would still
    // compile and swap their contents. Every JsonText row names N, so one damaged column does not
    // cost the whole record. The values are positional, which is why peerEnabled spells out
    // UnreadableJson::Fail to reach the last one. create_session does not use this list; a new
    // column it should fill must also go into its own values.
    static constexpr auto fields = std::make_tuple(
        Field{"id", &S::id, R, "id", T},
        Field{"studentId", &S::student_id, R, "student_id", T},
        Field{"studentName", &S::student_name, R, "student_name", T},
        Field{"date", &S::date, R, "date", T},
        Field{"method", &S::method, R, "method", T},
        Field{"behaviors", &S::behaviors, R, "behaviors", J, N, true},
        Field{"duration", &S::duration, O, "duration", I},
        Field{"observationDuration", &S::observation_duration, O, "observation_duration", ColumnKind::Real},
        Field{"sessionCode", &S::session_code, O, "session_code", T},
        Field{"intervalCount", &S::interval_count, O, "interval_count", I},
        Field{"data", &S::data, R, "data", J, N, true},
        Field{"phase", &S::phase, O, "phase", T},
        Field{"context", &S::context, O, "context", T},
        Field{"sessionNotes", &S::session_notes, O, "session_notes", T},
        Field{"createdAt", &S::created_at, R, "created_at", T},
        Field{"updatedAt", &S::updated_at, R, "updated_at", T},
        Field{"archivedAt", &S::archived_at, O, "archived_at", T},
        Field{"logEntries", &S::log_entries, O, "log_entries", J, N},
        Field{"abcEntries", &S::abc_entries, O, "abc_entries", J, N},
        Field{"narrativeEntries", &S::narrative_entries, O, "narrative_entries", J, N},
        Field{"durationEntries", &S::duration_entries, O, "duration_entries", J, N},
        Field{"latencyEntries", &S::latency_entries, O, "latency_entries", J, N},
        Field{"summaryData", &S::summary_data, O, "summary_data", J, N},
        Field{"activityLog", &S::activity_log, O, "activity_log", J, N},
        Field{"hashtagEvents", &S::hashtag_events, O, "hashtag_events", J, N},
        Field{"aiSummary", &S::ai_summary, O, "ai_summary", T},
        Field{"functionAnalysis", &S::function_analysis, O, "function_analysis", T},
        Field{"contextualizedAnalysis", &S::contextualized_analysis, O, "contextualized_analysis", T},
        Field{"sessionDigest", &S::session_digest, O, "session_digest", T},
        Field{"sessionDigestKey", &S::session_digest_key, O, "session_digest_key", T},
        Field{"peerEnabled", &S::peer_enabled, R, "peer_enabled", B, UnreadableJson::Fail, true},
        Field{"peerEveryN", &S::peer_every_n, O, "peer_every_n", I},
        Field{"writeUpDraft", &S::write_up_draft, O, "write_up_draft", T},
        Field{"writeUpPlainText", &S::write_up_plain_text, O, "write_up_plain_text", T},
        Field{"writeUpTemplateId", &S::write_up_template_id, O, "write_up_template_id", T},
        Field{"writeUpUpdatedAt", &S::write_up_updated_at, O, "write_up_updated_at", T},
        Field{"writeUpStatus", &S::write_up_status, O, "write_up_status", T},
        Field{"writeUpTitle", &S::write_up_title, O, "write_up_title", T},
        Field{"intervalSec", &S::interval_sec, O, "interval_sec", I},
        Field{"aiValidationState", &S::ai_validation_state, O, "ai_validation_state", J, N},
        Field{"source", &S::source, O, "source", T},
        Field{"peerData", &S::peer_data, O, "peer_data", J, N},
        Field{"frequencyEvents", &S::frequency_events, O, "frequency_events", J, N},
        Field{"abcTags", &S::abc_tags, O, "abc_tags", J, N},
        Field{"activitySet", &S::activity_set, O, "activity_set", J, N},
        Field{"promptEachInterval", &S::prompt_each_interval, O, "prompt_each_interval", B},
        Field{"dateOnly", &S::date_only, O, "date_only", B},
        Field{"aiSummaryModel", &S::ai_summary_model, O, "ai_summary_model", J, N},
        Field{"latencyStimulus", &S::latency_stimulus, O, "latency_stimulus", T},
        Field{"pauses", &S::pauses, O, "pauses", J, N},
        Field{"sessionKind", &S::session_kind, O, "session_kind", T},
        Field{"teacher", &S::teacher, O, "teacher", T},
        Field{"aiSummarySourceHash", &S::ai_summary_source_hash, O, "ai_summary_source_hash", T},
        Field{"rasterViewMode", &S::raster_view_mode, O, "raster_view_mode", T},
        Field{"durationViewMode", &S::duration_view_mode, O, "duration_view_mode", T},
        Field{"refinementPending", &S::refinement_pending, O, "refinement_pending", J, N});

    // One error line per unreadable JSON column: the column and the byte
    // where parsing stopped, never the stored text.
    static void unreadable_json(std::string_view column, std::size_t byte);
};

} // namespace corvane::records
