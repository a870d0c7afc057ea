#pragma once
// Unexpected internal faults: logged with their location, at Error level,
// target `corvane_lib`, as "[panic] {message} at {location}".
#include <exception>
#include <string>
#include <string_view>

#include "base/event_sink.h"

namespace corvane::app {

// The text an exception carries: what() of a standard exception, a thrown
// string itself, else "<non-string panic payload>".
std::string describe_exception(std::exception_ptr fault);

// Logs the fault (a no-op while logging is not active) and sends the event
// "native-panic" {"location": ...} to the windows, without the message.
// Never fails; any thread.
void report_fault(std::string_view message, std::string_view location);

// Where report_fault sends its event: the shell's windows, once they exist.
// Until then (and in processes without windows) no event is sent.
void notify_faults_through(EventSink* events);

// Installs the process-wide fault hook that logs "[panic] {} at {}".
void install_panic_hook();

} // namespace corvane::app
