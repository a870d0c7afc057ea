// GNOME's automatic proxy configuration: the script is fetched from a real
// loopback server and run with the lookup's deadline, through the desktop's
// settings (a keyfile of the test's own) and the lookup's worker.
#include <gtest/gtest.h>

#include <fstream>

#include <curl/curl.h>

#include "app/tests/log_capture.h"
#include "http_client/proxy_env.h"
#include "http_client/system_proxy.h"
#include "http_client/tests/desktop_settings.h"
#include "platform/pac_script.h"

namespace corvane::http_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSettings;

// Sends one destination to the loopback proxy, gets stuck on another, and
// lets a third go direct; anything else gets an answer we cannot use.
constexpr const char* kScript = R"JS(
function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, ".proxied.example")) return "PROXY 127.0.0.1:PROXY_PORT; DIRECT";
  if (host == "stall.example") { while (true) {} }
  if (shExpMatch(url, "https://direct.example/*")) return "DIRECT";
  return "SOCKS 127.0.0.1:1";
}
)JS";

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Waits until the log holds `line`.
bool log_shows(const testing::LogCapture& log, const std::string& line, std::chrono::seconds limit = 30s)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (log.text().find(line) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class DesktopPacTest : public ::testing::Test {
protected:
    DesktopPacTest()
        : folder_(testing::scratch_folder("desktop-pac")),
          proxy_({testing::helper_script("loopback_proxy.py"), "tunnel", (folder_ / "proxy.log").string()}),
          scripts_({testing::helper_script("script_server.py"), folder_.string()})
    {
        std::string script = kScript;
        script.replace(script.find("PROXY_PORT"), 10, std::to_string(proxy_.port()));
        std::ofstream(folder_ / "proxy.pac") << script;
    }
    ~DesktopPacTest() override { fs::remove_all(folder_); }

    // How many times the server was asked for a script.
    int fetches(const std::string& name)
    {
        std::string body;
        CURL* easy = curl_easy_init();
        const std::string url = scripts_.http("/count/" + name);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        CURLcode result = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        EXPECT_EQ(result, CURLE_OK);
        return result == CURLE_OK ? std::stoi(body) : -1;
    }

    std::string decide(SystemProxyResolver& resolver, const std::string& destination)
    {
        SystemProxyLookup lookup = [&](const Url& url) { return resolver.lookup(url); };
        auto decision = choose_proxy(read_proxy_environment(), *parse_url(destination), lookup);
        return decision ? decision->text : "direct";
    }

    std::string loopback_proxy() const { return "http://127.0.0.1:" + std::to_string(proxy_.port()) + "/"; }

    testing::ProxyEnvironment no_proxy_variables_;
    DesktopSettings desktop_;
    fs::path folder_;
    testing::Helper proxy_;
    testing::Helper scripts_;
};

TEST_F(DesktopPacTest, TheScriptSendsOneHostThroughTheLoopbackProxyAndAnotherDirect)
{
    desktop_.use_script(scripts_.http("/proxy.pac"));
    SystemProxyResolver resolver(platform::make_desktop_proxy_source());

    EXPECT_EQ(decide(resolver, "https://models.proxied.example/file.gguf"), loopback_proxy());
    EXPECT_EQ(decide(resolver, "https://direct.example/file.gguf"), "direct");
    EXPECT_EQ(fetches("proxy.pac"), 2);
    // A decision the script made is kept for the origin: no new fetch.
    EXPECT_EQ(decide(resolver, "https://models.proxied.example/other.gguf"), loopback_proxy());
    EXPECT_EQ(fetches("proxy.pac"), 2);
}

TEST_F(DesktopPacTest, AScriptThatNeverReturnsIsStoppedAtTheDeadlineAndTheLookupFallsBack)
{
    testing::LogCapture log;
    desktop_.use_script(scripts_.http("/proxy.pac"));
    SystemProxyResolver resolver(platform::make_desktop_proxy_source(), 1500ms);

    // The settings name nothing but the script, so the fallback is direct.
    EXPECT_EQ(decide(resolver, "https://stall.example/file.gguf"), "direct");
    ASSERT_TRUE(log_shows(log, "[http_client] desktop PAC lookup unavailable; using configured fallback"));
    // The worker is free again: the script's run was stopped, not left behind.
    EXPECT_EQ(decide(resolver, "https://models.proxied.example/file.gguf"), loopback_proxy());
    EXPECT_EQ(fetches("proxy.pac"), 2);
    // The fallback decision for the stalled origin is kept for a short while.
    EXPECT_EQ(decide(resolver, "https://stall.example/file.gguf"), "direct");
    EXPECT_EQ(fetches("proxy.pac"), 2);
}

// Scripts that must not or cannot be used: each leaves the decision to the
// fallback, direct here, and the log says why without the URL's password.
struct RefusedScript {
    const char* name;
    std::string (*url)(const testing::Helper& scripts, const fs::path& folder);
    const char* logged;
};

void PrintTo(const RefusedScript& script, std::ostream* out) { *out << script.name; }

class RefusedScriptTest : public DesktopPacTest, public ::testing::WithParamInterface<RefusedScript> {};

TEST_P(RefusedScriptTest, TheLookupGoesDirectAndLogsWhy)
{
    testing::LogCapture log;
    desktop_.use_script(GetParam().url(scripts_, folder_));
    SystemProxyResolver resolver(platform::make_desktop_proxy_source());

    EXPECT_EQ(decide(resolver, "https://models.proxied.example/file.gguf"), "direct");
    ASSERT_TRUE(log_shows(log, GetParam().logged)) << log.text();
    ASSERT_TRUE(log_shows(log, "[http_client] desktop PAC lookup unavailable; using configured fallback"));
    EXPECT_EQ(log.text().find("hunter2"), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, RefusedScriptTest,
    ::testing::Values(
        RefusedScript{"FileUrl",
                      [](const testing::Helper&, const fs::path& folder) { return "file://" + (folder / "proxy.pac").string(); },
                      "[http_client] desktop PAC URL file://"},
        RefusedScript{"FileUrlWithPassword",
                      [](const testing::Helper&, const fs::path& folder) {
                          return "file://admin:hunter2@localhost" + (folder / "proxy.pac").string();
                      },
                      "refused: only http and https scripts are fetched"},
        RefusedScript{"MissingScriptWithPassword",
                      [](const testing::Helper& scripts, const fs::path&) {
                          return "http://admin:hunter2@127.0.0.1:" + std::to_string(scripts.port()) + "/missing.pac";
                      },
                      "desktop PAC script gave no answer: fetching http://***@127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The answers a script may give, as the lookup reads them.
TEST(PacAnswer, ProxyAndDirectWordsAreReadInOrderAndEverythingElseIsUnusable)
{
    using platform::ProxyEntryKind;
    auto entries = platform::parse_pac_answer(" PROXY corp:3128 ;direct; HTTP  10.0.0.1:80; SOCKS s:1080; HTTPS h:443;"
                                              " PROXY ; PROXY u:p@h:1;;");
    std::vector<platform::ProxyEntry> expected = {
        {ProxyEntryKind::Proxy, "http://corp:3128"}, {ProxyEntryKind::Direct, {}},
        {ProxyEntryKind::Proxy, "http://10.0.0.1:80"}, {ProxyEntryKind::Unsupported, {}},
        {ProxyEntryKind::Unsupported, {}}, {ProxyEntryKind::Unsupported, {}},
        {ProxyEntryKind::Unsupported, {}}};
    EXPECT_EQ(entries, expected);
}

TEST(PacScript, TheStandardHelpersAnswerAsScriptsExpect)
{
    const std::string script = R"JS(
function FindProxyForURL(url, host) {
  var checks = [isPlainHostName("intranet"), !isPlainHostName("a.b"), dnsDomainIs("www.corp.example", ".corp.example"),
    localHostOrDomainIs("www", "www.corp.example"), isInNet("10.1.2.3", "10.0.0.0", "255.0.0.0"),
    !isInNet("11.1.2.3", "10.0.0.0", "255.0.0.0"), dnsResolve("127.0.0.1") == "127.0.0.1",
    dnsDomainLevels("a.b.c") == 2, shExpMatch(url, "https://*.example/*.gguf"), !shExpMatch("a.b", "a?c"),
    typeof myIpAddress() == "string", weekdayRange("SUN", "SAT"), timeRange(0, 24), dateRange("JAN", "DEC"),
    host == "models.example"];
  return checks.join(",");
}
)JS";
    auto answer = platform::run_pac_script(script, "https://models.example/file.gguf", std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "true,true,true,true,true,true,true,true,true,true,true,true,true,true,true");
}

// The peak resident memory of this process so far (VmHWM), in bytes.
std::uint64_t peak_resident_bytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;) {
        std::uint64_t kib = 0;
        if (key == "VmHWM:" && status >> kib) return kib * 1024;
        status.ignore(256, '\n');
    }
    return 0;
}

// What a script allocates or answers cannot reach this process: a script
// that grows without end is stopped at the runner's memory cap, and an
// answer of megabytes is refused before it is read.
TEST(PacScript, AScriptCannotGrowThisProcessNorHandBackAnEndlessAnswer)
{
    struct Case {
        const char* what;
        const char* body;
        std::string error;
    };
    const Case cases[] = {
        {"grows without end", "var a = []; while (true) a.push(new Array(1000000).fill(1.5));",
         "the script took more than 256 MiB of memory"},
        {"answers at length", "return 'PROXY a.example:1; '.repeat(1000000);",
         "FindProxyForURL answered with more than 65536 characters"},
    };
    const std::uint64_t before = peak_resident_bytes();
    for (const auto& c : cases) {
        const std::string script = std::string("function FindProxyForURL(url, host) { ") + c.body + " }";
        auto answer = platform::run_pac_script(script, "https://models.example/file.gguf", std::chrono::steady_clock::now() + 5s);
        ASSERT_FALSE(answer) << c.what << ": " << answer->size() << " characters";
        EXPECT_EQ(answer.error(), c.error) << c.what;
    }
    EXPECT_LT(peak_resident_bytes() - before, 64ull << 20);
}

} // namespace
} // namespace corvane::http_client
