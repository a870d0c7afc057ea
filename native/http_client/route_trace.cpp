/*
 * Sorts failed requests into proxy failure kinds and words the message for the user. A table
 * shared by all threads remembers whether each origin was last routed through a proxy, and stands
 * in when an error carries a URL but no route. Both classifiers settle the route and count
 * connection failures, then leave the verdict and the log line to one shared function.
 */
#include "http_client/route_trace.h"

#include <mutex>
#include <unordered_map>

#include "base/log_targets.h"

#ifndef CORVANE_SECURITY_PAGE_HOST
#error "CORVANE_SECURITY_PAGE_HOST names the host of the product's security page (a build setting)"
#endif

namespace corvane::http_client {
namespace {

constexpr std::size_t kLastRouteCapacity = 128;

struct LastRoutes {
    std::mutex lock;
    std::unordered_map<std::string, bool> proxied_by_origin;
};

// Never deleted, so threads still running at process exit can use it.
LastRoutes& last_routes()
{
    static auto* table = new LastRoutes;
    return *table;
}

std::string security_page() { return std::string(CORVANE_SECURITY_PAGE_HOST) + "/security"; }

} // namespace

std::string_view proxy_failure_kind_name(ProxyFailureKind kind)
{
    return kind == ProxyFailureKind::Blocked ? "Blocked" : "AuthRequired";
}

// Both classifiers can add to this for a connection failure even when no proxy is to blame.
std::atomic<std::uint64_t>& connect_failure_epoch()
{
    static std::atomic<std::uint64_t> epoch{0};
    return epoch;
}

void record_route(const Url& destination, bool proxied)
{
    auto& table = last_routes();
    std::lock_guard guard(table.lock);
    // A full table is emptied as a whole, so other origins become unknown until they are recorded
    // again.
    if (table.proxied_by_origin.size() >= kLastRouteCapacity) table.proxied_by_origin.clear();
    table.proxied_by_origin[destination.origin_text()] = proxied;
}

std::optional<bool> last_route_for(std::string_view origin_text)
{
    auto& table = last_routes();
    std::lock_guard guard(table.lock);
    auto found = table.proxied_by_origin.find(std::string(origin_text));
    if (found == table.proxied_by_origin.end()) return std::nullopt;
    return found->second;
}

// The error's own route wins, because a later request to the same origin may have overwritten the
// table. With neither route nor URL, only AuthRequired can result.
std::optional<ProxyFailureKind> classify_proxy_failure(const HttpError& error)
{
    bool proxied = false;
    if (error.route) {
        if (error.connect_failure) ++connect_failure_epoch();
        proxied = error.route->proxied;
    } else if (!error.url.empty()) {
        if (error.connect_failure) ++connect_failure_epoch();
        if (auto url = parse_url(error.url)) proxied = last_route_for(url->origin_text()).value_or(false);
    }
    return report_proxy_failure(error, error.connect_failure, proxied);
}

// Without a route the caller's fallback decides, and the table is not consulted.
std::optional<ProxyFailureKind> classify_updater_failure(const HttpError& error, bool fallback_proxied)
{
    bool proxied = fallback_proxied;
    if (error.route) {
        if (error.connect_failure) ++connect_failure_epoch();
        proxied = error.route->proxied;
    }
    return report_proxy_failure(error, error.connect_failure, proxied);
}

std::optional<ProxyFailureKind> report_proxy_failure(const HttpError& error, bool connect_failure, bool proxied)
{
    // AuthRequired wins over Blocked and does not depend on `proxied`; a connection failure on a
    // direct route gives no kind and no log line.
    std::optional<ProxyFailureKind> kind;
    if (error.proxy_auth_required) kind = ProxyFailureKind::AuthRequired;
    else if (proxied && connect_failure) kind = ProxyFailureKind::Blocked;
    if (kind) log::kHttpClientLog.warn("[http_client] proxy failure ({}): {}", proxy_failure_kind_name(*kind),
                         redact_userinfo_in_text(error.text));
    return kind;
}

std::string proxy_failure_text(ProxyFailureKind kind)
{
    if (kind == ProxyFailureKind::Blocked)
        return "Your network's proxy blocked Corvane. Ask your IT team to allow the hosts listed at " + security_page() +
               ".";
    return "Your network's proxy asks for a sign-in, which Corvane can't do yet. Ask your IT team to let Corvane's "
           "hosts through without one. They're listed at " +
           security_page() + ".";
}

} // namespace corvane::http_client
