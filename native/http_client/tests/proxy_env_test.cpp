// The proxy rule: the environment first, the desktop's settings only when
// the environment names no proxy for the destination's scheme.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "http_client/proxy_env.h"
#include "http_client/route_trace.h"
#include "http_client/tests/proxy_environment.h"
#include "http_client/tests/urls.h"

namespace corvane::http_client {
namespace {

using testing::url;

struct DecisionCase {
    const char* label;
    ProxyEnv env;
    const char* destination;
    const char* expected; // nullptr: direct; "system": the desktop's answer
};

TEST(ChooseProxy, FollowsTheEnvironmentThenTheDesktop)
{
    const DecisionCase cases[] = {
        {"https field", {"", "proxy.corp:3128", "", ""}, "https://models.example/x", "http://proxy.corp:3128/"},
        {"http field", {"http://web.corp:8080", "", "", ""}, "http://models.example/x", "http://web.corp:8080/"},
        {"all serves https when its own field is empty", {"", "", "http://all.corp:1", ""}, "https://a.example/", "http://all.corp:1/"},
        {"all serves http too", {"", "", "http://all.corp:1", ""}, "http://a.example/", "http://all.corp:1/"},
        {"capital scheme", {"", "HTTP://up.corp:9", "", ""}, "https://a.example/", "http://up.corp:9/"},
        {"https proxy", {"", "https://tls.corp:8443", "", ""}, "https://a.example/", "https://tls.corp:8443/"},
        {"socks5 makes it direct", {"", "socks5://s.corp:1080", "", ""}, "https://a.example/", nullptr},
        {"ftp makes it direct", {"", "ftp://f.corp", "", ""}, "https://a.example/", nullptr},
        {"unparsable makes it direct", {"", "http://[broken", "", ""}, "https://a.example/", nullptr},
        {"no host makes it direct", {"", "http://", "", ""}, "https://a.example/", nullptr},
        {"star anywhere in the list", {"", "http://p.corp:1", "", "a.example, * ,b"}, "https://z.example/", nullptr},
        {"domain and subdomain", {"", "http://p.corp:1", "", "example.com"}, "https://Files.EXAMPLE.com/", nullptr},
        {"leading dot matches the domain itself", {"", "http://p.corp:1", "", ".example.com"}, "https://example.com/", nullptr},
        {"same letters without a dot", {"", "http://p.corp:1", "", "example.com"}, "https://badexample.com/", "http://p.corp:1/"},
        {"address entry", {"", "http://p.corp:1", "", "10.1.2.3"}, "https://10.1.2.3/", nullptr},
        {"network entry", {"", "http://p.corp:1", "", "10.0.0.0/8"}, "https://10.200.1.1:8443/", nullptr},
        {"network entry ignores names", {"", "http://p.corp:1", "", "10.0.0.0/8"}, "https://ten.example/", "http://p.corp:1/"},
        {"IPv6 entry", {"", "http://p.corp:1", "", "::1"}, "https://[::1]:9/", nullptr},
        {"other scheme is direct", {"", "http://p.corp:1", "http://p.corp:1", ""}, "ftp://a.example/", nullptr},
        {"nothing set asks the desktop", {"", "", "", ""}, "https://a.example/", "system"},
        {"http proxy only, https asks the desktop", {"http://p.corp:1", "", "", ""}, "https://a.example/", "system"},
    };
    for (const auto& c : cases) {
        int asked = 0;
        SystemProxyLookup desktop = [&](const Url&) {
            ++asked;
            return parse_url("http://desktop.corp:8000");
        };
        auto decision = choose_proxy(c.env, url(c.destination), desktop);
        if (c.expected == nullptr) {
            EXPECT_FALSE(decision) << c.label << ": " << decision->text;
            EXPECT_EQ(asked, 0) << c.label;
        } else if (std::string(c.expected) == "system") {
            ASSERT_TRUE(decision) << c.label;
            EXPECT_EQ(decision->text, "http://desktop.corp:8000/") << c.label;
            EXPECT_EQ(asked, 1) << c.label;
        } else {
            ASSERT_TRUE(decision) << c.label;
            EXPECT_EQ(decision->text, c.expected) << c.label;
            EXPECT_EQ(asked, 0) << c.label;
        }
        // Every decision is the destination's latest route.
        EXPECT_EQ(last_route_for(url(c.destination).origin_text()), decision.has_value()) << c.label;
    }
}

TEST(ReadProxyEnvironment, UpperCaseWinsEvenWhenEmptyAndBadTextCountsAsUnset)
{
    {
        testing::ProxyEnvironment env({{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:1"}, {"http_proxy", "http://h:2"},
                         {"ALL_PROXY", "http://all:3"}, {"no_proxy", "a.example"}});
        ProxyEnv read = read_proxy_environment();
        EXPECT_EQ(read.https, "");
        EXPECT_EQ(read.http, "http://h:2");
        EXPECT_EQ(read.all, "http://all:3");
        EXPECT_EQ(read.no_proxy, "a.example");
        // The empty HTTPS_PROXY hides https_proxy: ALL_PROXY serves https.
        auto decision = choose_proxy(read, url("https://b.example/"), [](const Url&) { return std::optional<Url>(); });
        ASSERT_TRUE(decision);
        EXPECT_EQ(decision->text, "http://all:3/");
    }
    {
        testing::ProxyEnvironment env({{"HTTPS_PROXY", "http://bad\xff:1"}, {"https_proxy", " spaced "}});
        ProxyEnv read = read_proxy_environment();
        EXPECT_EQ(read.https, " spaced "); // used as read: no trimming
    }
}

TEST(ParseEnvironmentProxy, AddsTheHttpSchemeToABareHost)
{
    auto proxy = parse_environment_proxy("host:3128");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->text, "http://host:3128/");
    EXPECT_FALSE(parse_environment_proxy("socks5://host:1080"));
}

} // namespace
} // namespace corvane::http_client
