#pragma once
// Session command bodies over a locked connection. Each answers JSON (null,
// a session object or a list) or a Failure that the command layer turns into
// a CommandError.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "records/sql.h"
#include "sessions/session_record.h"

namespace corvane::sessions {

using records::Connection;
using records::Result;
using records::SqlValue;

// The 36 values of a new session, bound in the order of the INSERT's columns.
inline constexpr std::size_t kCreatedColumns = 36;
using NewSessionValues = std::array<SqlValue, kCreatedColumns>;

Result<Json> insert_session(Connection& db, const NewSessionValues& values);
Result<Json> import_session(Connection& db, const Session& session);
Result<Json> get_session(Connection& db, std::string_view id);
// The lists are written straight to the reply's JSON text (thousands of
// sessions per call); with `parts`, a long one goes to the page in parts
// while later rows are still being read.
Result<commands::JsonText> list_sessions(Connection& db, bool include_archived, bool archived_only,
                                         commands::ReplyParts* parts = nullptr);
Result<commands::JsonText> list_sessions_for_student(Connection& db, std::string_view student_id,
                                                     bool include_archived, bool archived_only,
                                                     commands::ReplyParts* parts = nullptr);
// One row per student with sessions that are not archived: {studentId,
// count, lastDate, lastMethod, lastSessionId, lastCreatedAt, methods}, where
// the last* members are those of the newest session (newest date, then newest
// creation, then the larger id) and methods the distinct methods in text
// order. The roster and the menu's recent students need no more than this,
// so neither has to carry every session row into the page.
Result<Json> list_student_session_summaries(Connection& db);
Result<Json> update_session(Connection& db, std::string_view id, const Json& updates);

struct PhaseRange {
    std::string student_id;
    std::string start_date;
    std::optional<std::string> end_date;
    std::string new_phase;
    std::optional<std::string> old_phase;
    std::optional<std::string> context;
};
Result<Json> update_session_phase_range(Connection& db, const PhaseRange& range);
Result<Json> archive_session(Connection& db, std::string_view id);
Result<Json> unarchive_session(Connection& db, std::string_view id);
Result<Json> delete_session(Connection& db, std::string_view id);

// "WHERE archived_at IS NOT NULL", "" or "WHERE archived_at IS NULL".
std::string_view archived_filter_clause(bool include_archived, bool archived_only);

} // namespace corvane::sessions
