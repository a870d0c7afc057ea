// The desktop's own proxy settings, read through libproxy from GNOME's
// settings (a keyfile of the test's own), decide when the environment names
// no proxy.
#include <gtest/gtest.h>

#include <fstream>

#include "downloads/tests/loopback_servers.h"
#include "http_client/proxy_env.h"
#include "http_client/system_proxy.h"

namespace corvane::http_client {
namespace {

namespace fs = std::filesystem;

class DesktopSettings {
public:
    DesktopSettings() : folder_(testing::scratch_folder("desktop-proxy"))
    {
        for (const char* name : {"DESKTOP_SESSION", "XDG_CONFIG_HOME", "GSETTINGS_BACKEND"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("DESKTOP_SESSION", "gnome", 1);
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        fs::create_directories(folder_ / "glib-2.0" / "settings");
    }
    ~DesktopSettings()
    {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        fs::remove_all(folder_);
    }
    void write(const std::string& keyfile)
    {
        std::ofstream(folder_ / "glib-2.0" / "settings" / "keyfile", std::ios::trunc) << keyfile;
    }

private:
    fs::path folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DesktopProxy, TheDesktopsManualProxyServesWhenTheEnvironmentNamesNone)
{
    testing::ProxyEnvironment no_proxy_variables;
    DesktopSettings desktop;
    desktop.write("[system/proxy]\nmode='manual'\n\n[system/proxy/https]\nhost='proxy.corp.example'\nport=3128\n");
    SystemProxyResolver resolver(platform::make_desktop_proxy_source());
    SystemProxyLookup lookup = [&](const Url& destination) { return resolver.lookup(destination); };
    auto destination = *parse_url("https://models.example/file.gguf");

    auto decision = choose_proxy(read_proxy_environment(), destination, lookup);
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->text, "http://proxy.corp.example:3128/");

    // The environment still comes first.
    ProxyEnv env;
    env.https = "http://env.corp.example:8080";
    EXPECT_EQ(choose_proxy(env, destination, lookup)->text, "http://env.corp.example:8080/");

}

} // namespace
} // namespace corvane::http_client
