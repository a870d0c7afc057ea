#pragma once
// A bridge under test: its own state registry, recorded events, a clock the
// test moves by hand, and the real supervisor spawning the stand-in helper
// built beside the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/state_registry.h"
#include "app/tests/child_processes.h"
#include "app/tests/recorders.h"
#include "ble_bridge/ble_bridge_state.h"
#include "ble_bridge/supervisor.h"
#include "sidecar/channel.h"

namespace corvane::ble_bridge::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Polls `ready` until it holds or `within` has passed; the test then checks
// the state it waited for.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds within = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Time moves only when the test says so; due timers fire inside advance().
class ManualClock final : public BridgeClock {
public:
    std::chrono::nanoseconds now() override
    {
        std::lock_guard guard(lock_);
        return now_;
    }
    void start_timer(std::chrono::nanoseconds delay, std::function<void()> fire) override
    {
        std::lock_guard guard(lock_);
        timers_.push_back({now_ + delay, std::move(fire)});
        delays_.push_back(delay);
        changed_.notify_all();
    }
    void advance(std::chrono::nanoseconds by)
    {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard guard(lock_);
            now_ += by;
            std::stable_sort(timers_.begin(), timers_.end(), [](auto& a, auto& b) { return a.at < b.at; });
            while (!timers_.empty() && timers_.front().at <= now_) {
                due.push_back(std::move(timers_.front().fire));
                timers_.erase(timers_.begin());
            }
        }
        for (auto& fire : due) fire();
    }
    // Waits until `count` timers have been started in all.
    bool wait_for_started(std::size_t count)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 10s, [&] { return delays_.size() >= count; });
    }
    // The delay of every timer started so far, in order.
    std::vector<std::chrono::nanoseconds> delays()
    {
        std::lock_guard guard(lock_);
        return delays_;
    }
    std::size_t pending()
    {
        std::lock_guard guard(lock_);
        return timers_.size();
    }

private:
    struct Timer {
        std::chrono::nanoseconds at;
        std::function<void()> fire;
    };
    std::mutex lock_;
    std::condition_variable changed_;
    std::chrono::nanoseconds now_{0};
    std::vector<Timer> timers_;
    std::vector<std::chrono::nanoseconds> delays_;
};

// The helper's environment for one test (read when it starts).
struct HelperEnvironment {
    HelperEnvironment(std::initializer_list<std::pair<std::string, std::string>> variables) : variables_(variables)
    {
        for (auto& [name, value] : variables_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    HelperEnvironment(const HelperEnvironment&) = delete;
    HelperEnvironment& operator=(const HelperEnvironment&) = delete;
    ~HelperEnvironment()
    {
        for (auto& [name, value] : variables_) ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::string>> variables_;
};

// Children of this process that are (or were, as zombies) the helper; the
// kernel keeps 15 characters of a process name.
inline std::size_t helper_children() { return corvane::testing::children_named("corvane-ble-hel"); }

inline fs::path test_folder(const std::string& name)
{
    const char* base = std::getenv("CORVANE_TEST_TMP");
    fs::path folder = fs::path(base ? base : fs::temp_directory_path().string()) /
                      ("ble-bridge-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

inline std::vector<std::string> file_lines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The payloads of the recorded events of one name, in order.
inline std::vector<Json> events_named(corvane::testing::RecordedEvents& events, std::string_view name)
{
    std::lock_guard guard(events.mutex);
    std::vector<Json> out;
    for (const auto& [event, payload] : events.seen)
        if (event == name) out.push_back(payload);
    return out;
}

// A bridge state without a supervisor: its own registry and recorded events,
// and, once taken, the receiving end of its control channel.
struct StateBench {
    app::StateRegistry states;
    corvane::testing::RecordedEvents events;
    BleBridgeState& bridge = states.emplace<BleBridgeState>();
    BridgeApp app{&states, &events};
    std::optional<sidecar::Receiver<DriverCommand>> posted;

    void take_control_channel()
    {
        auto [tx, rx] = sidecar::make_channel<DriverCommand>();
        bridge.driver_tx.emplace(std::move(tx));
        posted.emplace(std::move(rx));
    }
    std::vector<Json> named(std::string_view name) { return events_named(events, name); }
};

struct BridgeHarness {
    app::StateRegistry states;
    corvane::testing::RecordedEvents events;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    BleBridgeState& bridge = states.emplace<BleBridgeState>();
    std::thread supervisor;

    BridgeApp app() { return BridgeApp{&states, &events}; }

    void start(std::optional<fs::path> helper_folder = std::nullopt)
    {
        supervisor = start_bridge_supervisor(app(), bridge, SupervisorOptions{clock, std::move(helper_folder)});
    }
    void post(DriverCommand command) { ASSERT_TRUE(send_driver_command(bridge, std::move(command)).has_value()); }
    void post_line(std::string text) { post(DriverCommand{DriverCommand::Line{std::move(text)}}); }

    std::vector<Json> driver_statuses()
    {
        std::lock_guard guard(events.mutex);
        std::vector<Json> out;
        for (auto& [name, payload] : events.seen)
            if (name == "companion:driver_status") out.push_back(payload);
        return out;
    }
    bool wait_for_statuses(std::size_t n)
    {
        return wait_until([&] { return driver_statuses().size() >= n; });
    }
    ConnectionRecord connection()
    {
        std::lock_guard guard(bridge.connection_lock);
        return bridge.connection;
    }

    // Shutdown, the supervisor joined, every reader ended, every helper reaped.
    void stop()
    {
        if (!supervisor.joinable()) return;
        (void)send_driver_command(bridge, DriverCommand{DriverCommand::Shutdown{}});
        supervisor.join();
        EXPECT_TRUE(wait_until([] { return bridge_threads_running() == 0; })) << "a helper thread still runs";
        EXPECT_TRUE(wait_until([] { return helper_children() == 0; })) << "a helper process was left behind";
    }
    ~BridgeHarness() { stop(); }
};

} // namespace corvane::ble_bridge::testing
