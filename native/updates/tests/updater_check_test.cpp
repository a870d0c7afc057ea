// The update check and the update download against Debian's nginx on
// loopback over HTTPS, with signing keys made by minisign for the test.
// Nginx logs every request it receives, so that a test can tell which
// requests reached it and with which headers.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/all_commands.h"
#include "downloads/tests/loopback_servers.h"
#include "config/app_context.h"
#include "base/state_registry.h"
#include "config/system_info.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "http_client/http_client.h"
#include "updates/tests/minisign_keys.h"
#include "updates/updater_check.h"

namespace corvane::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Runs check_for_update and download_update against a real HTTPS server and compares their
// results, the pending state they leave and the requests the server logged. A fixture starts nginx
// with its own certificate authority and signing keys; tests publish a signed artifact, offer it
// in latest.json, run a check and then, where wanted, a download. Both calls share one
// PendingUpdate, and a download needs a check to have found that version first. Tables of cases
// cover versions, redirects and refusals, and the last tests go through the application's command
// table and configuration.
const char* const kCurrent = "1.0.4";

// Redirects the check and download cases need, besides nginx's numbered chain.
testing::NginxExtras update_server_extras(const fs::path& log, const fs::path& www)
{
    testing::NginxExtras extras;
    // The two header values are quoted because they may contain spaces; logged() reads them back
    // with std::quoted, so the two formats must change together.
    extras.http = "  log_format updates '$request_uri $status \"$http_x_app_version\" \"$http_accept\"';\n";
    // The refused redirects to localhost, to http and to port 1 each change one part of the
    // endpoint's origin: host, scheme or port. Since localhost reaches this same nginx, a refusal
    // there comes from comparing names and not from a failed connection.
    extras.server = "    access_log " + log.string() + " updates;\n"
                    "    location = /none/latest.json { return 204; }\n"
                    "    location = /moved/same { return 302 /files/latest.json; }\n"
                    "    location = /moved/host { return 302 https://localhost:$server_port/files/latest.json; }\n"
                    "    location = /moved/http { return 302 http://127.0.0.1:$server_port/files/latest.json; }\n"
                    "    location = /moved/port { return 302 https://127.0.0.1:1/files/latest.json; }\n"
                    "    location = /moved/nohost { return 302 file:///files/latest.json; }\n"
                    "    location = /moved/artifact { return 302 /files/update.tar.gz; }\n"
                    "    location = /moved/artifact-host { return 302 https://localhost:$server_port/files/update.tar.gz; }\n"
                    // 64 bytes a second: each next piece in time, the whole never.
                    "    location /trickle/ { alias " + www.string() + "/; limit_rate 64; }\n";
    return extras;
}

// One request as nginx logged it.
struct Logged {
    // The URI as the client sent it, with any query, not the file that nginx mapped it to. A
    // followed redirect therefore shows up as one entry per hop.
    std::string path;
    std::string status;
    std::string app_version;
    std::string accept;
};

