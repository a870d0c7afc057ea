/*
 * Decides for each destination whether to connect directly or through a proxy. The environment is
 * read once into four strings; each decision then tries the exclusion list first, next the value
 * for the scheme or the catch-all one, and last the desktop lookup. The outcome, a direct
 * connection included, is recorded as the route of the destination's origin, which failure reports
 * can consult later. Malformed entries in the exclusion list are skipped without an error.
 */
#include "http_client/proxy_env.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "http_client/ascii_text.h"
#include "http_client/route_trace.h"
#include "http_client/system_proxy.h"

namespace corvane::http_client {
namespace {

// Walks one code point at a time; `extra` is the number of continuation bytes, with 4 marking an
// impossible lead byte. The bytes E2 82 AC give extra 2 and code 0x20AC.
bool valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t extra = byte < 0x80 ? 0 : (byte >> 5) == 0x6 ? 1 : (byte >> 4) == 0xE ? 2 : (byte >> 3) == 0x1E ? 3 : 4;
        if (extra == 4 || extra >= text.size() - i) {
            if (extra != 0) return false;
        }
        std::uint32_t code = extra == 0 ? byte : extra == 1 ? (byte & 0x1Fu) : extra == 2 ? (byte & 0x0Fu) : (byte & 0x07u);
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        static constexpr std::array<std::uint32_t, 4> kLeast{0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, values past 0x10FFFF and surrogates: C0 AF decodes to 0x2F,
        // below the least value 0x80 for two bytes.
        if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || !valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string field(const char* upper, const char* lower)
{
    if (auto value = variable(upper)) return *value;
    if (auto value = variable(lower)) return *value;
    return {};
}

// The views point into the list, so its text must outlive them. Blank entries are dropped: "a,
// ,b," gives "a" and "b".
std::vector<std::string_view> entries_of(std::string_view list)
{
    std::vector<std::string_view> out;
    while (true) {
        auto comma = list.find(',');
        auto entry = trim(list.substr(0, comma));
        if (!entry.empty()) out.push_back(entry);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

// An address in network byte order: 4 bytes or 16.
struct Address {
    std::array<unsigned char, 16> bytes{};
    int length = 0;
};

std::optional<Address> parse_address(std::string_view text)
{
    std::string owned(text);
    Address address;
    if (::inet_pton(AF_INET, owned.c_str(), address.bytes.data()) == 1) {
        address.length = 4;
        return address;
    }
    if (::inet_pton(AF_INET6, owned.c_str(), address.bytes.data()) == 1) {
        address.length = 16;
        return address;
    }
    return std::nullopt;
}

// Compares the leading bits one by one. With prefix 9 and equal first bytes, second bytes 1 and
// 127 agree while 1 and 128 do not. Prefix 0 matches every address of the same family; 33 matches
// no IPv4 address.
bool in_network(const Address& host, const Address& network, unsigned prefix)
{
    if (host.length != network.length || prefix > static_cast<unsigned>(network.length) * 8) return false;
    for (unsigned bit = 0; bit < prefix; ++bit) {
        unsigned mask = 0x80u >> (bit % 8);
        if ((host.bytes[bit / 8] & mask) != (network.bytes[bit / 8] & mask)) return false;
    }
    return true;
}

// The entry must not be empty, which entries_of ensures. "example.com" matches "api.example.com"
// because a dot stands before the suffix, but not "badexample.com"; an entry with a leading dot
// also matches the bare domain.
bool domain_matches(std::string_view host, std::string_view entry)
{
    if (equal_ignoring_case(host, entry)) return true;
    bool leading_dot = entry.front() == '.';
    if (leading_dot && equal_ignoring_case(host, entry.substr(1))) return true;
    if (host.size() <= entry.size()) return false;
    if (!equal_ignoring_case(host.substr(host.size() - entry.size()), entry)) return false;
    return leading_dot || host[host.size() - entry.size() - 1] == '.';
}

} // namespace

ProxyEnv read_proxy_environment()
{
    ProxyEnv env;
    env.http = field("HTTP_PROXY", "http_proxy");
    env.https = field("HTTPS_PROXY", "https_proxy");
    env.all = field("ALL_PROXY", "all_proxy");
    env.no_proxy = field("NO_PROXY", "no_proxy");
    return env;
}

std::optional<Url> parse_environment_proxy(std::string_view value)
{
    std::string text = value.find("://") == std::string_view::npos ? "http://" + std::string(value) : std::string(value);
    auto url = parse_url(text);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
    return url;
}

bool excluded_by_no_proxy(std::string_view no_proxy, const Url& destination)
{
    std::string host = destination.bare_host();
    auto host_address = parse_address(host);
    for (std::string_view entry : entries_of(no_proxy)) {
        if (entry == "*") return true;
        auto slash = entry.find('/');
        if (auto address = parse_address(entry.substr(0, slash))) {
            // Host names are not resolved here, so an address entry never matches one.
            if (!host_address) continue;
            unsigned prefix = static_cast<unsigned>(address->length) * 8;
            if (slash != std::string_view::npos) {
                std::string digits(entry.substr(slash + 1));
                // At most three digits keep stoul within range; a prefix too long for the address,
                // such as 999, is then turned down by in_network.
                if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
                    continue;
                prefix = static_cast<unsigned>(std::stoul(digits));
            }
            if (in_network(*host_address, *address, prefix)) return true;
            continue;
        }
        if (domain_matches(host, entry)) return true;
    }
    return false;
}

std::optional<Url> choose_proxy(const ProxyEnv& env, const Url& destination, const SystemProxyLookup& system)
{
    auto decide = [&]() -> std::optional<Url> {
        if (destination.scheme != "http" && destination.scheme != "https") return std::nullopt;
        const std::string& own = destination.scheme == "https" ? env.https : env.http;
        const std::string& configured = own.empty() ? env.all : own;
        // Tested before any proxy is looked up, so an excluded destination also skips the desktop
        // lookup.
        if (excluded_by_no_proxy(env.no_proxy, destination)) return std::nullopt;
        // A configured value that cannot be used ends in a direct connection; the desktop's
        // settings are not tried after it.
        if (!configured.empty()) return parse_environment_proxy(configured);
        return system ? system(destination) : system_proxy_for(destination);
    };
    std::optional<Url> decision = decide();
    record_route(destination, decision.has_value());
    return decision;
}

} // namespace corvane::http_client
