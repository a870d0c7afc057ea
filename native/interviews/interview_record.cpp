/*
 * Lets the shared records code read an Interview from a command's JSON and report stored JSON that
 * does not parse.
 */
#include "interviews/interview_record.h"

#include "base/log.h"

namespace corvane::interviews {

std::expected<Interview, std::string> read_json(const Json& value, std::type_identity<Interview>)
{
    return records::from_json<Interview>(value);
}

} // namespace corvane::interviews

namespace corvane::records {

// Logs the column and position only, never the stored text.
void Schema<interviews::Interview>::unreadable_json(std::string_view column, std::size_t byte)
{
    log::error(interviews::kInterviewsLogTarget, "interviews: corrupt JSON in column \"{}\": syntax error at byte {}",
               column, byte);
}

} // namespace corvane::records
