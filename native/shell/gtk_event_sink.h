#pragma once
#include <atomic>
#include <cstdint>

#include "base/event_sink.h"

namespace corvane::shell {

class Shell;

// Delivers native events to every window of the shell. emit() may be called
// from any thread; delivery always happens on the GTK main thread.
class GtkEventSink final : public app::EventSink {
public:
    explicit GtkEventSink(Shell& shell) : shell_(shell) {}
    void emit(std::string_view event, const nlohmann::json& payload) override;

private:
    void deliver(const std::string& script);

    Shell& shell_;
    std::atomic<std::uint64_t> next_id_{1};
};

} // namespace corvane::shell
