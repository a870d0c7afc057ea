#pragma once
// Which route each connection took, so that a failed request can be told
// apart as a proxy failure and shown in words an IT department can act on.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_client/url.h"

namespace corvane::http_client {

struct Route {
    std::string origin; // "scheme://host[:port]/"
    bool proxied = false;
};

// A failed request as the client reports it. `route` is the route of the
// connection when the failure came while it was being made; later failures
// (a status, a body read) carry none, and the last-route table stands in.
struct HttpError {
    std::string text;                  // libcurl's words
    std::optional<Route> route;        // set by the client for connection failures
    bool connect_failure = false;      // raised while establishing the connection
    bool proxy_auth_required = false;  // the proxy answered 407 Proxy Authentication Required
    std::string url;                   // the destination, empty when there was none
};

enum class ProxyFailureKind { Blocked, AuthRequired };

std::string_view proxy_failure_kind_name(ProxyFailureKind kind); // "Blocked", "AuthRequired"

// Counts connection failures; the desktop-proxy cache drops its answers
// when it moves.
std::atomic<std::uint64_t>& connect_failure_epoch();

// Called by the proxy rule after every decision.
void record_route(const Url& destination, bool proxied);

// The latest recorded decision for an origin text, or none.
std::optional<bool> last_route_for(std::string_view origin_text);

// The kind of a failed request, logged when there is one.
std::optional<ProxyFailureKind> classify_proxy_failure(const HttpError& error);

// The kind of an updater failure; `fallback_proxied` stands in when the
// error carries no route.
std::optional<ProxyFailureKind> classify_updater_failure(const HttpError& error, bool fallback_proxied);

// Decides and logs the kind.
std::optional<ProxyFailureKind> report_proxy_failure(const HttpError& error, bool connect_failure, bool proxied);

// The user text of a kind.
std::string proxy_failure_text(ProxyFailureKind kind);

} // namespace corvane::http_client
