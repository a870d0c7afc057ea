/*
 * Fetches one URL per call with libcurl, handing the response head and body pieces to a sink as
 * they arrive. The builder freezes the settings; get then walks redirects itself, choosing a proxy
 * and setting every option afresh for each hop. During a hop the two callbacks write into one
 * shared state object, which the polling loop reads between steps to enforce cancellation and time
 * limits. The checks after that loop are ordered, because a sink that ends the request early also
 * makes libcurl report an error. An optional certificate file is shared by the whole process under
 * a mutex.
 */
#include "http_client/http_client.h"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>

#include "base/log_targets.h"
#include "config/deployment.h"
#include "http_client/ascii_text.h"

namespace corvane::http_client {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSlice{250};
constexpr long kReceiveBuffer = 512 * 1024;

std::mutex& ca_lock()
{
    static std::mutex lock;
    return lock;
}
// Read and written only with ca_lock() held. Each get takes its own copy, so a later change
// affects only requests started afterwards.
std::optional<std::string>& ca_file()
{
    static std::optional<std::string> file;
    return file;
}

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Used when the status line has no reason text, as with HTTP/2; an unlisted status gives an empty
// string, and status_text then shows the number alone.
std::string reason_phrase(long status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
    }
}

// Tells whether the failure happened while reaching the server or proxy. The first group counts
// whatever `connected` says; the second, such as a timeout or a receive error, is ambiguous and
// counts only if the connection was never ready for the request.
bool is_connect_failure(CURLcode code, bool connected)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_PROXY:
        return true;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return !connected;
    default:
        return false;
    }
}

// The state of one hop, shared with libcurl's callbacks.
struct Hop {
    ResponseSink* sink = nullptr;
    CURL* easy = nullptr;
    bool follow_redirects = false;
    // Set once the final response's head is complete; it switches the loop in get from the
    // response limit to the piece limit.
    bool head_seen = false;
    // Set for a redirect that will be followed: its body is dropped and head_seen stays false, so
    // the sink learns nothing of it.
    bool redirecting = false;
    bool head_declined = false; // the sink wanted the head only
    bool sink_stopped = false;
    Clock::time_point last_piece{};
    ResponseHead head;
    std::string status_reason;
    std::optional<std::string> content_range;
    bool has_location = false;
    std::string location; // the header's own text
};

// libcurl calls this once for each complete header line, the closing blank line included. The head
// is assembled across calls and delivered at the blank line; returning fewer bytes than given
// aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& hop = *static_cast<Hop*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (an interim one, or the final one) starts.
        hop.content_range.reset();
        hop.has_location = false;
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        // "HTTP/1.1 206 Partial Content" has spaces at 8 and 12, so the reason is the text from
        // 13. "HTTP/2 200 " leaves nothing after the second space and yields an empty reason.
        hop.status_reason = second == std::string_view::npos ? std::string() : std::string(trim(line.substr(second + 1)));
        return line.size();
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto name = trim(line.substr(0, colon));
        if (equal_ignoring_case(name, "content-range")) hop.content_range = std::string(trim(line.substr(colon + 1)));
        if (equal_ignoring_case(name, "location") && !trim(line.substr(colon + 1)).empty()) {
            hop.has_location = true;
            hop.location = std::string(trim(line.substr(colon + 1)));
        }
        return line.size();
    }
    if (trim(line).empty()) {
        long status = 0;
        curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return line.size();
        // libcurl resolves the Location only once the response is done;
        // here it is enough to know that there is one.
        if (hop.follow_redirects && status >= 300 && status < 400 && hop.has_location) {
            // Only a 3xx with a Location gets here; a 304 without one, or any 3xx when
            // max_redirects is 0, goes on below as the final answer.
            hop.redirecting = true;
            return line.size();
        }
        hop.head_seen = true;
        hop.last_piece = Clock::now();
        hop.head.status = status;
        hop.head.reason = hop.status_reason.empty() ? reason_phrase(status) : hop.status_reason;
        hop.head.content_range = hop.content_range;
        // libcurl gives -1 when no length was announced, so content_length then stays empty; an
        // announced 0 is kept.
        curl_off_t length = -1;
        if (curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            hop.head.content_length = static_cast<std::uint64_t>(length);
        if (!hop.sink->on_head(hop.head)) {
            // Returning 0 makes libcurl fail the transfer; the flag lets get return the head as a
            // success all the same.
            hop.head_declined = true;
            return 0;
        }
    }
    return line.size();
}

// Returning the full length accepts the bytes and anything less aborts, so unwanted bodies are
// swallowed by claiming them whole. Aborting on a redirect's body would end the hop with an error
// instead of leading to its target.
size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& hop = *static_cast<Hop*>(user);
    size_t length = size * count;
    if (hop.redirecting) return length;
    if (!hop.head_seen) return length;
    hop.last_piece = Clock::now();
    if (!hop.sink->on_piece(std::string_view(data, length))) {
        hop.sink_stopped = true;
        return 0;
    }
    return length;
}

