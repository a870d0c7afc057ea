#pragma once
// The desktop's proxy settings, as the proxy lookup of the HTTP client reads
// them. The Linux layer asks libproxy, which follows the desktop's own
// configuration; the lookup's worker, cache and deadline sit above it.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

enum class ProxyEntryKind { Direct, Proxy, AutoConfig, Unsupported };

struct ProxyEntry {
    ProxyEntryKind kind = ProxyEntryKind::Unsupported;
    std::string url; // the proxy URL (Proxy) or the PAC URL (AutoConfig)
    bool operator==(const ProxyEntry&) const = default;
};

// The state under which a decision is made; two equal snapshots mean that
// neither the proxy settings nor the network changed in between.
struct ProxySnapshot {
    std::optional<std::string> settings;
    std::optional<std::string> network_state;
    bool operator==(const ProxySnapshot&) const = default;
};

class SystemProxySource {
public:
    virtual ~SystemProxySource() = default;
    virtual ProxySnapshot read_snapshot() = 0;
    // What the settings list for a destination URL, in order (at most 64).
    virtual std::vector<ProxyEntry> entries_for(const ProxySnapshot& snapshot, const std::string& url) = 0;
    // Evaluates the PAC script at an http or https URL for a destination;
    // a script that cannot be fetched or run, or gives no answer before the
    // deadline, is a failure that says why (for the log; it may name the
    // script's URL).
    virtual std::expected<std::vector<ProxyEntry>, std::string> run_pac(const std::string& pac_url,
                                                                        const std::string& destination,
                                                                        std::chrono::steady_clock::time_point deadline) = 0;
};

// One libproxy answer ("direct://", "http://host:port", "pac+https://...",
// "socks5://...") as an entry: http proxies and PAC URLs; whether a PAC URL
// may be fetched is decided, and a refusal logged, by the lookup.
ProxyEntry proxy_entry_from_text(const std::string& text);

std::unique_ptr<SystemProxySource> make_desktop_proxy_source();

} // namespace corvane::platform
