/*
 * Asks the updater endpoint for a release document, remembers a newer version it offers, and later
 * downloads that version's artifact and verifies its signature. check_for_update and
 * download_update share a PendingUpdate: the check records the found update, and the download
 * copies it, works without the lock and stores the bytes only if the record still stands. A
 * generation number in that state tells a download whether the record changed meanwhile. Both send
 * their request through fetch, which limits size and time and keeps redirects on the endpoint's
 * origin. The two commands at the end run this blocking work away from the command handlers.
 */
#include "updates/updater_check.h"

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "base/async_runtime.h"
#include "base/log.h"
#include "config/system_info.h"
#include "commands/command_table.h"
#include "commands/json_writer.h"
#include "http_client/url.h"
#include "updates/update_signature.h"

namespace corvane::updates {
namespace {

using Json = nlohmann::json;
using http_client::ResponseHead;

constexpr log::Target kUpdaterLog{"corvane_lib::updater_check"};
// request_failure_text spells out 60 seconds in two of its messages, so a change here has to be
// made there too.
constexpr std::chrono::seconds kReadTimeout{60};
constexpr std::uint64_t kMaxReleaseDocumentBytes = 1ull << 20;
constexpr const char* kNoLongerAvailable = "update no longer available — check for updates again";

// Messages built from this name the host alone, so a path, query or user name in the URL stays out
// of them.
std::string host_or_none(std::string_view url)
{
    auto parsed = http_client::parse_url(url);
    return parsed ? parsed->host : "<no host>";
}

// Uses a larger unit only when the size is a whole multiple of it, so the text is exact: 1 << 30
// gives "1 GiB", 1536 << 20 gives "1536 MiB", and 1000000 gives "1000000 bytes".
std::string size_text(std::uint64_t bytes)
{
    constexpr std::uint64_t kGiB = 1ull << 30, kMiB = 1ull << 20;
    if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Keeps a response's body in memory up to a limit; the body of a response
// that is not a success is not wanted.
class BodyInMemory final : public http_client::ResponseSink {
public:
    explicit BodyInMemory(std::uint64_t limit) : limit_(limit) {}
    bool on_head(const ResponseHead& head) override
    {
        // Returns before the size is looked at, so a long error page does not set too_large_ and
        // the caller can still report the status.
        if (head.status < 200 || head.status > 299) return false;
        // A declared length over the limit is refused before memory is reserved for it. Without a
        // declared length, on_piece does the counting.
        if (head.content_length && *head.content_length > limit_) too_large_ = true;
        if (head.content_length && !too_large_) bytes_.reserve(static_cast<std::size_t>(*head.content_length));
        return !too_large_;
    }
    bool on_piece(std::string_view piece) override
    {
        // Tested before the piece is added, so the buffer never passes the limit. With a limit of
        // 10 and 8 bytes held, a piece of 2 fits and a piece of 3 is refused.
        if (bytes_.size() + piece.size() > limit_) {
            too_large_ = true;
            return false;
        }
        bytes_.insert(bytes_.end(), piece.begin(), piece.end());
        return true;
    }
    bool too_large() const { return too_large_; }
    // Moves the bytes out, so it is meant to be called once, after the transfer.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::uint64_t limit_;
    bool too_large_ = false;
    std::vector<std::uint8_t> bytes_;
};

// What one request of the updater fetches, and the words for a body that
// is too large or comes too slowly.
struct UpdateRequest {
    std::string url;
    std::vector<std::string> headers;
    // The largest body accepted, in bytes; a body of exactly this size passes.
    std::uint64_t limit = 0;
    std::string too_large;
    http_client::WholeTransferBound bound;
    // Makes the message for an overdue transfer from the time bound that the failure reports.
    std::function<std::string(std::chrono::milliseconds)> too_slow;
};

// A request's failure as the user reads it: a proxy failure in one of the
// two proxy texts, anything else in the client's own words.
std::string request_failure_text(const http_client::RequestFailure& failure, const UpdateRequest& request)
{
    // Asked before the failure kind, so a proxy problem gets the proxy text even if its kind has a
    // message below.
    if (auto kind = http_client::classify_updater_failure(failure.error, false))
        return http_client::proxy_failure_text(*kind);
    switch (failure.kind) {
    case http_client::FailureKind::NoResponse: return "the update server did not answer within 60 seconds";
    case http_client::FailureKind::Stalled: return "the update server stopped sending for 60 seconds";
    case http_client::FailureKind::Overdue: return request.too_slow(failure.bound);
    default: return failure.error.text;
    }
}

// A status without a reason phrase still gets a readable text: 599 becomes "599 <unknown status
// code>".
std::string status_text(const ResponseHead& head)
{
    return head.reason.empty() ? std::to_string(head.status) + " <unknown status code>" : head.status_text();
}

struct Fetched {
    ResponseHead head;
    std::vector<std::uint8_t> body;
};

// One GET through the update client; a body over the request's limit is
// refused with its `too_large`, one that takes longer than its bound with
// its `too_slow`.
std::expected<Fetched, std::string> fetch(const std::string& endpoint, const UpdateRequest& wanted)
{
    auto client = update_client(endpoint);
    if (!client) return std::unexpected(client.error());
    http_client::GetRequest request{wanted.url, wanted.headers, kReadTimeout, kReadTimeout, {}, wanted.bound};
    BodyInMemory body(wanted.limit);
    auto head = client->get(request, body);
    // The sink's verdict is read before the client's result, so an oversized body gets the
    // too_large text whatever get() returned for the broken-off transfer.
    if (body.too_large()) return std::unexpected(wanted.too_large);
    if (!head) {
        // The log gets the client's own words and a URL without user info; the caller gets the
        // text meant for the user.
        kUpdaterLog.info("[updater_check] request to {} failed: {}", http_client::redact_userinfo(wanted.url),
                         head.error().error.text);
        return std::unexpected(request_failure_text(head.error(), wanted));
    }
    return Fetched{*head, body.take()};
}

// The updater's endpoint, when this build can check for updates at all.
std::expected<std::string, std::string> usable_endpoint(const config::UpdaterSettings& settings)
{
    if (settings.endpoints.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
    auto endpoint = configured_updater_endpoint(settings);
    if (!endpoint) return std::unexpected("The updater endpoint " + settings.endpoints.front() + " is not a URL.");
    // parse_url can be dereferenced here, because configured_updater_endpoint returns just those
    // endpoints that parse.
    if (http_client::parse_url(*endpoint)->scheme != "https")
        return std::unexpected("The updater endpoint " + *endpoint + " is not an HTTPS address.");
    if (settings.public_key.empty()) return std::unexpected(std::string("Updater does not have a public key set."));
    return *endpoint;
}

// The search goes on behind the inserted value, so a value that contains `name` is not replaced
// again and the loop ends. `name` must not be empty.
void replace_all(std::string& text, std::string_view name, std::string_view value)
{
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
}

// The endpoint with its template variables filled in.
std::string check_url(const std::string& endpoint, const UpdaterSetup& setup)
{
    // With target "linux-x86_64" and version text "1.2.3", "{{target}}/{{current_version}}"
    // becomes "linux-x86_64/1.2.3". A variable that the endpoint does not use is simply not found.
    std::string url = endpoint;
    replace_all(url, "{{current_version}}", setup.version_text);
    replace_all(url, "{{target}}", setup.target);
    replace_all(url, "{{arch}}", app::build_arch());
    return url;
}

// Keeps three cases apart: a missing or null value is an empty optional, a string is its text, and
// another type is an error that makes the whole document invalid.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& document, const char* key)
{
    auto found = document.find(key);
    if (found == document.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) return std::unexpected(fmt::format("the release document's `{}` is not a text", key));
    return found->get<std::string>();
}

// The artifact URL and signature of the running application's entry.
std::expected<std::pair<std::string, std::string>, std::string> artifact_entry(const Json& document,
                                                                              const UpdaterSetup& setup)
{
    // A document without `platforms` describes a single artifact and serves as its own entry.
    // Otherwise the more specific key is tried first: for target "linux-x86_64" and kind "app",
    // "linux-x86_64-app" and then "linux-x86_64". The first key present decides; if its entry is
    // malformed, the second is not tried.
    const Json* entry = &document;
    if (auto platforms = document.find("platforms"); platforms != document.end()) {
        if (!platforms->is_object()) return std::unexpected(std::string("the release document's `platforms` is not an object"));
        entry = nullptr;
        for (const std::string& key : {setup.target + "-" + setup.bundle_kind, setup.target}) {
            if (auto found = platforms->find(key); found != platforms->end()) {
                entry = &*found;
                break;
            }
        }
        if (entry == nullptr) return std::unexpected("the release document has no entry for " + setup.target);
    }
    if (!entry->is_object()) return std::unexpected("the release document's entry for " + setup.target + " is not an object");
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
        return std::unexpected("the release document gives no artifact url and signature for " + setup.target);
    return std::pair{url->get<std::string>(), signature->get<std::string>()};
}

// The update the release document offers, when it is newer than this build.
std::expected<std::optional<FoundUpdate>, std::string> read_release_document(const std::vector<std::uint8_t>& bytes,
                                                                             const UpdaterSetup& setup)
{
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value,
    // which the next test catches.
    Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return std::unexpected(std::string("the release document is not a JSON object"));
    auto version = document.find("version");
    if (version == document.end() || !version->is_string())
        return std::unexpected(std::string("the release document has no `version` text"));
    FoundUpdate found;
    found.version = version->get<std::string>();
    auto offered = config::parse_semantic_version(found.version);
    if (!offered) return std::unexpected("the release document's version " + found.version + " is not a semantic version");
    auto body = optional_text(document, "notes");
    if (!body) return std::unexpected(body.error());
    auto pub_date = optional_text(document, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    auto entry = artifact_entry(document, setup);
    if (!entry) return std::unexpected(entry.error());
    // Compared after the whole document has been checked, so a malformed document is an error even
    // if its version is old. An equal version also counts as no update.
    if (!(*offered > setup.version)) return std::nullopt;
    found.body = *body;
    found.pub_date = *pub_date;
    found.url = entry->first;
    found.signature = entry->second;
    return found;
}

// Writes the same three keys for each result, with null for a missing text, so the receiver need
// not test whether a key exists.
commands::JsonText check_reply(const UpdateCheckResult& result)
{
    commands::JsonWriter out;
    auto text_or_null = [&out](const std::optional<std::string>& text) {
        if (text) out.string(*text);
        else out.null();
    };
    out.begin_object();
    out.key("available");
    out.boolean(result.available);
    out.key("version");
    text_or_null(result.version);
    out.key("body");
    text_or_null(result.body);
    out.end_object();
    return std::move(out).finish();
}

} // namespace

std::string running_target()
{
    return "linux-" + std::string(app::build_arch());
}

// version and version_text come from the same value, so the version compared and the version sent
// to the server agree. Fields not set here keep the defaults of UpdaterSetup.
UpdaterSetup configured_updater_setup(const config::AppConfig& config)
{
    UpdaterSetup setup;
    setup.settings = config.updater;
    setup.version = config.semantic_version;
    setup.version_text = app::format_version(config.semantic_version);
    setup.target = running_target();
    return setup;
}

// Only the first endpoint counts; if it does not parse, the others are not tried.
std::optional<std::string> configured_updater_endpoint(const config::UpdaterSettings& settings)
{
    if (settings.endpoints.empty()) return std::nullopt;
    if (!http_client::parse_url(settings.endpoints.front())) return std::nullopt;
    return settings.endpoints.front();
}

// Scheme, host and port must all agree. A URL that does not parse matches nothing, not even
// itself, so callers refuse it.
bool same_origin(std::string_view a, std::string_view b)
{
    auto left = http_client::parse_url(a);
    auto right = http_client::parse_url(b);
    if (!left || !right) return false;
    // Domains compare in their normal, lower-case form.
    auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    return left->scheme == right->scheme && lower(left->host) == lower(right->host) && left->port == right->port;
}

http_client::RedirectPolicy update_redirect_policy(const std::string& endpoint)
{
    // The policy is called after this function has returned, so it holds its own copy of the
    // endpoint. Each target is compared with the endpoint and not with the previous hop, so a
    // chain cannot drift away step by step.
    return [endpoint](const std::string& target, std::size_t visited) -> std::expected<void, std::string> {
        if (!same_origin(endpoint, target)) {
            std::string text = "refusing update redirect to '" + host_or_none(target) + "' — not the updater endpoint's origin";
            kUpdaterLog.warn("[updater_check] {}", text);
            return std::unexpected(text);
        }
        if (visited >= 10) return std::unexpected(std::string("too many update redirects"));
        return {};
    };
}

std::expected<http_client::HttpClient, std::string> update_client(const std::string& endpoint)
{
    // The redirect policy, not the shared limit, decides how far redirects go.
    return http_client::build_http_client().max_redirects(10).redirect_policy(update_redirect_policy(endpoint)).build();
}

std::expected<UpdateCheckResult, std::string> check_for_update(PendingUpdate& pending, const UpdaterSetup& setup)
{
    auto endpoint = usable_endpoint(setup.settings);
    if (!endpoint) return std::unexpected(endpoint.error());
    // Kept with the found update, so the download sends the same headers and uses the same
    // endpoint. Accept is added to a copy, because the download asks for another content type.
    UpdateRequestSettings request{{"X-App-Version: " + setup.version_text}, *endpoint};
    std::vector<std::string> headers = request.headers;
    headers.push_back("Accept: application/json");
    // The release document may take release_document_limit at most. The zero stands where
    // download_update passes its bytes-per-second floor, so no such floor is given here.
    UpdateRequest wanted{check_url(*endpoint, setup), std::move(headers), kMaxReleaseDocumentBytes,
                         "the release document is larger than " + size_text(kMaxReleaseDocumentBytes),
                         http_client::WholeTransferBound{setup.release_document_limit, kMaxReleaseDocumentBytes, 0},
                         [](std::chrono::milliseconds limit) {
                             return "The update check was stopped after " + http_client::duration_in_words(limit) +
                                    ": the update server sent its release document too slowly. Check for updates again later.";
                         }};
    auto fetched = fetch(*endpoint, wanted);
    if (!fetched) return std::unexpected(fetched.error());

    std::optional<FoundUpdate> found;
    // 204 is the server's way to say there is nothing newer. `found` stays empty, and the code
    // below clears the pending update just as for a document that offers no newer version.
    if (fetched->head.status != 204) {
        if (fetched->head.status < 200 || fetched->head.status > 299)
            return std::unexpected("Update check failed with status: " + status_text(fetched->head));
        auto offered = read_release_document(fetched->body, setup);
        if (!offered) {
            kUpdaterLog.info("[updater_check] {}", offered.error());
            return std::unexpected(offered.error());
        }
        found = std::move(*offered);
        if (found) found->request = std::move(request);
    }

    UpdateCheckResult result;
    // Filled before `found` is moved into the shared state below.
    if (found) result = {true, found->version, found->body};
    // Taken after the network work, so a slow server does not block other users of the state. A
    // check that failed has returned by now and leaves the pending update untouched.
    std::lock_guard lock(pending.lock);
    // The generation stays the same only when the same version is found again, so a download of it
    // that is under way may still be stored. With 1.2.0 pending at generation 4, finding 1.2.0
    // keeps 4, while finding 1.3.0 or nothing makes it 5.
    if (!pending.update || !found || pending.update->version != found->version) ++pending.generation;
    // Downloaded bytes survive only while their version is the one on offer, so a repeated check
    // does not force a second download.
    if (!found || (pending.downloaded && pending.downloaded->update.version != found->version)) pending.downloaded.reset();
    pending.update = std::move(found);
    return result;
}

std::expected<void, std::string> download_update(PendingUpdate& pending, const UpdaterSetup& setup,
                                                 const std::string& version)
{
    FoundUpdate update;
    std::uint64_t generation = 0;
    {
        // The lock covers just the copy. The transfer works on that copy, and the generation noted
        // here is compared again before storing.
        std::lock_guard lock(pending.lock);
        if (!pending.update || pending.update->version != version) return std::unexpected(std::string(kNoLongerAvailable));
        update = *pending.update;
        generation = pending.generation;
    }
    auto endpoint = configured_updater_endpoint(setup.settings);
    if (!endpoint) return std::unexpected(std::string("no updater endpoint configured"));
    // The artifact URL comes from the release document, so it is held to the endpoint's origin
    // before a request is made; the redirect policy covers the hops after that.
    if (!same_origin(*endpoint, update.url))
        return std::unexpected("refusing update artifact from '" + host_or_none(update.url) +
                               "' — not the updater endpoint's origin");

    std::vector<std::string> headers = update.request.headers;
    if (!http_client::has_header(headers, "Accept")) headers.push_back("Accept: application/octet-stream");
    // The client of the check that found the update: its redirect policy
    // keeps the endpoint's origin.
    const std::uint64_t floor = setup.floor_bytes_per_second;
    // The time allowed depends on the size limit and the floor speed as well as on the fixed
    // allowance. The lambda copies `floor`, so its message names the speed that was applied.
    UpdateRequest wanted{update.url, std::move(headers), setup.max_update_bytes,
                         "The update is larger than " + size_text(setup.max_update_bytes) + ", so it was not downloaded.",
                         http_client::WholeTransferBound{setup.update_allowance, setup.max_update_bytes, floor},
                         [floor](std::chrono::milliseconds limit) {
                             return "The update download was stopped after " + http_client::duration_in_words(limit) +
                                    ": the update server sent it at less than " + http_client::size_in_words(floor) +
                                    " a second. Try again later, or on a faster connection.";
                         }};
    auto fetched = fetch(update.request.endpoint, wanted);
    if (!fetched) return std::unexpected(fetched.error());
    // fetch returns an error status as an ordinary result with an empty body. Without this test
    // the user would be told of a bad signature instead of the status.
    if (fetched->head.status < 200 || fetched->head.status > 299)
        return std::unexpected("Download request failed with status: " + status_text(fetched->head));

    // The key comes from this program's settings and the version from the found update, so a
    // signature made for another release fails here. The bytes reach the shared state only after
    // this.
    auto verified = verify_update_signature(fetched->body, update.signature, setup.settings.public_key, update.version);
    if (!verified) {
        kUpdaterLog.warn("[updater_check] update {} refused: {}", update.version, verified.error());
        return std::unexpected(verified.error());
    }
    // Runs while the lock is not held, so the hook may itself use the pending state; a change it
    // makes is seen by the test below.
    if (setup.before_store) setup.before_store();

    std::lock_guard lock(pending.lock);
    // The version alone is not enough. If a check finds nothing and a later one finds 1.2.0 again,
    // the version matches but the generation has gone from 4 to 6, and the download is refused as
    // outdated.
    if (!pending.update || pending.update->version != update.version || pending.generation != generation)
        return std::unexpected(std::string(kNoLongerAvailable));
    pending.downloaded = DownloadedUpdate{std::move(update), std::move(fetched->body)};
    return {};
}

void register_update_commands(commands::CommandTable& table)
{
    using namespace commands;
    table.bind("check_for_update_native", Mode::Task, state<PendingUpdate>("pending"), app_handle,
               [](PendingUpdate& pending, AppHandle app) -> asio::awaitable<std::expected<JsonText, std::string>> {
                   // The setup is built here and copied into the job, so the worker does not read
                   // the configuration. The pending state is shared by pointer and has to outlive
                   // the job.
                   auto job = [pending = &pending, setup = configured_updater_setup(app.context.config)]() {
                       return check_for_update(*pending, setup);
                   };
                   // The check blocks on the network, so it runs as a blocking job while this
                   // coroutine waits without holding up its thread.
                   auto result = co_await runtime::run_blocking(std::move(job));
                   if (!result) co_return std::unexpected(result.error());
                   co_return check_reply(*result);
               });
    table.bind("download_update", Mode::Task, arg<std::string>("version"), state<PendingUpdate>("pending"), app_handle,
               [](std::string version, PendingUpdate& pending, AppHandle app) {
                   // This handler is not a coroutine: it returns the awaitable, and its own
                   // parameters are gone once it has. The job therefore owns the version text and
                   // the setup, and points to the shared state itself and not to the parameter.
                   auto job = [version = std::move(version), pending = &pending,
                               setup = configured_updater_setup(app.context.config)]() {
                       return download_update(*pending, setup, version);
                   };
                   return runtime::run_blocking(std::move(job));
               });
}

} // namespace corvane::updates
