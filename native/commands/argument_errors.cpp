/*
 * Formats the messages for refused command calls; two of the functions yield only a reason, to be
 * passed on as the last argument of invalid_args.
 */
#include "commands/argument_errors.h"

#include <fmt/format.h>

namespace corvane::commands {

// Key comes first here but command first in the two reason builders; all are string views, so the
// compiler accepts a swap.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_required_key(std::string_view command, std::string_view key)
{
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_for_key(std::string_view command, std::string_view key)
{
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed(std::string_view key, std::string_view command)
{
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
        command);
}

} // namespace corvane::commands
