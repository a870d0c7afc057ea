// The desktop's proxy settings through libproxy, and GNOME's automatic
// configuration through its settings and our own PAC runner.
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <cstdlib>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <proxy.h>

#include "platform/pac_script.h"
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

bool gnome_desktop()
{
    auto has = [](const char* name, std::string_view word) {
        const char* value = std::getenv(name);
        return value != nullptr && std::string_view(value).find(word) != std::string_view::npos;
    };
    const char* session = std::getenv("DESKTOP_SESSION");
    return std::getenv("GNOME_DESKTOP_SESSION_ID") != nullptr || (session != nullptr && std::string_view(session) == "gnome") ||
           has("XDG_CURRENT_DESKTOP", "GNOME");
}

constexpr const char* kGnomeProxySchema = "org.gnome.system.proxy";

// The settings file of GLib's keyfile back end, where GLib itself puts it.
std::string keyfile_path()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder = config != nullptr && *config != '\0' ? config : std::string(g_get_home_dir()) + "/.config";
    return folder + "/glib-2.0/settings/keyfile";
}

// GNOME's proxy settings, read for the one mode that libproxy would act on
// by itself: automatic configuration. libproxy 0.4 fetches such a script
// inside its lookup, from file: URLs too and with no deadline, and has no
// script runner installed here, so that mode never reaches it.
class GnomeProxySettings {
public:
    GnomeProxySettings()
    {
        if (!gnome_desktop()) return;
        GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
        if (schemas == nullptr) return;
        GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, kGnomeProxySchema, TRUE);
        if (schema == nullptr) return;
        g_settings_schema_unref(schema);
        const char* backend = std::getenv("GSETTINGS_BACKEND");
        keyfile_ = backend != nullptr && std::string_view(backend) == "keyfile";
        // Whatever the back ends attach to a main context goes to one of our
        // own, never to the application's main loop.
        context_ = g_main_context_new();
        if (!keyfile_) {
            g_main_context_push_thread_default(context_);
            settings_ = g_settings_new(kGnomeProxySchema);
            g_main_context_pop_thread_default(context_);
        }
    }
    ~GnomeProxySettings()
    {
        if (settings_ != nullptr) g_object_unref(settings_);
        if (context_ != nullptr) g_main_context_unref(context_);
    }
    GnomeProxySettings(const GnomeProxySettings&) = delete;
    GnomeProxySettings& operator=(const GnomeProxySettings&) = delete;

    // The script's URL (possibly empty: discovery) in automatic mode.
    std::optional<std::string> auto_config_url()
    {
        if (context_ == nullptr) return std::nullopt;
        // dconf reads its database afresh on every read; the keyfile back end
        // learns of changes only through a main loop this thread does not
        // run, so the file is opened anew for every read.
        GSettings* settings = settings_;
        if (keyfile_) {
            g_main_context_push_thread_default(context_);
            GSettingsBackend* backend = g_keyfile_settings_backend_new(keyfile_path().c_str(), "/", nullptr);
            settings = g_settings_new_with_backend(kGnomeProxySchema, backend);
            g_object_unref(backend);
            g_main_context_pop_thread_default(context_);
        }
        gchar* mode = g_settings_get_string(settings, "mode");
        const bool automatic = mode != nullptr && std::string_view(mode) == "auto";
        g_free(mode);
        std::optional<std::string> found;
        if (automatic) {
            gchar* url = g_settings_get_string(settings, "autoconfig-url");
            found = url != nullptr ? url : "";
            g_free(url);
        }
        if (keyfile_) g_object_unref(settings);
        while (g_main_context_iteration(context_, FALSE)) {
        }
        return found;
    }

private:
    bool keyfile_ = false;
    GMainContext* context_ = nullptr;
    GSettings* settings_ = nullptr;
};

constexpr std::string_view kAutoMode = "auto ";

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
        std::lock_guard guard(lock_);
        if (auto pac = gnome_.auto_config_url()) {
            snapshot.settings = std::string(kAutoMode) + *pac;
            return snapshot;
        }
        if (factory_ == nullptr) return snapshot;
        std::string settings;
        for (const std::string& answer : answers(kSettingsProbe)) settings += answer + "\n";
        snapshot.settings = settings;
        return snapshot;
    }

    std::vector<ProxyEntry> entries_for(const ProxySnapshot& snapshot, const std::string& url) override
    {
        if (!snapshot.settings) return {ProxyEntry{}};
        std::lock_guard guard(lock_);
        if (auto pac = gnome_.auto_config_url()) {
            // An empty URL asks for discovery on the network, which we do not do.
            if (pac->empty()) return {ProxyEntry{}};
            return {ProxyEntry{ProxyEntryKind::AutoConfig, *pac}};
        }
        std::vector<ProxyEntry> entries;
        for (const std::string& answer : answers(url)) {
            if (entries.size() == kMostEntries) break;
            entries.push_back(proxy_entry_from_text(answer));
        }
        return entries;
    }

    // Runs without the lock: the script's fetch and run are bounded by the
    // deadline, and a fallback may read the settings meanwhile.
    std::expected<std::vector<ProxyEntry>, std::string> run_pac(const std::string& pac_url, const std::string& destination,
                                                                std::chrono::steady_clock::time_point deadline) override
    {
        auto script = fetch_pac_script(pac_url, deadline);
        if (!script) return std::unexpected("fetching " + pac_url + ": " + script.error());
        auto answer = run_pac_script(*script, destination, deadline);
        if (!answer) return std::unexpected("running " + pac_url + ": " + answer.error());
        return parse_pac_answer(*answer);
    }

private:
    std::vector<std::string> answers(const std::string& url)
    {
        std::vector<std::string> out;
        char** list = px_proxy_factory_get_proxies(factory_, url.c_str());
        for (char** item = list; item != nullptr && *item != nullptr; ++item) out.emplace_back(*item);
        if (list != nullptr) px_proxy_factory_free_proxies(list);
        return out;
    }

    std::mutex lock_;
    GnomeProxySettings gnome_;
    pxProxyFactory* factory_;
};

} // namespace

ProxyEntry proxy_entry_from_text(const std::string& text)
{
    if (text == "direct://") return {ProxyEntryKind::Direct, {}};
    if (starts_with(text, "http://") && text.size() > 7) return {ProxyEntryKind::Proxy, text};
    if (starts_with(text, "pac+") && text.size() > 4) return {ProxyEntryKind::AutoConfig, text.substr(4)};
    return {ProxyEntryKind::Unsupported, {}};
}

std::unique_ptr<SystemProxySource> make_desktop_proxy_source() { return std::make_unique<LibproxySource>(); }

} // namespace corvane::platform
