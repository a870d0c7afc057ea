#pragma once
// The desktop's proxy settings within a bounded time: one worker thread
// evaluates the settings (PAC scripts included) in the order of a queue of at
// most 16 requests and caches its answers per origin; a caller waits at most
// 5 seconds and otherwise decides from the statically configured proxies
// alone (the configured fallback).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "http_client/url.h"
#include "platform/system_proxy_source.h"

namespace corvane::http_client {

// The decision from the configured entries only: the first Direct or Proxy.
std::optional<Url> configured_fallback_decision(platform::SystemProxySource& source,
                                                const platform::ProxySnapshot& snapshot, const Url& destination);

class SystemProxyResolver {
public:
    static constexpr std::size_t kQueueCapacity = 16;
    static constexpr std::size_t kCacheCapacity = 128;
    static constexpr std::chrono::seconds kFreshFor{60};
    static constexpr std::chrono::seconds kFallbackFreshFor{5};

    explicit SystemProxyResolver(std::unique_ptr<platform::SystemProxySource> source,
                                 std::chrono::milliseconds caller_wait = std::chrono::seconds(5));
    ~SystemProxyResolver();
    SystemProxyResolver(const SystemProxyResolver&) = delete;
    SystemProxyResolver& operator=(const SystemProxyResolver&) = delete;

    // Never fails; the worst outcome is a direct connection.
    std::optional<Url> lookup(const Url& destination);

    // Requests waiting for the worker.
    std::size_t waiting();

private:
    struct Reply;
    struct Request {
        Url destination;
        std::chrono::steady_clock::time_point deadline;
        std::shared_ptr<Reply> reply;
    };
    struct CacheEntry {
        std::optional<Url> decision;
        bool used_fallback = false;
        std::chrono::steady_clock::time_point computed;
    };

    void run_worker();
    std::optional<Url> answer(const Request& request);
    std::optional<Url> evaluate(const platform::ProxySnapshot& snapshot, const Request& request, bool& used_fallback);
    std::optional<Url> fallback_now(const Url& destination);

    std::unique_ptr<platform::SystemProxySource> source_;
    std::mutex source_lock_; // the fallback reads the source from callers' threads
    std::chrono::milliseconds caller_wait_;

    std::mutex queue_lock_;
    std::condition_variable queue_ready_;
    std::deque<Request> queue_;
    bool stopping_ = false;

    // Owned by the worker alone.
    std::map<std::string, CacheEntry> cache_;
    std::uint64_t cached_epoch_ = 0;
    std::optional<platform::ProxySnapshot> cached_snapshot_;

    std::thread worker_;
};

// The process's lookup over the desktop's settings, started on first use.
std::optional<Url> system_proxy_for(const Url& destination);

} // namespace corvane::http_client