// Gives each test its own folder, authority, keys, nginx and empty pending state, so that no log
// line or generation carries over from another test.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing::scratch_folder("updater");
        authority_.emplace(folder_ / "ca");
        // Nginx gets its certificate from the test's own authority, so the HTTP client has to
        // accept that authority before the first request, or the TLS handshake fails.
        http_client::trust_certificate_authorities(authority_->ca());
        keys_.emplace(folder_ / "keys");
        keys_->make("release");
        keys_->make("other");
        fs::create_directories(www());
        // The served folder has to exist by now, and the endpoint below can be set only
        // afterwards, because its URL contains the port of the running nginx.
        nginx_.emplace(*authority_, www(), folder_ / "nginx", "4m", update_server_extras(access_log(), www()));

        setup_.settings.endpoints = {nginx_->url("/files/latest.json")};
        // Only the release key goes into the setup. An artifact signed with "other" carries a
        // genuine signature that must still be refused.
        setup_.settings.public_key = keys_->public_key("release");
        setup_.version_text = kCurrent;
        // The result is dereferenced without a test, so kCurrent has to stay a valid semantic
        // version.
        setup_.version = *config::parse_semantic_version(kCurrent);
        // A check looks for this name with "-folder" appended first, then for the name itself, and
        // then for an entry at the top level of the document.
        setup_.target = "linux-x86_64";
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path www() const { return folder_ / "www"; }
    fs::path access_log() const { return folder_ / "access.log"; }

    // Serves `content` as www/<name>, signed by `key` with `version` in the
    // trusted comment; returns the signature text.
    std::string publish(const std::string& name, const std::string& content, const std::string& version,
                        const std::string& key = "release")
    {
        // The content must be on disk before the next line, since minisign signs the file. A test
        // that wants a mismatch overwrites the file after this returns.
        write(www() / name, content);
        return keys_->sign(key, www() / name, "timestamp:1766000000\tfile:" + name + "\tversion:" + version);
    }
    static void write(const fs::path& path, const std::string& content)
    {
        // Truncating lets a test replace latest.json or an artifact between two calls without
        // leftovers of a longer earlier text.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    // latest.json offering `version`: the entry for this target's bundle kind,
    // beside a plain-target entry that must not be chosen over it.
    void offer(const std::string& version, const std::string& url, const std::string& signature)
    {
        // The plain entry's URL ends in ".plain", so a test that compares the recorded URL notices
        // when the wrong entry was taken. The darwin entry has a foreign host and a signature that
        // is none, and must play no part on this target.
        Json document = {{"version", version},
                         {"notes", "Notes of " + version},
                         {"pub_date", "2026-12-01T10:00:00Z"},
                         {"platforms",
                          {{"linux-x86_64-folder", {{"url", url}, {"signature", signature}}},
                           {"linux-x86_64", {{"url", url + ".plain"}, {"signature", signature}}},
                           {"darwin-x86_64", {{"url", "https://elsewhere.test/a"}, {"signature", "x"}}}}}};
        write(www() / "latest.json", document.dump());
    }

    // Every request nginx has logged so far. A request made just before may
    // not be written yet: a request of our own, once logged, marks that
    // every earlier one is.
    std::vector<Logged> logged()
    {
        // The counter gives each call a path of its own. With a fixed path, the line left by an
        // earlier call would end the wait too soon.
        const std::string sentinel = "/files/sentinel-" + std::to_string(++sentinels_);
        auto client = http_client::build_http_client().build();
        struct Ignore final : http_client::ResponseSink {
            // Declines the body as soon as the head arrives: the sentinel file does not exist and
            // just its log line matters. The EXPECT_TRUE on get() relies on such a stop not
            // counting as an error.
            bool on_head(const http_client::ResponseHead&) override { return false; }
            bool on_piece(std::string_view) override { return true; }
        } ignore;
        EXPECT_TRUE(client->get({nginx_->url(sentinel)}, ignore));
        // Each pass reads the log again from its start into a new vector, so a pass that came too
        // early leaves no duplicates behind. After 20 seconds the test fails instead of hanging.
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
            std::vector<Logged> lines;
            std::ifstream in(access_log());
            bool seen = false;
            for (std::string line; std::getline(in, line);) {
                Logged entry;
                std::istringstream fields(line);
                // The line /files/latest.json 200 "1.0.4" "application/json" gives the path, the
                // status, 1.0.4 and application/json, with the quotes removed.
                fields >> entry.path >> entry.status >> std::quoted(entry.app_version) >> std::quoted(entry.accept);
                // Sentinels of earlier calls are left out as well, so tests see just the requests
                // of the code under test, but the current one alone ends the wait.
                if (entry.path.starts_with("/files/sentinel-")) {
                    seen = seen || entry.path == sentinel;
                    continue;
                }
                lines.push_back(entry);
            }
            if (seen) return lines;
            std::this_thread::yield();
        }
        ADD_FAILURE() << "nginx never logged " << sentinel;
        return {};
    }
    std::vector<std::string> logged_paths()
    {
        std::vector<std::string> paths;
        for (const auto& entry : logged()) paths.push_back(entry.path);
        return paths;
    }

    // The pending state a case starts from: `version` found, and downloaded
    // when `downloaded` is set, at generation 3.
    void start_with(const std::string& version, bool downloaded)
    {
        // An empty version leaves the default state: no update, no download and generation 0.
        if (version.empty()) return;
        // This URL differs from the one that offer() publishes, so a case can tell that a check
        // replaced the record even when the version stayed the same.
        pending_.update = FoundUpdate{.version = version, .url = nginx_->url("/files/old.tar.gz")};
        if (downloaded) pending_.downloaded = DownloadedUpdate{*pending_.update, {'o', 'l', 'd'}};
        // A start other than 0 shows whether a check counted on from the earlier value, to 4, left
        // it at 3 or began anew.
        pending_.generation = 3;
    }

    fs::path folder_;
    // These are optional because they need the scratch folder, which SetUp creates. Members are
    // destroyed in reverse order, so nginx_ goes before the authority it was built from.
    std::optional<testing::TestAuthority> authority_;
    std::optional<testing::MinisignKeys> keys_;
    std::optional<testing::Nginx> nginx_;
    // Built without variables, in contrast to the one in the unreachable proxy test, which names
    // an HTTPS_PROXY.
    testing::ProxyEnvironment no_proxy_variables_;
    UpdaterSetup setup_;
    PendingUpdate pending_;
    int sentinels_ = 0;
};

