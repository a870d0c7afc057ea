#pragma once
// The text of an operating-system error number, in the two forms the logs and
// failure texts use.
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace corvane::platform {

// "No such file or directory (os error 2)"
inline std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// "No such file or directory"
inline std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

} // namespace corvane::platform
