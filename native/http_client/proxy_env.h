#pragma once
// The proxy of a connection, as the application chooses it: the proxy
// environment variables first, the desktop's proxy settings (PAC included)
// only when the environment names no proxy for the destination's scheme.
// libcurl's own proxy detection (its reading of http_proxy, no_proxy, ...)
// is never used.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http_client/url.h"

namespace corvane::http_client {

struct ProxyEnv {
    std::string http;     // HTTP_PROXY, then http_proxy
    std::string https;    // HTTPS_PROXY, then https_proxy
    std::string all;      // ALL_PROXY, then all_proxy
    std::string no_proxy; // NO_PROXY, then no_proxy
};

// Reads the four fields once. An absent variable, or one that is not valid
// UTF-8, counts as unset; a set but empty upper-case variable wins over the
// lower-case one.
ProxyEnv read_proxy_environment();

// One environment value as a proxy URL: "http://" is put in front of a value
// without "://"; only http and https proxies with a host are usable.
std::optional<Url> parse_environment_proxy(std::string_view value);

// True when the destination is to be reached directly by the NO_PROXY list.
bool excluded_by_no_proxy(std::string_view no_proxy, const Url& destination);

// What the desktop settings say for a destination; blocks at most 5 s.
using SystemProxyLookup = std::function<std::optional<Url>(const Url& destination)>;

// The proxy rule: none means a direct connection. Records the decision as
// the destination's route. `system` defaults to the desktop's settings.
std::optional<Url> choose_proxy(const ProxyEnv& env, const Url& destination,
                                const SystemProxyLookup& system = {});

} // namespace corvane::http_client