// Needs no server: both functions work on the URL texts alone, so hosts that do not exist will do.
TEST(UpdateOrigin, ComparesSchemeHostAndPortExactly)
{
    const std::string endpoint = "https://updates.corvane.test/app/latest.json";
    // Port 443 is the default of https, so naming it changes nothing, and host names ignore case.
    // Plain http on port 443 still differs by its scheme. The host that merely begins with the
    // endpoint's name would pass a prefix comparison, and the file URL has the endpoint's path but
    // no host to compare.
    const std::pair<const char*, bool> cases[] = {
        {"https://updates.corvane.test/other/path.tar.gz", true},
        {"https://updates.corvane.test:443/x", true},
        {"https://UPDATES.corvane.test/x", true},
        {"http://updates.corvane.test/x", false},
        {"http://updates.corvane.test:443/x", false},
        {"https://updates.corvane.test:8443/x", false},
        {"https://evil.test/x", false},
        {"https://updates.corvane.test.evil.test/x", false},
        {"file:///app/latest.json", false},
    };
    for (auto [target, same] : cases) EXPECT_EQ(same_origin(endpoint, target), same) << target;
    EXPECT_TRUE(same_origin("https://h/a", "https://h:443/b"));

    auto policy = update_redirect_policy(endpoint);
    // The second argument counts the redirects: 9 passes and 10 is refused even within the same
    // origin. The chains /redirect/9 and /redirect/10 test the same border through nginx.
    EXPECT_TRUE(policy("https://updates.corvane.test/b", 9));
    EXPECT_EQ(policy("https://updates.corvane.test/b", 10).error(), "too many update redirects");
    EXPECT_EQ(policy("https://evil.test/b", 1).error(),
              "refusing update redirect to 'evil.test' — not the updater endpoint's origin");
    // A URL without a host cannot be named in the message, so "<no host>" takes the host's place.
    EXPECT_EQ(policy("file:///etc/passwd", 1).error(),
              "refusing update redirect to '<no host>' — not the updater endpoint's origin");
}

// One check: what is pending before, what the server offers, and the state expected afterwards.
struct CheckCase {
    const char* name;
    const char* endpoint_path;    // on the test's nginx
    const char* offered;          // the version latest.json offers
    const char* pending_before;   // "" for none
    bool downloaded_before;
    bool available;
    // Counted from 3 when something was pending and from 0 otherwise. A successful check adds one,
    // whether it finds an update or not, except when it finds the pending version again: 3 stays 3
    // for 1.1.0 after 1.1.0, and becomes 4 for 1.2.0.
    std::uint64_t generation_after;
    bool downloaded_after;
};

class UpdateCheck : public UpdaterTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UpdateCheck, RecordsWhatTheServerOffers)
{
    const auto& c = GetParam();
    const std::string artifact = nginx_->url("/files/update.tar.gz");
    // The arguments are evaluated first, so the artifact is written and signed before latest.json
    // names it.
    offer(c.offered, artifact, publish("update.tar.gz", "archive", c.offered));
    setup_.settings.endpoints = {nginx_->url(c.endpoint_path)};
    // Has to come before the check, because it writes the pending state directly.
    start_with(c.pending_before, c.downloaded_before);

