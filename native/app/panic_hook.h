#pragma once
// Unexpected internal faults: logged with their location, at Error level,
// target `corvane_lib`, as "[panic] {message} at {location}".
#include <exception>
#include <string>
#include <string_view>

namespace corvane::app {

// The text an exception carries: what() of a standard exception, a thrown
// string itself, else "<non-string panic payload>".
std::string describe_exception(std::exception_ptr fault);

// Logs the fault (a no-op while logging is not active). Never fails.
void report_fault(std::string_view message, std::string_view location);

} // namespace corvane::app
