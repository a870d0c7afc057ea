#pragma once
// The structured error reply of the settings, student and session commands:
// {"code": <name>, "message": <text>}.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/db_state.h"
#include "db/sqlite_error.h"

namespace corvane::db {

// Declaration order is the numbering (selection failures map by 6 - tag).
enum class CommandErrorCode : std::uint8_t {
    Locked = 0,
    ConstraintViolation = 1,
    NotFound = 2,
    Corruption = 3,
    SerializationError = 4,
    LockPoisoned = 5,
    Unavailable = 6,
    Other = 7,
};

struct CommandError {
    CommandErrorCode code = CommandErrorCode::Other;
    std::string message;
    bool operator==(const CommandError&) const = default;
};

std::string_view command_error_code_name(CommandErrorCode code);

CommandError db_error_from_sqlite(const SqliteError& error);
CommandError db_error_from_json(std::string_view json_error_text);
CommandError db_error_from_access(const DbAccessError& error);

// {"code": ..., "message": ...} with the members in this order.
nlohmann::ordered_json serialize_command_error(const CommandError& error);

} // namespace corvane::db
