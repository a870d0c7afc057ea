#pragma once
// Native-to-page events: every event goes to every window.
#include <nlohmann/json.hpp>
#include <string_view>

namespace corvane::app {

class EventSink {
public:
    virtual ~EventSink() = default;
    // May be called from any thread; the shell delivers on its event loop.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

// Drops every event; used where no window exists (tests, benchmarks).
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
};

} // namespace corvane::app
