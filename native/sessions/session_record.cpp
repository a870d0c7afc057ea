#include "sessions/session_record.h"

#include "base/log.h"

namespace corvane::sessions {

std::expected<Session, std::string> read_json(const Json& value, std::type_identity<Session>)
{
    return records::from_json<Session>(value);
}

} // namespace corvane::sessions

namespace corvane::records {

void Schema<sessions::Session>::unreadable_json(std::string_view column, std::size_t byte)
{
    // The two members that are always present and the optional ones have
    // their own readers' names in the line.
    const bool always_present = column == "behaviors" || column == "data";
    log::error(sessions::kSessionsLogTarget, "{}: corrupt JSON in column \"{}\": syntax error at byte {}",
               always_present ? "parse_json_col" : "parse_optional_json_col", column, byte);
}

} // namespace corvane::records
