#pragma once
// Student command bodies over a locked connection. They reply JSON (null for
// "nothing") or a Failure that the command layer turns into a CommandError.
#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "records/sql.h"
#include "roster/roster_records.h"

namespace corvane::roster {

using records::Connection;
using records::Result;


// Inserts the nine fields a new student is created with; the times take
// their column defaults.
Result<Json> create_student(Connection& db, const Student& student);
Result<Json> import_student(Connection& db, const Student& student);
Result<Json> get_student(Connection& db, std::string_view id);
// Written straight to the reply's JSON text (thousands of students per
// call); with `parts`, a long list goes to the page in parts as it is read.
Result<commands::JsonText> list_students(Connection& db, bool include_archived, bool archived_only,
                                         commands::ReplyParts* parts = nullptr);
Result<Json> update_student(Connection& db, std::string_view id, const Json& updates);

} // namespace corvane::roster

namespace corvane::roster {

// Archiving a student takes every session of the student that is not archived
// yet along, with the student's own archive time; un-archiving brings back
// exactly the sessions that carry that time.
Result<Json> archive_student(Connection& db, std::string_view id);
Result<Json> unarchive_student(Connection& db, std::string_view id);

// What deleting a student removed (the reply), and the interviews whose audio
// files may go once the deletion is committed and the lock released.
struct StudentRemoval {
    Json report;
    std::vector<std::string> interviews_with_audio;
};
// Deletes the student with every dependant record and per-student setting in
// one immediate transaction; on any failure nothing is changed.
Result<StudentRemoval> delete_student_rows(Connection& db, std::string_view id);

} // namespace corvane::roster