    auto result = check_for_update(pending_, setup_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->available, c.available);
    EXPECT_EQ(pending_.generation, c.generation_after);
    EXPECT_EQ(pending_.downloaded.has_value(), c.downloaded_after);
    // The old bytes prove that the earlier download was kept and that the check fetched no
    // artifact in its place.
    if (c.downloaded_after) EXPECT_EQ(pending_.downloaded->bytes, (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    if (c.available) {
        EXPECT_EQ(result->version, c.offered);
        EXPECT_EQ(result->body, "Notes of " + std::string(c.offered));
        ASSERT_TRUE(pending_.update);
        EXPECT_EQ(pending_.update->version, c.offered);
        EXPECT_EQ(pending_.update->url, artifact); // the bundle kind's entry first
        EXPECT_EQ(pending_.update->pub_date, "2026-12-01T10:00:00Z");
    } else {
        // The document does name a version in these cases, apart from the 204 answers, but the
        // result leaves it out when that version is not newer.
        EXPECT_EQ(result->version, std::nullopt);
        EXPECT_EQ(result->body, std::nullopt);
        EXPECT_FALSE(pending_.update);
    }
    // The server was told which version asks, and that JSON is wanted.
    auto requests = logged();
    ASSERT_FALSE(requests.empty());
    // The last entry is the final hop. In the redirect cases this also shows that both headers are
    // sent again after a redirect, up to the tenth request of the nine-redirect chain.
    EXPECT_EQ(requests.back().app_version, kCurrent);
    EXPECT_EQ(requests.back().accept, "application/json");
}

// Versions are ordered by semantic version rules: 1.0.4-rc.1 comes before 1.0.4, which comes
// before 1.0.5-beta.2. An answer without a newer version also clears what was pending, so an offer
// that the server withdraws takes its download with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheck,
    ::testing::Values(CheckCase{"no_content_drops_the_download", "/none/latest.json", "1.1.0", "1.1.0", true, false, 4, false},
                      CheckCase{"no_content_with_nothing_pending", "/none/latest.json", "1.1.0", "", false, false, 1, false},
                      CheckCase{"first_update_found", "/files/latest.json", "1.1.0", "", false, true, 1, false},
                      CheckCase{"same_version_keeps_its_download", "/files/latest.json", "1.1.0", "1.1.0", true, true, 3, true},
                      CheckCase{"newer_version_drops_the_old_download", "/files/latest.json", "1.2.0", "1.1.0", true, true, 4, false},
                      CheckCase{"this_version_is_no_update", "/files/latest.json", "1.0.4", "1.1.0", true, false, 4, false},
                      CheckCase{"pre_release_of_this_version_is_older", "/files/latest.json", "1.0.4-rc.1", "", false, false, 1, false},
                      CheckCase{"pre_release_of_the_next_is_newer", "/files/latest.json", "1.0.5-beta.2", "", false, true, 1, false},
                      CheckCase{"same_origin_redirect_followed", "/moved/same", "1.1.0", "", false, true, 1, false},
                      CheckCase{"nine_redirects_followed", "/redirect/9/latest.json", "1.1.0", "", false, true, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, ReadsTheEntryOfThePlainTargetOrOfTheDocumentItself)
{
    const std::string url = nginx_->url("/files/update.tar.gz");
    const std::string signature = publish("update.tar.gz", "archive", "1.1.0");
    // No entry for the bundle kind exists here, so the plain target is the next choice. There are
    // no notes either, which leaves the body unset rather than empty.
    write(www() / "latest.json", Json{{"version", "1.1.0"}, {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}.dump());
    ASSERT_TRUE(check_for_update(pending_, setup_));
    EXPECT_EQ(pending_.update->url, url);
    EXPECT_EQ(pending_.update->body, std::nullopt);

    // Without a platforms object the document itself is the entry. The "?top" sets this URL apart
    // from the one that the first check recorded, so a stale record cannot pass.
    write(www() / "latest.json", Json{{"version", "1.2.0"}, {"url", url + "?top"}, {"signature", signature}}.dump());
    ASSERT_TRUE(check_for_update(pending_, setup_));
    EXPECT_EQ(pending_.update->url, url + "?top");
    EXPECT_EQ(pending_.update->signature, signature);
}

// One failing check and its exact error text. The state before it is the same for all cases.
struct CheckFailure {
    const char* name;
    const char* endpoint_path; // "" for no endpoint at all
    const char* document;      // latest.json as served
    std::string error;
};

class UpdateCheckFailure : public UpdaterTest, public ::testing::WithParamInterface<CheckFailure> {};

TEST_P(UpdateCheckFailure, FailsAndLeavesThePendingUpdateAsItWas)
{
    const auto& c = GetParam();
    write(www() / "latest.json", c.document);
    // An empty path begins with the terminating zero, which counts as false, and gives a setup
    // with no endpoint at all.
    setup_.settings.endpoints = *c.endpoint_path ? std::vector<std::string>{nginx_->url(c.endpoint_path)} : std::vector<std::string>{};
    // Starts with an update, its bytes and a generation other than 0, so that a change to any of
    // the three would be noticed below.
    start_with("1.1.0", true);

    auto result = check_for_update(pending_, setup_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(pending_.update->version, "1.1.0");
    EXPECT_TRUE(pending_.downloaded);
    EXPECT_EQ(pending_.generation, 3u);
    // A refused redirect is never followed.
    if (c.error.starts_with("refusing") || c.error.starts_with("too many"))
        for (const auto& path : logged_paths()) EXPECT_NE(path, "/files/latest.json");
}

// A document that would be accepted if it were read, so a case that uses it can fail only on the
// way there.
const char* const kGoodDocument = R"({"version":"1.1.0","url":"https://127.0.0.1/x","signature":"x"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheckFailure,
    ::testing::Values(
        CheckFailure{"ten_redirects", "/redirect/10/latest.json", kGoodDocument, "too many update redirects"},
        CheckFailure{"redirect_to_another_host", "/moved/host", kGoodDocument,
                     "refusing update redirect to 'localhost' — not the updater endpoint's origin"},
        CheckFailure{"redirect_to_http", "/moved/http", kGoodDocument,
                     "refusing update redirect to '127.0.0.1' — not the updater endpoint's origin"},
        CheckFailure{"redirect_to_another_port", "/moved/port", kGoodDocument,
                     "refusing update redirect to '127.0.0.1' — not the updater endpoint's origin"},
        CheckFailure{"redirect_without_host", "/moved/nohost", kGoodDocument,
                     "refusing update redirect to '<no host>' — not the updater endpoint's origin"},
        CheckFailure{"missing_document", "/files/missing.json", kGoodDocument, "Update check failed with status: 404 Not Found"},
        CheckFailure{"not_json", "/files/latest.json", "{\"version\":", "the release document is not a JSON object"},
        CheckFailure{"no_version", "/files/latest.json", R"({"url":"https://127.0.0.1/x","signature":"x"})",
                     "the release document has no `version` text"},
        CheckFailure{"version_not_semantic", "/files/latest.json", R"({"version":"v2","url":"u","signature":"s"})",
                     "the release document's version v2 is not a semantic version"},
        CheckFailure{"no_entry_for_this_target", "/files/latest.json",
                     R"({"version":"1.1.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})",
                     "the release document has no entry for linux-x86_64"},
        CheckFailure{"no_endpoint", "", kGoodDocument, "Updater does not have any endpoints set."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, ACheckThroughAnUnreachableProxyFailsWithTheProxyText)
{
    // Nobody listens on this port, so the connection to the proxy fails while nginx itself could
    // be reached. A check that went around the proxy would fail with another text.
    testing::ProxyEnvironment proxied({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(testing::free_port())}});
    auto result = check_for_update(pending_, setup_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), http_client::proxy_failure_text(http_client::ProxyFailureKind::Blocked));
    // A failed check does not count: the generation keeps its starting value.
    EXPECT_EQ(pending_.generation, 0u);
}

TEST_F(UpdaterTest, AnEndpointThatIsNotHttpsIsRefusedBeforeAnyRequest)
{
    // Names the port of the running nginx, so a request sent in spite of the scheme would have
    // somewhere to arrive, and the empty log below means something.
    setup_.settings.endpoints = {"http://127.0.0.1:" + std::to_string(nginx_->port()) + "/files/latest.json"};
    auto result = check_for_update(pending_, setup_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The updater endpoint " + setup_.settings.endpoints[0] + " is not an HTTPS address.");
    EXPECT_TRUE(logged_paths().empty());
}

// ---- Downloads -------------------------------------------------------------

struct DownloadCase {
    const char* name;
    // The artifact URL of the release document, "{port}" standing for nginx's
    // port and "{other_port}" for one nobody listens on.
    const char* url;
    // Either "release", whose public key is in the setup, or "other".
    const char* signing_key;
    const char* signed_version; // named by the signature's trusted comment
    bool tampered;              // the server's bytes differ from the signed ones
    std::string error;          // "" when the download is stored
    bool reaches_server;        // whether the artifact was asked for
};

class UpdateDownload : public UpdaterTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(UpdateDownload, StoresOnlyAVerifiedArtifactOfThePendingVersionFromTheEndpointsOrigin)
{
    const auto& c = GetParam();
    // The case's name makes the content distinct, so the stored bytes can be recognised as those
    // of this very download.
    const std::string content = "the application folder, archived " + std::string(c.name);
    const std::string signature = publish("update.tar.gz", content, c.signed_version, c.signing_key);
    // Written after signing: the signature stays that of the content without the "!".
    if (c.tampered) write(www() / "update.tar.gz", content + "!");
    std::string url = c.url;
    // The opening brace is part of each name, so "{port}" is not found inside "{other_port}". A
    // URL without either, as in the case with no host, stays as it is.
    for (auto [name, port] : {std::pair{"{port}", nginx_->port()}, std::pair{"{other_port}", testing::free_port()}})
        if (auto at = url.find(name); at != std::string::npos) url.replace(at, std::string_view(name).size(), std::to_string(port));
    offer("1.1.0", url, signature);
    // The check succeeds in all cases, even with a foreign URL or a signature by the other key: it
    // records the entry, and the download is what refuses it.
    ASSERT_TRUE(check_for_update(pending_, setup_));
    // An earlier artifact of this version, which only a stored one replaces.
    pending_.downloaded = DownloadedUpdate{*pending_.update, {'o', 'l', 'd'}};

    auto downloaded = download_update(pending_, setup_, "1.1.0");
    std::vector<Logged> artifact_requests;
    // Leaves out the check's own request for latest.json. Paths under /moved/ count, because there
    // the artifact was asked for and just the redirect was refused.
    for (const auto& entry : logged())
        if (entry.path.find("update.tar.gz") != std::string::npos || entry.path.starts_with("/moved/")) artifact_requests.push_back(entry);

    EXPECT_EQ(!artifact_requests.empty(), c.reaches_server);
    if (c.error.empty()) {
        ASSERT_TRUE(downloaded) << downloaded.error();
        ASSERT_TRUE(pending_.downloaded);
        EXPECT_EQ(std::string(pending_.downloaded->bytes.begin(), pending_.downloaded->bytes.end()), content);
        EXPECT_EQ(pending_.downloaded->update.version, "1.1.0");
        EXPECT_EQ(artifact_requests.back().app_version, kCurrent);
        EXPECT_EQ(artifact_requests.back().accept, "application/octet-stream");
    } else {
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error(), c.error);
        ASSERT_TRUE(pending_.downloaded);
        // A failed download must not cost the user the one already stored: the old bytes are still
        // there.
        EXPECT_EQ(pending_.downloaded->bytes, (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
    // The check raised the generation from 0 to 1, and neither storing nor refusing an artifact
    // moves it.
    EXPECT_EQ(pending_.generation, 1u);
}

// Begins with the quote that closes the host's name, so a case puts the start of the message and
// the host in front of it.
const std::string kArtifactNotOurs = "' — not the updater endpoint's origin";

// The artifact's own URL is compared with the endpoint before any request, so those refusals never
// reach the server. A redirect is refused after the first answer, and the signature is judged once
// the bytes have arrived. In the case of the older version the key and the bytes are right, and
// only the version in the signed comment is wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateDownload,
    ::testing::Values(
        DownloadCase{"stored", "https://127.0.0.1:{port}/files/update.tar.gz", "release", "1.1.0", false, "", true},
        DownloadCase{"stored_after_a_same_origin_redirect", "https://127.0.0.1:{port}/moved/artifact", "release", "1.1.0",
                     false, "", true},
        DownloadCase{"another_host", "https://localhost:{port}/files/update.tar.gz", "release", "1.1.0", false,
                     "refusing update artifact from 'localhost" + kArtifactNotOurs, false},
        DownloadCase{"another_scheme", "http://127.0.0.1:{port}/files/update.tar.gz", "release", "1.1.0", false,
                     "refusing update artifact from '127.0.0.1" + kArtifactNotOurs, false},
        DownloadCase{"another_port", "https://127.0.0.1:{other_port}/files/update.tar.gz", "release", "1.1.0", false,
                     "refusing update artifact from '127.0.0.1" + kArtifactNotOurs, false},
        DownloadCase{"no_host", "file:///files/update.tar.gz", "release", "1.1.0", false,
                     "refusing update artifact from '<no host>" + kArtifactNotOurs, false},
        DownloadCase{"redirect_to_another_host", "https://127.0.0.1:{port}/moved/artifact-host", "release", "1.1.0", false,
                     "refusing update redirect to 'localhost" + kArtifactNotOurs, true},
        DownloadCase{"signed_with_another_key", "https://127.0.0.1:{port}/files/update.tar.gz", "other", "1.1.0", false,
                     "The signature was created with a different key than the one provided", true},
        DownloadCase{"tampered_bytes", "https://127.0.0.1:{port}/files/update.tar.gz", "release", "1.1.0", true,
                     "The signature verification failed", true},
        DownloadCase{"genuine_signature_of_an_older_version", "https://127.0.0.1:{port}/files/update.tar.gz", "release",
                     "1.0.9", false, "The signature does not name version 1.1.0", true},
        DownloadCase{"not_found", "https://127.0.0.1:{port}/files/update.tar.gz.missing", "release", "1.1.0", false,
                     "Download request failed with status: 404 Not Found", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, ADownloadOfAnotherVersionThanThePendingOneAsksNothing)
{
    offer("1.1.0", nginx_->url("/files/update.tar.gz"), publish("update.tar.gz", "archive", "1.1.0"));
    // Nothing has been checked yet, and this gives the same error as a version that differs from
    // the pending one.
    EXPECT_EQ(download_update(pending_, setup_, "1.1.0").error(), "update no longer available — check for updates again");
    ASSERT_TRUE(check_for_update(pending_, setup_));
    EXPECT_EQ(download_update(pending_, setup_, "1.0.9").error(), "update no longer available — check for updates again");
    // The one logged request is that of the check in between, so neither download sent anything.
    for (const auto& path : logged_paths()) EXPECT_EQ(path, "/files/latest.json");
    EXPECT_FALSE(pending_.downloaded);
}

TEST_F(UpdaterTest, AnUpdateOverTheSizeLimitIsRefusedAtItsHead)
{
    // A sparse file one byte over 1 GiB: the server announces its length,
    // and the download stops there instead of reading a gigabyte.
    const std::string signature = publish("update.tar.gz", "archive", "1.1.0");
    // Growing the file makes the signature above wrong, but the size is judged first, so the error
    // is the one about the limit.
    fs::resize_file(www() / "update.tar.gz", kMaxUpdateBytes + 1);
    offer("1.1.0", nginx_->url("/files/update.tar.gz"), signature);
    ASSERT_TRUE(check_for_update(pending_, setup_));
    EXPECT_EQ(download_update(pending_, setup_, "1.1.0").error(), "The update is larger than 1 GiB, so it was not downloaded.");
    EXPECT_FALSE(pending_.downloaded);

    // A body of exactly the limit is fine; one byte more is not.
    const std::string small = "0123456789";
    offer("1.1.0", nginx_->url("/files/small.tar.gz"), publish("small.tar.gz", small, "1.1.0"));
    // The body has 10 bytes and the limit is now 9, which the message gives in bytes rather than
    // in GiB.
    setup_.max_update_bytes = small.size() - 1;
    ASSERT_TRUE(check_for_update(pending_, setup_));
    EXPECT_EQ(download_update(pending_, setup_, "1.1.0").error(), "The update is larger than 9 bytes, so it was not downloaded.");
    // The same pending update is downloaded again without a new check: a refusal for size leaves
    // it in place.
    setup_.max_update_bytes = small.size();
    EXPECT_TRUE(download_update(pending_, setup_, "1.1.0"));
}

// A server that sends its headers and then a trickle passes every wait for
// the next piece; the whole check and the whole download are bounded.
TEST_F(UpdaterTest, AServerThatTricklesIsStoppedByTheWholeTransfersBound)
{
    // Runs the call on a thread of its own, so a missing bound shows as a failure. The 90 seconds
    // lie well above the limits of 2 and 5 seconds set below, and under the 125 that 8000 bytes of
    // notes alone need at 64 bytes a second. get() waits for the call to end, so the locals it
    // refers to stay alive.
    auto bounded = [](auto call) {
        auto pending = std::async(std::launch::async, call);
        EXPECT_EQ(pending.wait_for(90s), std::future_status::ready) << "the trickle was not stopped";
        return pending.get();
    };
    // The release document, padded to take about two minutes at the trickle.
    const std::string url = nginx_->url("/trickle/update.tar.gz");
    const std::string signature = publish("update.tar.gz", std::string(64 * 1024, 'u'), "1.1.0");
    write(www() / "latest.json",
          Json{{"version", "1.1.0"}, {"notes", std::string(8000, 'n')}, {"url", url}, {"signature", signature}}.dump());
    setup_.settings.endpoints = {nginx_->url("/trickle/latest.json")};
    setup_.release_document_limit = 2s;
    auto checked = bounded([&] { return check_for_update(pending_, setup_); });
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "The update check was stopped after 2 seconds: the update server sent its release document "
                               "too slowly. Check for updates again later.");
    EXPECT_FALSE(pending_.update);

    // The update: its announced 64 KiB at 16 KiB a second after a second's
    // allowance, 5 s, not the hours that the largest update would get.
    setup_.settings.endpoints = {nginx_->url("/files/latest.json")};
    // The same latest.json now comes at full speed from /files/, so this check succeeds, while the
    // artifact's URL in it still points to the slow location.
    ASSERT_TRUE(check_for_update(pending_, setup_));
    setup_.update_allowance = 1s;
    setup_.floor_bytes_per_second = 16 * 1024;
    auto downloaded = bounded([&] { return download_update(pending_, setup_, "1.1.0"); });
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "The update download was stopped after 5 seconds: the update server sent it at less than "
                                  "16 KB a second. Try again later, or on a faster connection.");
    EXPECT_FALSE(pending_.downloaded);
}

TEST_F(UpdaterTest, ACheckWhileTheDownloadRunsDecidesWhetherItIsStored)
{
    const std::string url = nginx_->url("/files/update.tar.gz");
    const std::string signature = publish("update.tar.gz", "archive of 1.1.0", "1.1.0");
    offer("1.1.0", url, signature);
    ASSERT_TRUE(check_for_update(pending_, setup_));

    // The same version found again meanwhile: the download still counts.
    setup_.before_store = [&] { ASSERT_TRUE(check_for_update(pending_, setup_)); };
    // The hook checks the same pending_ from inside the running download, in place of a second
    // command that arrives meanwhile. Finding the same version leaves the generation alone, and
    // the artifact is stored.
    ASSERT_TRUE(download_update(pending_, setup_, "1.1.0"));
    EXPECT_EQ(pending_.downloaded->update.version, "1.1.0");

    // A newer version found meanwhile: the finished download is discarded,
    // and what the check left is untouched.
    pending_.downloaded.reset();
    setup_.before_store = [&] {
        // The newer artifact gets its own file name, so the one being downloaded is not
        // overwritten. The refusal below can then come only from the changed pending state.
        offer("1.2.0", nginx_->url("/files/newer.tar.gz"), publish("newer.tar.gz", "archive of 1.2.0", "1.2.0"));
        ASSERT_TRUE(check_for_update(pending_, setup_));
    };
    EXPECT_EQ(download_update(pending_, setup_, "1.1.0").error(), "update no longer available — check for updates again");
    EXPECT_FALSE(pending_.downloaded);
    EXPECT_EQ(pending_.update->version, "1.2.0");
}

// The two commands through the production table, configured as a build
// with this update server and key would be.
TEST_F(UpdaterTest, TheCommandsWorkFromTheApplicationsConfiguration)
{
    app::AppContext context;
    context.config.updater = setup_.settings;
    app::StateRegistry states;
    // The commands work on this object from the registry and not on the fixture's pending_, so the
    // assertions below have to read this one.
    auto& pending = states.emplace<PendingUpdate>();
    testing::RecordingEvents events;
    commands::AppHandle handle{states, events, context};
    const auto& table = commands::production_command_table();
    testing::CallRecorder recorder;
    auto reply = [&](const std::string& name, const Json& arguments) {
        // The count is taken before the dispatch, because the reply may arrive at any time after
        // it. Waiting for one more makes the last reply that of this call.
        const std::size_t before = recorder.count();
        EXPECT_TRUE(commands::dispatch_command_in(table, handle, recorder.call(name, arguments, {}, "main", commands::ReplyForm::Text)));
        EXPECT_TRUE(recorder.wait_for(before + 1));
        auto outcome = recorder.replies().back();
        return std::pair{outcome.ok, commands::reply_body_text(outcome)};
    };

    // The context has the default configuration, so the commands report the application's own
    // version instead of kCurrent. The offered 9.0.0 has to stay above it for the test to find an
    // update.
    const std::string version = config::AppConfig{}.version;
    const std::string next = "9.0.0";
    offer(next, nginx_->url("/files/update.tar.gz"), publish("update.tar.gz", "archive", next));
    EXPECT_EQ(reply("check_for_update_native", Json::object()),
              std::pair(true, std::string(R"({"available":true,"version":"9.0.0","body":"Notes of 9.0.0"})")));
    // Without a version argument the command answers with a failure.
    EXPECT_EQ(reply("download_update", Json::object()).first, false);
    // A stored download has no result to hand back, so its successful reply is the JSON text null.
    EXPECT_EQ(reply("download_update", Json{{"version", next}}), std::pair(true, std::string("null")));
    EXPECT_EQ(std::string(pending.downloaded->bytes.begin(), pending.downloaded->bytes.end()), "archive");
    EXPECT_EQ(logged().back().app_version, version);

    // No update any more: the downloaded artifact goes with it.
    setup_.settings.endpoints = {nginx_->url("/none/latest.json")};
    // Changed after the handle was built: the next command has to read the configuration when it
    // runs, or it would still ask the old endpoint and find 9.0.0 again.
    context.config.updater = setup_.settings;
    // The missing values are sent as null and not left out, so the caller finds the same three
    // fields in both answers.
    EXPECT_EQ(reply("check_for_update_native", Json::object()),
              std::pair(true, std::string(R"({"available":false,"version":null,"body":null})")));
    EXPECT_FALSE(pending.downloaded);
}

// Guards the step from the configuration to the setup, which the fixture's tests skip by filling
// in most of the setup by hand.
TEST(UpdateCommands, ThisBuildsSetupIsItsOwnConfiguration)
{
    config::AppConfig config;
    config.updater.endpoints = {"https://updates.corvane.test/latest.json"};
    config.updater.public_key = "key";
    auto setup = configured_updater_setup(config);
    EXPECT_EQ(setup.settings.endpoints, config.updater.endpoints);
    EXPECT_EQ(setup.settings.public_key, "key");
    EXPECT_EQ(setup.version_text, config.version);
    // Built from the architecture of this build, so the test holds on others too; on x86_64 it
    // gives the "linux-x86_64" that the fixture uses.
    EXPECT_EQ(setup.target, "linux-" + std::string(app::build_arch()));
    // 1,073,741,824 bytes, the 1 GiB that the size error names.
    EXPECT_EQ(setup.max_update_bytes, 1ull << 30);
}

} // namespace
} // namespace corvane::updates
