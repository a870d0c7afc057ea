#pragma once
// A real engine for the supervisor's tests: the stand-in engine, started
// through a folder where it goes by the engine's name, in a fresh data
// folder with the small built-in model's file in place, and a sink that
// records every event.
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/fresh_home.h"
#include "base/event_sink.h"
#include "downloads/model_catalogue.h"
#include "downloads/tests/model_file.h"
#include "inference/engine_supervisor.h"

namespace corvane::inference::testing {

struct RecordedEvent {
    std::string name;
    nlohmann::json payload;
};

class RecordingSink final : public app::EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        std::lock_guard guard(lock_);
        events_.push_back({std::string(event), payload});
        changed_.notify_all();
    }
    std::vector<RecordedEvent> named(std::string_view name)
    {
        std::lock_guard guard(lock_);
        std::vector<RecordedEvent> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Waits until `done` holds over the events, checked at every event and
    // every few milliseconds for conditions on the engine's state (a generous
    // bound only stops a hung test). `done` runs under the sink's lock: it
    // reads the events it is given, never the sink itself.
    bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done)
    {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::unique_lock guard(lock_);
        while (!done(events_)) {
            if (std::chrono::steady_clock::now() >= give_up) return false;
            changed_.wait_for(guard, std::chrono::milliseconds(5));
        }
        return true;
    }
    static std::size_t count(const std::vector<RecordedEvent>& events, std::string_view name)
    {
        std::size_t n = 0;
        for (const auto& e : events)
            if (e.name == name) ++n;
        return n;
    }
    void clear()
    {
        std::lock_guard guard(lock_);
        events_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

inline std::filesystem::path standin_binary()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "corvane-infer-standin";
}

// A manual clock for the breaker and the caches.
struct ManualClock {
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
    sidecar::EngineSettings::Clock clock() const
    {
        auto cell = ms;
        return [cell] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(cell->load())); };
    }
    void advance(std::chrono::milliseconds by) { ms->fetch_add(by.count()); }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("CORVANE_STANDIN_FAULT");
        engine_folder = home.root() / "bin";
        std::filesystem::create_directories(engine_folder);
        std::filesystem::create_symlink(standin_binary(), engine_folder / "corvane-infer");
        auto models = ensure_models_dir();
        ASSERT_TRUE(models);
        corvane::testing::write_model_stand_in(*models / "Qwen_Qwen3.5-4B-Q4_K_M.gguf");
        state = std::make_shared<SidecarProcessState>();
        state->settings.engine_folder = engine_folder;
        state->settings.pid_folder = home.root();
        state->settings.now = clock.clock();
        // Leaked on purpose: engine threads may outlive a test by a moment.
        sink = new RecordingSink();
    }
    void TearDown() override
    {
        engine_exit_cleanup(*state);
        ::unsetenv("CORVANE_STANDIN_FAULT");
    }
    void fault(const char* modes) { ::setenv("CORVANE_STANDIN_FAULT", modes, 1); }
    bool wait_for_state(const char* json_name, std::size_t occurrences = 1)
    {
        return sink->wait_until([&](const auto& events) {
            std::size_t seen = 0;
            for (const auto& e : events)
                if (e.name == "sidecar-state-change" && e.payload["state"] == json_name) ++seen;
            return seen >= occurrences;
        });
    }

    corvane::testing::FreshHome home;
    std::filesystem::path engine_folder;
    std::shared_ptr<SidecarProcessState> state;
    RecordingSink* sink = nullptr;
    ManualClock clock;
};

} // namespace corvane::inference::testing
