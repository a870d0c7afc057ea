#pragma once
// A URL as the HTTP client reads it: libcurl's own parser, so that what we
// decide about a destination is what libcurl will connect to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::http_client {

struct Url {
    std::string text;   // the whole URL as libcurl writes it back
    std::string scheme; // lower case
    std::string host;   // as written in a URL: an IPv6 address keeps its brackets
    std::uint16_t port = 0; // the port in use: the scheme's default when none is given
    bool port_is_default = true;

    // "scheme://host" followed by ":port" when the port is not the scheme's default.
    std::string origin_text() const;
    // The host without the brackets of an IPv6 address.
    std::string bare_host() const;
};

// An absolute URL of any scheme, or none when it does not parse or has no host.
std::optional<Url> parse_url(std::string_view text);

// The URL with any user name and password replaced by "***", for log lines.
std::string redact_userinfo(std::string_view url);

// Every URL inside a text (an error message) with its user information
// replaced by "***".
std::string redact_userinfo_in_text(std::string_view text);

} // namespace corvane::http_client
