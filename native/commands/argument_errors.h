#pragma once
// The texts a call is refused with when its parameters cannot be read. Every
// command gets them from here, so the front end sees one wording everywhere.
#include <string>
#include <string_view>

namespace corvane::commands {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Reason: "command {command} missing required key {key}"
std::string missing_required_key(std::string_view command, std::string_view key);

// Reason: "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_for_key(std::string_view command, std::string_view key);

// "state not managed for field `{key}` on command `{command}`. You must call `.manage()` before using this command"
std::string state_not_managed(std::string_view key, std::string_view command);

} // namespace corvane::commands
