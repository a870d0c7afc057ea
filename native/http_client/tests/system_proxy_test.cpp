// The desktop proxy lookup: one worker, a bounded queue, a deadline for the
// caller, and a cache that ends with the settings, the network or a
// connection failure.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/tests/log_capture.h"
#include "http_client/route_trace.h"
#include "http_client/system_proxy.h"
#include "http_client/tests/urls.h"

namespace corvane::http_client {
namespace {

using platform::ProxyEntry;
using platform::ProxyEntryKind;
using namespace std::chrono_literals;

// Settings held by the test: entries per call, a PAC script that answers,
// fails, or waits until the test lets it go.
struct Desktop {
    std::mutex lock;
    std::condition_variable changed;
    std::string settings = "manual";
    std::string network = "eth0 10.0.0.2";
    std::vector<ProxyEntry> entries;
    std::optional<std::vector<ProxyEntry>> pac_answer;
    bool pac_blocks = false;
    bool pac_released = false;
    // How long past the lookup's own deadline a blocked script keeps running.
    std::chrono::milliseconds pac_overrun{0};
    std::atomic<int> evaluations{0};
    std::atomic<int> pac_runs{0};
    std::atomic<int> pac_waiting{0};
};

class HeldSource final : public platform::SystemProxySource {
public:
    explicit HeldSource(Desktop& desktop) : desktop_(desktop) {}
    platform::ProxySnapshot read_snapshot() override
    {
        std::lock_guard guard(desktop_.lock);
        return {desktop_.settings, desktop_.network};
    }
    std::vector<ProxyEntry> entries_for(const platform::ProxySnapshot&, const std::string&) override
    {
        ++desktop_.evaluations;
        std::lock_guard guard(desktop_.lock);
        return desktop_.entries;
    }
    std::expected<std::vector<ProxyEntry>, std::string> run_pac(const std::string&, const std::string&,
                                                                std::chrono::steady_clock::time_point deadline) override
    {
        ++desktop_.pac_runs;
        std::unique_lock guard(desktop_.lock);
        if (desktop_.pac_blocks) {
            ++desktop_.pac_waiting;
            desktop_.changed.notify_all();
            desktop_.changed.wait_until(guard, deadline + desktop_.pac_overrun, [&] { return desktop_.pac_released; });
            --desktop_.pac_waiting;
            if (!desktop_.pac_released) return std::unexpected(std::string("the script is still running"));
        }
        if (!desktop_.pac_answer) return std::unexpected(std::string("the script failed"));
        return *desktop_.pac_answer;
    }

private:
    Desktop& desktop_;
};

using testing::url;
ProxyEntry proxy(const char* text) { return {ProxyEntryKind::Proxy, text}; }
ProxyEntry direct() { return {ProxyEntryKind::Direct, {}}; }
ProxyEntry pac(const char* text) { return {ProxyEntryKind::AutoConfig, text}; }
ProxyEntry unsupported() { return {ProxyEntryKind::Unsupported, {}}; }

std::string text_of(const std::optional<Url>& decision) { return decision ? decision->text : "direct"; }

struct EntriesCase {
    const char* label;
    std::vector<ProxyEntry> entries;
    std::optional<std::vector<ProxyEntry>> pac_answer;
    const char* expected;
    bool fallback_line;
};

TEST(SystemProxyResolver, WalksTheEntriesInOrder)
{
    const EntriesCase cases[] = {
        {"fixed proxy", {proxy("http://corp:3128")}, std::nullopt, "http://corp:3128/", false},
        {"socks then direct", {unsupported(), direct()}, std::nullopt, "direct", true},
        {"PAC answers direct", {pac("http://wpad.corp/proxy.pac")}, std::vector{direct()}, "direct", false},
        {"PAC answers a proxy", {pac("https://wpad.corp/proxy.pac")}, std::vector{proxy("http://pac-proxy:8080")},
         "http://pac-proxy:8080/", false},
        {"PAC fails, next entry", {pac("http://wpad.corp/proxy.pac"), proxy("http://next:1")}, std::nullopt, "http://next:1/", true},
        {"file PAC never runs", {pac("file:///etc/proxy.pac"), proxy("http://next:1")}, std::vector{direct()},
         "http://next:1/", true},
        {"empty list is direct", {}, std::nullopt, "direct", true},
    };
    for (const auto& c : cases) {
        testing::LogCapture log;
        Desktop desktop;
        desktop.entries = c.entries;
        desktop.pac_answer = c.pac_answer;
        SystemProxyResolver resolver(std::make_unique<HeldSource>(desktop));
        EXPECT_EQ(text_of(resolver.lookup(url("https://models.example/a"))), c.expected) << c.label;
        if (std::string(c.label) == "file PAC never runs") {
            EXPECT_EQ(desktop.pac_runs.load(), 0);
        }
        EXPECT_EQ(log.text().find("[http_client] desktop PAC lookup unavailable; using configured fallback") !=
                      std::string::npos,
                  c.fallback_line)
            << c.label;
    }
}

TEST(SystemProxyResolver, CachesPerOriginUntilSettingsNetworkOrAConnectionFailureChange)
{
    Desktop desktop;
    desktop.entries = {proxy("http://corp:3128")};
    SystemProxyResolver resolver(std::make_unique<HeldSource>(desktop));
    auto ask = [&] { return text_of(resolver.lookup(url("https://models.example/a"))); };

    EXPECT_EQ(ask(), "http://corp:3128/");
    EXPECT_EQ(ask(), "http://corp:3128/");
    EXPECT_EQ(desktop.evaluations.load(), 1); // the second answer came from the cache
    EXPECT_EQ(text_of(resolver.lookup(url("https://other.example/"))), "http://corp:3128/");
    EXPECT_EQ(desktop.evaluations.load(), 2); // another origin is its own entry

    {
        std::lock_guard guard(desktop.lock);
        desktop.settings = "manual, new proxy";
        desktop.entries = {proxy("http://newcorp:3128")};
    }
    EXPECT_EQ(ask(), "http://newcorp:3128/");
    EXPECT_EQ(desktop.evaluations.load(), 3);

    {
        std::lock_guard guard(desktop.lock);
        desktop.network = "wlan0 192.168.1.5";
        desktop.entries = {direct()};
    }
    EXPECT_EQ(ask(), "direct");
    EXPECT_EQ(desktop.evaluations.load(), 4);

    ++connect_failure_epoch();
    EXPECT_EQ(ask(), "direct");
    EXPECT_EQ(desktop.evaluations.load(), 5);
    EXPECT_EQ(ask(), "direct");
    EXPECT_EQ(desktop.evaluations.load(), 5);
}

TEST(SystemProxyResolver, ASlowPacScriptSendsTheCallerToTheConfiguredFallback)
{
    testing::LogCapture log;
    Desktop desktop;
    desktop.entries = {pac("http://wpad.corp/proxy.pac"), proxy("http://static:3128")};
    desktop.pac_blocks = true;
    // The script is still running when the caller's deadline comes, however the
    // two threads are scheduled.
    desktop.pac_overrun = 60s;
    SystemProxyResolver resolver(std::make_unique<HeldSource>(desktop), 300ms);

    // The caller gives up at its deadline and decides from the fixed entries.
    EXPECT_EQ(text_of(resolver.lookup(url("https://models.example/"))), "http://static:3128/");
    EXPECT_NE(log.text().find("[http_client] desktop proxy lookup deadline or queue limit; using configured fallback"),
              std::string::npos);
    {
        std::lock_guard guard(desktop.lock);
        desktop.pac_released = true;
    }
    desktop.changed.notify_all();
}

TEST(SystemProxyResolver, AFullQueueFallsBackAtOnce)
{
    Desktop desktop;
    desktop.entries = {pac("http://wpad.corp/proxy.pac"), proxy("http://static:3128")};
    desktop.pac_blocks = true;
    desktop.pac_answer = std::vector{proxy("http://from-pac:1")};
    SystemProxyResolver resolver(std::make_unique<HeldSource>(desktop), 60s);

    // One caller keeps the worker inside the script; sixteen more wait in the queue.
    std::vector<std::thread> callers;
    std::vector<std::string> answers(1 + SystemProxyResolver::kQueueCapacity);
    callers.emplace_back([&] { answers[0] = text_of(resolver.lookup(url("https://o0.example/"))); });
    {
        std::unique_lock guard(desktop.lock);
        desktop.changed.wait(guard, [&] { return desktop.pac_waiting.load() == 1; });
    }
    for (std::size_t i = 1; i <= SystemProxyResolver::kQueueCapacity; ++i)
        callers.emplace_back([&, i] {
            answers[i] = text_of(resolver.lookup(url(("https://o" + std::to_string(i) + ".example/").c_str())));
        });
    // Once all sixteen are queued, the next caller is not: it decides at once.
    while (resolver.waiting() < SystemProxyResolver::kQueueCapacity) std::this_thread::sleep_for(1ms);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text_of(resolver.lookup(url("https://late.example/"))), "http://static:3128/");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s); // it did not wait for the worker
    {
        std::lock_guard guard(desktop.lock);
        desktop.pac_released = true;
    }
    desktop.changed.notify_all();
    for (auto& caller : callers) caller.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, "http://from-pac:1/");
}

