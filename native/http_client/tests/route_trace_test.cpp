// Proxy failures told apart by the route their connection took.
#include <gtest/gtest.h>

#include "app/tests/log_capture.h"
#include "http_client/route_trace.h"
#include "http_client/tests/urls.h"

namespace corvane::http_client {
namespace {

using testing::url;

struct ClassifyCase {
    const char* label;
    HttpError error;
    std::optional<ProxyFailureKind> expected;
    bool counts_a_connect_failure;
};

TEST(ClassifyProxyFailure, ByRouteTableAndProxyAnswer)
{
    record_route(url("https://through.example/"), true);
    record_route(url("https://straight.example/"), false);
    const Route proxied{"https://through.example/", true};
    const Route direct{"https://straight.example/", false};
    const ClassifyCase cases[] = {
        {"407 wins whatever the route", {"CONNECT tunnel failed, response 407", direct, true, true, ""},
         ProxyFailureKind::AuthRequired, true},
        {"refused proxy", {"Failed to connect", proxied, true, false, ""}, ProxyFailureKind::Blocked, true},
        {"refused direct", {"Failed to connect", direct, true, false, ""}, std::nullopt, true},
        {"body reset after connecting, proxied origin", {"Recv failure", std::nullopt, false, false, "https://through.example/a"},
         std::nullopt, false},
        {"connect failure found through the table", {"Failed to connect", std::nullopt, true, false, "https://through.example/b"},
         ProxyFailureKind::Blocked, true},
        {"origin not in the table is direct", {"Failed to connect", std::nullopt, true, false, "https://unknown.example/"},
         std::nullopt, true},
        {"no route and no URL", {"Failed to connect", std::nullopt, true, false, ""}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto before = connect_failure_epoch().load();
        EXPECT_EQ(classify_proxy_failure(c.error), c.expected) << c.label;
        EXPECT_EQ(connect_failure_epoch().load() - before, c.counts_a_connect_failure ? 1u : 0u) << c.label;
    }
}

TEST(ClassifyUpdaterFailure, UsesTheFallbackOnlyWithoutARoute)
{
    auto before = connect_failure_epoch().load();
    HttpError no_route{"Failed to connect", std::nullopt, true, false, "https://through.example/"};
    EXPECT_EQ(classify_updater_failure(no_route, false), std::nullopt);
    EXPECT_EQ(classify_updater_failure(no_route, true), ProxyFailureKind::Blocked);
    EXPECT_EQ(connect_failure_epoch().load(), before);
    HttpError auth{"CONNECT tunnel failed, response 407", std::nullopt, false, true, ""};
    EXPECT_EQ(classify_updater_failure(auth, false), ProxyFailureKind::AuthRequired);
}

TEST(RecordRoute, AFullTableStartsOver)
{
    for (int i = 0; i < 200; ++i) record_route(url(("https://host" + std::to_string(i) + ".example/").c_str()), true);
    // 200 insertions: emptied at the 128th, so the first ones are gone.
    EXPECT_FALSE(last_route_for("https://host0.example"));
    EXPECT_EQ(last_route_for("https://host199.example"), true);
    record_route(url("https://host5.example:8443/"), false);
    EXPECT_EQ(last_route_for("https://host5.example:8443"), false);
}

TEST(ProxyFailureText, NamesTheSecurityPage)
{
    EXPECT_EQ(proxy_failure_text(ProxyFailureKind::Blocked).rfind(
                  "Your network's proxy blocked Corvane. Ask your IT team to allow the hosts listed at ", 0),
              0u);
    EXPECT_NE(proxy_failure_text(ProxyFailureKind::Blocked).find("/security."), std::string::npos);
    EXPECT_EQ(proxy_failure_text(ProxyFailureKind::AuthRequired)
                  .rfind("Your network's proxy asks for a sign-in, which Corvane can't do yet. Ask your IT team to let "
                         "Corvane's hosts through without one. They're listed at ",
                         0),
              0u);
}

TEST(ReportProxyFailure, LogsTheKindWithoutProxyCredentials)
{
    testing::LogCapture log;
    HttpError error{"Failed to connect to proxy http://alice:s3cret@127.0.0.1:9/ refused", Route{"https://a.example/", true},
                    true, false, ""};
    EXPECT_EQ(report_proxy_failure(error, true, true), ProxyFailureKind::Blocked);
    std::string text = log.text();
    EXPECT_NE(text.find("[http_client] proxy failure (Blocked): "), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
}

TEST(RedactUserinfo, HidesNameAndPassword)
{
    EXPECT_EQ(redact_userinfo("http://alice:s3cret@proxy.corp:3128/"), "http://***@proxy.corp:3128/");
    EXPECT_EQ(redact_userinfo("http://proxy.corp:3128/a@b"), "http://proxy.corp:3128/a@b");
    EXPECT_EQ(redact_userinfo("alice@proxy.corp"), "***@proxy.corp");
}

} // namespace
} // namespace corvane::http_client