RequestFailure failure(FailureKind kind, std::string text, const std::string& url)
{
    RequestFailure out;
    out.kind = kind;
    out.error.text = std::move(text);
    out.error.url = url;
    return out;
}

} // namespace

std::string ResponseHead::status_text() const
{
    return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

HttpClientBuilder& HttpClientBuilder::connect_timeout(std::chrono::milliseconds limit)
{
    config_.connect_timeout = limit;
    return *this;
}

HttpClientBuilder& HttpClientBuilder::max_redirects(int hops)
{
    config_.max_redirects = hops;
    return *this;
}

HttpClientBuilder& HttpClientBuilder::redirect_policy(RedirectPolicy policy)
{
    config_.redirect_policy = std::move(policy);
    return *this;
}

HttpClientBuilder& HttpClientBuilder::system_proxy(SystemProxyLookup lookup)
{
    config_.system_proxy = std::move(lookup);
    return *this;
}

// The config is copied into shared immutable state, so changing the builder later does not affect
// clients already built, and copies of a client share one config.
std::expected<HttpClient, std::string> HttpClientBuilder::build() const
{
    global_init();
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (version == nullptr || (version->features & CURL_VERSION_SSL) == 0)
        return std::unexpected("libcurl was built without TLS");
    return HttpClient(std::make_shared<const ClientConfig>(config_));
}

bool has_header(const std::vector<std::string>& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(), [name](const std::string& header) {
        auto colon = header.find(':');
        return colon != std::string::npos && equal_ignoring_case(trim(std::string_view(header).substr(0, colon)), name);
    });
}

HttpClientBuilder build_http_client()
{
    ClientConfig config;
    config.env = read_proxy_environment();
    return HttpClientBuilder(std::move(config));
}

void trust_certificate_authorities(const std::filesystem::path& pem_file)
{
    std::lock_guard guard(ca_lock());
    ca_file() = pem_file.string();
}

