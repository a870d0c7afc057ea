#include "http_client/url.h"

#include <memory>

#include <curl/curl.h>

namespace corvane::http_client {
namespace {

struct UrlHandleFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0)
{
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

std::uint16_t default_port(std::string_view scheme)
{
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

} // namespace

std::string Url::origin_text() const
{
    std::string out = scheme + "://" + host;
    if (!port_is_default) out += ":" + std::to_string(port);
    return out;
}

std::string Url::bare_host() const
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::optional<Url> parse_url(std::string_view text)
{
    UrlHandle handle(curl_url());
    if (!handle) return std::nullopt;
    std::string owned(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    Url url;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    auto whole = part(handle.get(), CURLUPART_URL);
    if (!scheme || !host || host->empty() || !whole) return std::nullopt;
    url.scheme = *scheme;
    url.host = *host;
    url.text = *whole;
    std::uint16_t fallback = default_port(url.scheme);
    if (auto given = part(handle.get(), CURLUPART_PORT)) {
        unsigned long value = std::stoul(*given);
        url.port = static_cast<std::uint16_t>(value);
        url.port_is_default = url.port == fallback && fallback != 0;
    } else {
        url.port = fallback;
        url.port_is_default = true;
    }
    return url;
}

std::string redact_userinfo(std::string_view url)
{
    std::string text(url);
    auto scheme_end = text.find("://");
    std::size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    std::size_t authority_end = text.find_first_of("/?#", start);
    if (authority_end == std::string::npos) authority_end = text.size();
    std::size_t at = text.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at == std::string::npos || at < start || at >= authority_end) return text;
    return text.substr(0, start) + "***" + text.substr(at);
}

std::string redact_userinfo_in_text(std::string_view text)
{
    std::string out;
    std::size_t done = 0;
    while (true) {
        auto scheme_end = text.find("://", done);
        if (scheme_end == std::string_view::npos) break;
        std::size_t start = scheme_end + 3;
        std::size_t end = text.find_first_of("/?# \t\r\n\"'<>", start);
        if (end == std::string_view::npos) end = text.size();
        std::size_t at = text.substr(start, end - start).rfind('@');
        out.append(text.substr(done, start - done));
        if (at != std::string_view::npos) {
            out.append("***");
            out.append(text.substr(start + at, end - start - at));
        } else {
            out.append(text.substr(start, end - start));
        }
        done = end;
    }
    out.append(text.substr(done));
    return out;
}

} // namespace corvane::http_client
