// The desktop's own proxy settings, read through libproxy from GNOME's
// settings (a keyfile of the test's own), decide when the environment names
// no proxy.
#include <gtest/gtest.h>

#include "http_client/tests/desktop_settings.h"
#include "http_client/proxy_env.h"
#include "http_client/system_proxy.h"

namespace corvane::http_client {
namespace {

using testing::DesktopSettings;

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
