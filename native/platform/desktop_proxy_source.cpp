// The desktop's proxy settings through libproxy.
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <proxy.h>

#include "platform/system_proxy_source.h"

namespace corvane::platform {
namespace {

constexpr std::size_t kMostEntries = 64;
// Asked for to see whether the desktop's settings changed.
constexpr const char* kSettingsProbe = "http://proxy-settings-probe.invalid/";

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::string network_state_text()
{
    std::ostringstream out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
            if (item->ifa_addr == nullptr || (item->ifa_flags & IFF_UP) == 0) continue;
            int family = item->ifa_addr->sa_family;
            if (family != AF_INET && family != AF_INET6) continue;
            char host[NI_MAXHOST] = {};
            socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            if (::getnameinfo(item->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
                out << item->ifa_name << ' ' << host << '\n';
        }
        ::freeifaddrs(list);
    }
    std::ifstream resolver("/etc/resolv.conf");
    out << resolver.rdbuf();
    return out.str();
}

class LibproxySource final : public SystemProxySource {
public:
    LibproxySource() : factory_(px_proxy_factory_new()) {}
    ~LibproxySource() override
    {
        if (factory_ != nullptr) px_proxy_factory_free(factory_);
    }

    ProxySnapshot read_snapshot() override
    {
        ProxySnapshot snapshot;
        snapshot.network_state = network_state_text();
        if (factory_ == nullptr) return snapshot;
        std::string settings;
        for (const std::string& answer : answers(kSettingsProbe)) settings += answer + "\n";
        snapshot.settings = settings;
        return snapshot;
    }

    std::vector<ProxyEntry> entries_for(const ProxySnapshot& snapshot, const std::string& url) override
    {
        if (!snapshot.settings) return {ProxyEntry{}};
        std::vector<ProxyEntry> entries;
        for (const std::string& answer : answers(url)) {
            if (entries.size() == kMostEntries) break;
            entries.push_back(proxy_entry_from_text(answer));
        }
        return entries;
    }

    // libproxy 0.4 offers no way to run a script it has not fetched itself,
    // and its own fetching follows file: URLs and has no deadline, so a PAC
    // script named by the desktop is not run here: the lookup goes on with
    // the settings' other entries.
    std::optional<std::vector<ProxyEntry>> run_pac(const std::string&, const std::string&,
                                                   std::chrono::steady_clock::time_point) override
    {
        return std::nullopt;
    }

private:
    std::vector<std::string> answers(const std::string& url)
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        char** list = px_proxy_factory_get_proxies(factory_, url.c_str());
        for (char** item = list; item != nullptr && *item != nullptr; ++item) out.emplace_back(*item);
        if (list != nullptr) px_proxy_factory_free_proxies(list);
        return out;
    }

    std::mutex lock_;
    pxProxyFactory* factory_;
};

} // namespace

ProxyEntry proxy_entry_from_text(const std::string& text)
{
    if (text == "direct://") return {ProxyEntryKind::Direct, {}};
    if (starts_with(text, "http://") && text.size() > 7) return {ProxyEntryKind::Proxy, text};
    if (starts_with(text, "pac+http://") || starts_with(text, "pac+https://"))
        return {ProxyEntryKind::AutoConfig, text.substr(4)};
    return {ProxyEntryKind::Unsupported, {}};
}

std::unique_ptr<SystemProxySource> make_desktop_proxy_source() { return std::make_unique<LibproxySource>(); }

} // namespace corvane::platform
