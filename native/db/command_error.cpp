/*
 * Turns failures from three sources into one CommandError: an SqliteError, the text of a JSON
 * failure, and a DbAccessError from choosing or locking a connection. Each source has its own way
 * of picking the code, while its message text is carried over. The result then goes through
 * serialize_command_error, which writes the code by name, so the numbering stays internal.
 */
#include "db/command_error.h"

#include <sqlite3.h>

#include "db/connection.h"

namespace corvane::db {

std::string_view command_error_code_name(CommandErrorCode code)
{
    switch (code) {
    case CommandErrorCode::Locked: return "Locked";
    case CommandErrorCode::ConstraintViolation: return "ConstraintViolation";
    case CommandErrorCode::NotFound: return "NotFound";
    case CommandErrorCode::Corruption: return "Corruption";
    case CommandErrorCode::SerializationError: return "SerializationError";
    case CommandErrorCode::LockPoisoned: return "LockPoisoned";
    case CommandErrorCode::Unavailable: return "Unavailable";
    case CommandErrorCode::Other: return "Other";
    }
    return "Other";
}

CommandError db_error_from_sqlite(const SqliteError& error)
{
    CommandError out;
    out.message = error.message;
    // The low byte of an SQLite code is its primary code: 2067 (a unique constraint) gives 19,
    // SQLITE_CONSTRAINT. Layer failures have code 0 and a negative extended_code, and the > 0 test
    // keeps them at 0; masking -2 would give 254 and hide it from the conversion check below.
    int primary = error.code != 0 ? error.code & 0xff : (error.extended_code > 0 ? error.extended_code & 0xff : 0);
    if (primary != 0) {
        // From SQLite itself: its primary result code decides.
        switch (primary) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: out.code = CommandErrorCode::Locked; break;
        case SQLITE_CONSTRAINT: out.code = CommandErrorCode::ConstraintViolation; break;
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_FULL:
        case SQLITE_NOTADB: out.code = CommandErrorCode::Corruption; break;
        default: out.code = CommandErrorCode::Other; break;
        }
        // The extended code is preferred because its text can be more specific than the primary
        // one's.
        if (out.message.empty()) out.message = sqlite3_errstr(error.extended_code > 0 ? error.extended_code : primary);
        return out;
    }
    out.code = error.extended_code == kLayerConversion ? CommandErrorCode::SerializationError : CommandErrorCode::Other;
    return out;
}

CommandError db_error_from_json(std::string_view json_error_text)
{
    return CommandError{CommandErrorCode::SerializationError, std::string(json_error_text)};
}

CommandError db_error_from_access(const DbAccessError& error)
{
    // Unavailable (tag 0) becomes code 6, Poisoned (tag 1) code 5.
    auto code = static_cast<CommandErrorCode>(6 - static_cast<int>(error.kind));
    return CommandError{code, error.text};
}

nlohmann::ordered_json serialize_command_error(const CommandError& error)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["code"] = command_error_code_name(error.code);
    out["message"] = error.message;
    return out;
}

} // namespace corvane::db
