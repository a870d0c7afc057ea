/*
 * Defines the interview as a plain struct and maps it, through its Schema, to both the page's JSON
 * names and the table's columns. The shared records templates and the SQL builders work from that
 * one field list, so a new member needs an entry there as well as in the struct.
 */
#pragma once
// The interview record: 15 members, one per column of `interviews`. The eight
// structured members are JSON that only the front end interprets; they are
// kept as JSON text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "records/record.h"

namespace corvane::interviews {

using records::Json;

inline constexpr std::string_view kInterviewsLogTarget = "corvane_lib::db::interviews";

// The first four members are required; the rest are optionals, so that a missing value stays
// distinct from an empty one.
struct Interview {
    std::string id;
    std::string student_id;
    std::string created_at;
    std::string status;
    std::optional<std::string> audio_path;
    std::optional<std::string> error;
    std::optional<Json> segments;
    std::optional<Json> speaker_roles;
    std::optional<Json> evidence;
    std::optional<Json> chunk_extractions;
    // Plain text, unlike its neighbours, and therefore mapped as T and not J below.
    std::optional<std::string> prose_raw;
    std::optional<Json> document;
    std::optional<Json> direction;
    std::optional<Json> review_overrides;
    std::optional<Json> analysis_state;
};

// The second argument carries no data. It selects this overload by target type, which a return
// type alone cannot do.
std::expected<Interview, std::string> read_json(const Json& value, std::type_identity<Interview>);

} // namespace corvane::interviews

namespace corvane::records {

template <>
struct Schema<interviews::Interview> {
    using I = interviews::Interview;
    static constexpr std::string_view name = "Interview";
    static constexpr std::string_view table = "interviews";
    static constexpr auto R = Presence::Required;
    static constexpr auto O = Presence::Optional;
    static constexpr auto T = ColumnKind::Text;
    static constexpr auto J = ColumnKind::JsonText;
    // Stored JSON that does not parse leaves its member absent, so one damaged column does not
    // make the whole interview unreadable.
    static constexpr auto A = UnreadableJson::Absent;

    // Each entry gives the JSON name, the member, its presence, the column and its kind. The order
    // fixes the numbering of the SQL parameters: "id" is ?1 and "analysis_state" is ?15 in the
    // insert.
    static constexpr auto fields = std::make_tuple(
        Field{"id", &I::id, R, "id", T},
        Field{"studentId", &I::student_id, R, "student_id", T},
        Field{"createdAt", &I::created_at, R, "created_at", T},
        Field{"status", &I::status, R, "status", T},
        Field{"audioPath", &I::audio_path, O, "audio_path", T},
        Field{"error", &I::error, O, "error", T},
        Field{"segments", &I::segments, O, "segments", J, A},
        Field{"speakerRoles", &I::speaker_roles, O, "speaker_roles", J, A},
        Field{"evidence", &I::evidence, O, "evidence", J, A},
        Field{"chunkExtractions", &I::chunk_extractions, O, "chunk_extractions", J, A},
        Field{"proseRaw", &I::prose_raw, O, "prose_raw", T},
        Field{"document", &I::document, O, "document", J, A},
        Field{"direction", &I::direction, O, "direction", J, A},
        Field{"reviewOverrides", &I::review_overrides, O, "review_overrides", J, A},
        Field{"analysisState", &I::analysis_state, O, "analysis_state", J, A});

    static void unreadable_json(std::string_view column, std::size_t byte);
};

} // namespace corvane::records
