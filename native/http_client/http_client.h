#pragma once
// The one HTTP client configuration of every download (libcurl underneath):
// Accept "*/*" and no User-Agent of our own, at most 10 redirects followed,
// idle connections closed after 90 s, TCP keep-alive every 15 s, TLS
// certificates always verified, and the proxy of each connection chosen by
// `choose_proxy`, never by libcurl's own environment reading. Redirects are
// followed here, one hop at a time, so that every destination gets its own
// proxy decision and route.
//
// A request runs on the calling thread. Every wait (for the response, for
// the next piece of the body) is cut into slices of at most 250 ms, after
// each of which the request's cancel test is asked. A request may also carry
// a bound on the whole transfer, which a server that trickles its body
// cannot stretch.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/proxy_env.h"
#include "http_client/route_trace.h"
#include "http_client/transfer_bound.h"

namespace corvane::http_client {

struct ResponseHead {
    long status = 0;
    std::string reason;        // "OK", "Partial Content", ...
    std::string url;           // the URL that answered (after redirects)
    std::optional<std::string> content_range; // the raw header value
    std::optional<std::uint64_t> content_length; // when the server announced one
    std::optional<Route> route;
    std::string status_text() const; // "200 OK"
};

class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // The final response's head; false ends the request there (the head is
    // still the request's result).
    virtual bool on_head(const ResponseHead& head) = 0;
    // One piece of the body; false stops the request as Stopped.
    virtual bool on_piece(std::string_view piece) = 0;
};

enum class FailureKind {
    Cancelled,  // the cancel test said so
    NoResponse, // no response within the response limit
    Stalled,    // no body bytes within the piece limit
    Client,     // libcurl failed (connection, TLS, stream)
    Stopped,    // the sink stopped the body
    Overdue,    // the whole transfer went past its bound
};

struct RequestFailure {
    FailureKind kind = FailureKind::Client;
    HttpError error;
    std::chrono::milliseconds bound{0}; // Overdue: the whole-transfer bound that was reached
};

struct GetRequest {
    std::string url;
    std::vector<std::string> headers; // "Range: bytes=0-0"; an Accept here replaces "*/*"
    std::chrono::milliseconds response_limit{std::chrono::seconds(30)};
    std::chrono::milliseconds piece_limit{std::chrono::seconds(30)};
    std::function<bool()> cancelled; // may be empty
    // From the first request to the body's end, redirects included; the
    // length the final response announces stands in for `expected_bytes`
    // when it is smaller. None: only the waits above are bounded.
    std::optional<WholeTransferBound> whole_bound;
};

// Asked before each redirect is followed, with the target (the resolved
// Location, or the header's own text when it resolves to nothing) and the
// number of URLs visited so far (the first request counts); a failure text
// fails the request with that text.
using RedirectPolicy = std::function<std::expected<void, std::string>(const std::string& target, std::size_t visited)>;

struct ClientConfig {
    ProxyEnv env;
    int max_redirects = 10;
    RedirectPolicy redirect_policy; // empty: every redirect up to max_redirects
    std::optional<std::chrono::milliseconds> connect_timeout;
    SystemProxyLookup system_proxy; // empty: the desktop's settings
};

class HttpClient {
public:
    explicit HttpClient(std::shared_ptr<const ClientConfig> config) : config_(std::move(config)) {}
    std::expected<ResponseHead, RequestFailure> get(const GetRequest& request, ResponseSink& sink) const;
    const ClientConfig& config() const { return *config_; }

private:
    std::shared_ptr<const ClientConfig> config_;
};

class HttpClientBuilder {
public:
    explicit HttpClientBuilder(ClientConfig config) : config_(std::move(config)) {}
    HttpClientBuilder& connect_timeout(std::chrono::milliseconds limit);
    HttpClientBuilder& max_redirects(int hops); // 0: redirects are answers
    HttpClientBuilder& system_proxy(SystemProxyLookup lookup);
    HttpClientBuilder& redirect_policy(RedirectPolicy policy);
    std::expected<HttpClient, std::string> build() const;

private:
    ClientConfig config_;
};

// Whether one of the "Name: value" headers has this name (any case).
bool has_header(const std::vector<std::string>& headers, std::string_view name);

// The configuration with the proxy environment read now.
HttpClientBuilder build_http_client();

// Certificate authorities trusted in place of the system's (and of those
// the deployment names). Only the tests' own authority is ever added:
// verification itself is never off.
void trust_certificate_authorities(const std::filesystem::path& pem_file);

} // namespace corvane::http_client