TEST(ProxyEntryFromText, KeepsHttpProxiesAndHttpPacUrlsOnly)
{
    using platform::proxy_entry_from_text;
    EXPECT_EQ(proxy_entry_from_text("direct://"), direct());
    EXPECT_EQ(proxy_entry_from_text("http://corp:3128"), proxy("http://corp:3128"));
    EXPECT_EQ(proxy_entry_from_text("pac+https://wpad.corp/p.pac"), pac("https://wpad.corp/p.pac"));
    EXPECT_EQ(proxy_entry_from_text("pac+file:///etc/p.pac"), pac("file:///etc/p.pac"));
    EXPECT_EQ(proxy_entry_from_text("socks5://s:1080"), unsupported());
    EXPECT_EQ(proxy_entry_from_text("wpad://"), unsupported());
}

TEST(DesktopProxySource, AnswersForLoopbackWithoutFailing)
{
    // libproxy follows the desktop's configuration; whatever it says, the
    // lookup yields a decision and never an error.
    auto source = platform::make_desktop_proxy_source();
    auto snapshot = source->read_snapshot();
    EXPECT_TRUE(snapshot.network_state);
    auto entries = source->entries_for(snapshot, "https://127.0.0.1:9/");
    EXPECT_LE(entries.size(), 64u);
}

} // namespace
} // namespace corvane::http_client