// Runs one hop per pass: send, poll until libcurl reports the end, then return, fail or move url
// to the redirect target. The sink is called on this thread from inside curl_multi_perform and
// sees only the final response.
std::expected<ResponseHead, RequestFailure> HttpClient::get(const GetRequest& request, ResponseSink& sink) const
{
    global_init();
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!multi || !easy) return std::unexpected(failure(FailureKind::Client, "could not start a request", request.url));

    std::unique_ptr<curl_slist, ListFree> headers;
    {
        curl_slist* list = has_header(request.headers, "Accept") ? nullptr : curl_slist_append(nullptr, "Accept: */*");
        for (const auto& header : request.headers) list = curl_slist_append(list, header.c_str());
        // libcurl keeps only a pointer to this list, so it must outlive every hop.
        headers.reset(list);
    }
    std::optional<std::string> authorities;
    {
        std::lock_guard guard(ca_lock());
        authorities = ca_file();
    }
    // The file set at run time wins; the deployment's is used only without one, and with neither
    // libcurl keeps its default store.
    if (!authorities) {
        const auto& deployed = config::deployment().certificate_authorities;
        if (deployed) authorities = deployed->string();
    }

    // One start time serves the whole redirect chain. The response limit and the whole bound both
    // count from here: with a 30 s response limit, redirects that took 12 s leave 18 s for the
    // final head.
    auto start = Clock::now();
    std::optional<Clock::time_point> whole_deadline;
    if (request.whole_bound) whole_deadline = start + request.whole_bound->limit();
    std::string url = request.url;
    for (int hop_index = 0;; ++hop_index) {
        auto destination = parse_url(url);
        if (!destination || (destination->scheme != "http" && destination->scheme != "https"))
            return std::unexpected(failure(FailureKind::Client, "builder error: URL scheme is not allowed", url));
        auto proxy = choose_proxy(config_->env, *destination, config_->system_proxy);
        Route route{destination->origin_text() + "/", proxy.has_value()};
        if (proxy) log::kHttpClientLog.debug("[http_client] {} through proxy {}", destination->origin_text(), redact_userinfo(proxy->text));

        Hop hop;
        hop.sink = &sink;
        hop.easy = easy.get();
        hop.follow_redirects = config_->max_redirects > 0;
        hop.head.url = url;
        hop.head.route = route;
        char error_text[CURL_ERROR_SIZE] = {};

        CURL* e = easy.get();
        // Clears the options but keeps live connections, so a new option must be set below, inside
        // the loop, to hold after a redirect.
        curl_easy_reset(e);
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // An empty proxy and no-proxy list keep libcurl from reading the
        // proxy environment itself: the decision above is the only one.
        curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->text.c_str() : "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        // Without this a proxy's answer to CONNECT would reach on_header and pass for the server's
        // final head.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        if (authorities) {
            curl_easy_setopt(e, CURLOPT_CAINFO, authorities->c_str());
            curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, authorities->c_str());
        }
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 15L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        if (config_->connect_timeout)
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_->connect_timeout->count()));
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);

        curl_multi_add_handle(multi.get(), e);
        // Takes the handle off the multi on every way out of the pass, early returns included.
        // Declared after hop, it is destroyed first, and the handle can be added again on the next
        // pass.
        struct Detach {
            CURLM* multi;
            CURL* easy;
            ~Detach() { curl_multi_remove_handle(multi, easy); }
        } detach{multi.get(), e};

        std::optional<CURLcode> done;
        while (!done) {
            int running = 0;
            curl_multi_perform(multi.get(), &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE) done = message->data.result;
            }
            // Tested before cancellation and the limits, so a transfer that has just finished
            // counts even if its time has run out.
            if (done) break;
            if (request.cancelled && request.cancelled())
                return std::unexpected(failure(FailureKind::Cancelled, "Download cancelled", url));
            auto now = Clock::now();
            if (whole_deadline) {
                // A smaller announced length tightens the bound; a larger
                // one never stretches it.
                if (hop.head_seen && hop.head.content_length && *hop.head.content_length < request.whole_bound->expected_bytes)
                    whole_deadline = start + request.whole_bound->limit_for(*hop.head.content_length);
                if (now >= *whole_deadline) {
                    auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(*whole_deadline - start);
                    RequestFailure out = failure(FailureKind::Overdue, "the transfer took longer than " + duration_in_words(bound), url);
                    out.bound = bound;
                    return std::unexpected(std::move(out));
                }
            }
            std::chrono::milliseconds left_to_limit;
            if (!hop.head_seen) {
                auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
                if (waited >= request.response_limit)
                    return std::unexpected(failure(FailureKind::NoResponse, "no response", url));
                left_to_limit = request.response_limit - waited;
            } else {
                auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - hop.last_piece);
                if (waited >= request.piece_limit)
                    return std::unexpected(failure(FailureKind::Stalled, "no data", url));
                left_to_limit = request.piece_limit - waited;
            }
            if (whole_deadline)
                left_to_limit = std::min(left_to_limit, std::chrono::ceil<std::chrono::milliseconds>(*whole_deadline - now));
            // Sleeps at most until the nearest limit: 1200 ms left gives 250, 80 ms left gives 80.
            // The poll returns sooner when a socket is ready.
            int slice = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, std::min(kSlice, left_to_limit).count()));
            curl_multi_poll(multi.get(), nullptr, 0, slice, nullptr);
        }

        // These two flags are tested before the result code, because either one made libcurl end
        // with an error.
        if (hop.head_declined) return hop.head;
        if (hop.sink_stopped) return std::unexpected(failure(FailureKind::Stopped, "stopped", url));
        if (*done != CURLE_OK) {
            // Stays 0 until the connection, handshakes included, is ready for the request, which
            // tells a failed connect from a later failure.
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            long connect_code = 0;
            curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connect_code);
            RequestFailure out = failure(FailureKind::Client, error_text[0] != '\0' ? error_text : curl_easy_strerror(*done), url);
            out.error.proxy_auth_required = proxy.has_value() && connect_code == 407;
            out.error.connect_failure = !hop.head_seen && is_connect_failure(*done, pretransfer > 0);
            if (out.error.connect_failure || out.error.proxy_auth_required) out.error.route = route;
            return std::unexpected(std::move(out));
        }
        if (!hop.redirecting) {
            if (!hop.head_seen) return std::unexpected(failure(FailureKind::Client, "empty reply from server", url));
            return hop.head;
        }
        // Null when the target cannot be resolved. The text belongs to the easy handle, so it is
        // copied into url before the next reset.
        char* location = nullptr;
        curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
        // The policy is asked before the count is checked, so it also sees the redirect that goes
        // over the limit. For the first redirect it gets 1 as the number of URLs visited.
        if (config_->redirect_policy) {
            auto allowed = config_->redirect_policy(location != nullptr ? std::string(location) : hop.location,
                                                    static_cast<std::size_t>(hop_index) + 1);
            if (!allowed) return std::unexpected(failure(FailureKind::Client, allowed.error(), url));
        }
        // With max_redirects at 10, hop_index 9 still follows the tenth redirect and hop_index 10
        // fails on the eleventh, so at most 11 requests are made.
        if (hop_index + 1 > config_->max_redirects)
            return std::unexpected(failure(FailureKind::Client, "error following redirect: too many redirects", url));
        if (location == nullptr)
            return std::unexpected(failure(FailureKind::Client, "error following redirect: unusable Location", url));
        url = location;
    }
}

} // namespace corvane::http_client
