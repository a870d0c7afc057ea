/*
 * Declares the create, update, read, list and delete bodies for interviews, for indirect ABC
 * sessions and for the entries recorded under them. Each body runs on the connection it is handed,
 * so the caller picks the database and keeps it locked for the call. An entry names its session
 * and its student, so the session's row has to be stored before the entry's.
 */
#pragma once
// Interview and indirect ABC command bodies over a locked connection; their
// failures are plain texts.
#include <optional>
#include <string>
#include <string_view>

#include "interviews/indirect_abc_records.h"
#include "interviews/interview_record.h"
#include "records/sql.h"

namespace corvane::interviews {

using records::Connection;
using records::Result;

Result<Json> create_interview(Connection& db, const Interview& interview);
Result<Json> update_interview(Connection& db, const Interview& interview);
// An empty optional means no row has this id, which keeps a missing interview apart from a read
// that failed.
Result<std::optional<Interview>> get_interview_by_id(Connection& db, std::string_view id);
Result<Json> list_interviews_for_student(Connection& db, std::string_view student_id);
// Answers nothing about the audio file, so a caller that needs its path must ask
// stored_interview_audio_path before the row is gone.
Result<void> delete_interview_row(Connection& db, std::string_view id);
// The `audio_path` stored for the interview, or nothing when the row has none
// or there is no row.
Result<std::optional<std::string>> stored_interview_audio_path(Connection& db, std::string_view id);

// A second create with a stored id succeeds and changes nothing, while create_indirect_abc_entry
// refuses a repeated id.
Result<Json> create_indirect_abc_session(Connection& db, const IndirectAbcSession& session);
Result<Json> update_indirect_abc_session(Connection& db, const IndirectAbcSession& session);
Result<Json> get_indirect_abc_session(Connection& db, std::string_view id);
Result<Json> list_indirect_abc_sessions_for_student(Connection& db, std::string_view student_id);
Result<Json> list_indirect_abc_session_counts(Connection& db, std::string_view student_id);
Result<std::int64_t> delete_indirect_abc_session_rows_for_student(Connection& db, std::string_view student_id);
Result<Json> delete_indirect_abc_session(Connection& db, std::string_view id);

Result<Json> create_indirect_abc_entry(Connection& db, const IndirectAbcEntry& entry);
Result<Json> update_indirect_abc_entry(Connection& db, const IndirectAbcEntry& entry);
Result<Json> get_indirect_abc_entry(Connection& db, std::string_view id);
Result<Json> list_indirect_abc_entries_for_session(Connection& db, std::string_view session_id);
Result<Json> list_indirect_abc_entries_for_student(Connection& db, std::string_view student_id);
Result<Json> delete_indirect_abc_entry(Connection& db, std::string_view id);

} // namespace corvane::interviews
