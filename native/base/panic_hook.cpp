#include "base/panic_hook.h"

#include <atomic>
#include <exception>

#include "base/log.h"

namespace corvane::app {
namespace {

std::terminate_handler g_previous_handler = nullptr;
std::atomic<EventSink*> g_fault_events{nullptr};
std::atomic<bool> g_in_handler{false};

[[noreturn]] void log_fault_and_terminate()
{
    // A fault inside the logging itself must not recurse into here.
    if (!g_in_handler.exchange(true)) {
        auto fault = std::current_exception();
        report_fault(fault ? describe_exception(fault) : "terminate called without an active exception",
                     "<unknown>");
    }
    if (g_previous_handler != nullptr) g_previous_handler();
    std::abort();
}

} // namespace

std::string describe_exception(std::exception_ptr fault)
{
    if (!fault) return "<non-string panic payload>";
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& error) {
        return error.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text != nullptr ? std::string(text) : "<non-string panic payload>";
    } catch (...) {
        return "<non-string panic payload>";
    }
}

void report_fault(std::string_view message, std::string_view location)
{
    try {
        log::error("corvane_lib", "[panic] {} at {}", message, location);
    } catch (...) {
    }
    // The page learns where, never what: the message may carry student data.
    if (EventSink* events = g_fault_events.load()) {
        try {
            events->emit("native-panic", nlohmann::json{{"location", location.empty() ? "<unknown>" : location}});
        } catch (...) {
        }
    }
}

void notify_faults_through(EventSink* events) { g_fault_events.store(events); }

// Escaping exceptions end in std::terminate; that is where they are logged.
// Fatal signals are not hooked: nothing the logger does is safe inside a
// signal handler.
void install_panic_hook()
{
    std::terminate_handler previous = std::set_terminate(log_fault_and_terminate);
    if (previous != log_fault_and_terminate) g_previous_handler = previous;
}

} // namespace corvane::app
