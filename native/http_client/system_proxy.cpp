#include "http_client/system_proxy.h"

#include <pthread.h>

#include "base/log.h"
#include "http_client/route_trace.h"

namespace corvane::http_client {

using platform::ProxyEntryKind;
using Clock = std::chrono::steady_clock;

namespace {

constexpr log::Target kDesktopProxyLog{"corvane_lib::http_client::desktop"};

std::optional<Url> proxy_url(const platform::ProxyEntry& entry)
{
    auto url = parse_url(entry.url);
    if (!url || url->scheme != "http") return std::nullopt;
    return url;
}

} // namespace

struct SystemProxyResolver::Reply {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<std::optional<Url>> answer;
};

std::optional<Url> configured_fallback_decision(platform::SystemProxySource& source,
                                                const platform::ProxySnapshot& snapshot, const Url& destination)
{
    for (const auto& entry : source.entries_for(snapshot, destination.text)) {
        if (entry.kind == ProxyEntryKind::Direct) return std::nullopt;
        if (entry.kind == ProxyEntryKind::Proxy) {
            if (auto url = proxy_url(entry)) return url;
        }
    }
    return std::nullopt;
}

SystemProxyResolver::SystemProxyResolver(std::unique_ptr<platform::SystemProxySource> source,
                                         std::chrono::milliseconds caller_wait)
    : source_(std::move(source)), caller_wait_(caller_wait)
{
    worker_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "desktop-proxy");
        run_worker();
    });
}

SystemProxyResolver::~SystemProxyResolver()
{
    {
        std::lock_guard guard(queue_lock_);
        stopping_ = true;
    }
    queue_ready_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::optional<Url> SystemProxyResolver::fallback_now(const Url& destination)
{
    kDesktopProxyLog.warn("[http_client] desktop proxy lookup deadline or queue limit; using configured fallback");
    std::lock_guard guard(source_lock_);
    auto snapshot = source_->read_snapshot();
    return configured_fallback_decision(*source_, snapshot, destination);
}

std::optional<Url> SystemProxyResolver::lookup(const Url& destination)
{
    auto deadline = Clock::now() + caller_wait_;
    auto reply = std::make_shared<Reply>();
    bool queued = false;
    {
        std::lock_guard guard(queue_lock_);
        // Offered without waiting: a full queue goes straight to the fallback.
        if (!stopping_ && queue_.size() < kQueueCapacity) {
            queue_.push_back(Request{destination, deadline, reply});
            queued = true;
        }
    }
    if (!queued) return fallback_now(destination);
    queue_ready_.notify_one();
    {
        std::unique_lock guard(reply->lock);
        if (reply->ready.wait_until(guard, deadline, [&] { return reply->answer.has_value(); }))
            return *reply->answer;
    }
    return fallback_now(destination);
}

std::size_t SystemProxyResolver::waiting()
{
    std::lock_guard guard(queue_lock_);
    return queue_.size();
}

void SystemProxyResolver::run_worker()
{
    while (true) {
        Request request;
        {
            std::unique_lock guard(queue_lock_);
            queue_ready_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        // Its caller has already gone to the fallback.
        if (Clock::now() >= request.deadline) continue;
        auto decision = answer(request);
        std::lock_guard guard(request.reply->lock);
        request.reply->answer = std::move(decision);
        request.reply->ready.notify_all();
    }
}

std::optional<Url> SystemProxyResolver::answer(const Request& request)
{
    std::string key = request.destination.origin_text();
    platform::ProxySnapshot first;
    {
        std::lock_guard guard(source_lock_);
        first = source_->read_snapshot();
    }
    std::uint64_t epoch = connect_failure_epoch().load();
    if (epoch != cached_epoch_ || !cached_snapshot_ || !(*cached_snapshot_ == first)) {
        cache_.clear();
        cached_epoch_ = epoch;
    }
    auto now = Clock::now();
    if (auto found = cache_.find(key); found != cache_.end()) {
        auto lifetime = found->second.used_fallback ? std::chrono::duration_cast<Clock::duration>(kFallbackFreshFor)
                                                    : std::chrono::duration_cast<Clock::duration>(kFreshFor);
        if (found->second.computed > now || now - found->second.computed < lifetime) {
            cached_snapshot_ = first;
            return found->second.decision;
        }
    }

    bool used_fallback = false;
    auto decision = evaluate(first, request, used_fallback);

    platform::ProxySnapshot second;
    {
        std::lock_guard guard(source_lock_);
        second = source_->read_snapshot();
    }
    if (second == first) {
        if (used_fallback) kDesktopProxyLog.warn("[http_client] desktop PAC lookup unavailable; using configured fallback");
        if (connect_failure_epoch().load() == epoch) {
            if (cache_.size() >= kCacheCapacity) cache_.clear();
            cache_[key] = CacheEntry{decision, used_fallback, Clock::now()};
        }
    } else {
        // The settings or the network changed while we were deciding.
        cache_.clear();
        cached_epoch_ = connect_failure_epoch().load();
        std::lock_guard guard(source_lock_);
        decision = configured_fallback_decision(*source_, second, request.destination);
    }
    cached_snapshot_ = second;
    return decision;
}

std::optional<Url> SystemProxyResolver::evaluate(const platform::ProxySnapshot& snapshot, const Request& request,
                                                 bool& used_fallback)
{
    std::vector<platform::ProxyEntry> entries;
    {
        std::lock_guard guard(source_lock_);
        entries = source_->entries_for(snapshot, request.destination.text);
    }
    for (const auto& entry : entries) {
        switch (entry.kind) {
        case ProxyEntryKind::Direct:
            return std::nullopt;
        case ProxyEntryKind::Proxy:
            if (auto url = proxy_url(entry)) return url;
            used_fallback = true;
            break;
        case ProxyEntryKind::AutoConfig: {
            auto pac = parse_url(entry.url);
            bool usable = pac && (pac->scheme == "http" || pac->scheme == "https");
            if (!usable)
                kDesktopProxyLog.warn("[http_client] desktop PAC URL {} refused: only http and https scripts are fetched",
                                      redact_userinfo(entry.url));
            if (usable && Clock::now() < request.deadline) {
                // Only the source's script runner touches the script; the
                // source lock is not held, so fallbacks are not held up.
                auto answers = source_->run_pac(entry.url, request.destination.text, request.deadline);
                if (!answers)
                    kDesktopProxyLog.info("[http_client] desktop PAC script gave no answer: {}",
                                          redact_userinfo_in_text(answers.error()));
                if (answers) {
                    for (const auto& answer : *answers) {
                        if (answer.kind == ProxyEntryKind::Direct) return std::nullopt;
                        if (answer.kind == ProxyEntryKind::Proxy) {
                            if (auto url = proxy_url(answer)) return url;
                        }
                    }
                }
            }
            used_fallback = true;
            break;
        }
        case ProxyEntryKind::Unsupported:
            used_fallback = true;
            break;
        }
    }
    used_fallback = true;
    return std::nullopt;
}

std::optional<Url> system_proxy_for(const Url& destination)
{
    static auto* resolver = new SystemProxyResolver(platform::make_desktop_proxy_source());
    return resolver->lookup(destination);
}

} // namespace corvane::http_client
