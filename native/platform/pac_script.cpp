// Proxy auto-configuration scripts, fetched with libcurl and evaluated in
// JavaScriptCore with an execution time limit (in the script runner, see
// pac_runner.cpp).
#include "platform/pac_script.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include <JavaScriptCore/JavaScript.h>
#include <curl/curl.h>

// JavaScriptCore exports the watchdog that stops a script after a time limit,
// but declares it only in a header it does not install; WebKit itself uses it
// this way, and its form has not changed since it was added.
extern "C" {
// Called when the time limit is reached; returning true ends the script.
typedef bool (*JSShouldTerminateCallback)(JSContextRef context, void* data);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* data);
}

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds the list built by parse_pac_answer; entries after the 64th are left unread.
constexpr std::size_t kMostAnswerEntries = 64;

// The functions every PAC script may call, in their usual meaning; the two
// that need the system (dnsResolve, myIpAddress) are provided natively.
constexpr const char* kPacUtilities = R"JS(
function isPlainHostName(host) { return host.indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}
function localHostOrDomainIs(host, hostdom) { return host == hostdom || hostdom.lastIndexOf(host + '.', 0) == 0; }
function isResolvable(host) { return dnsResolve(host) !== null; }
function dnsDomainLevels(host) { return host.split('.').length - 1; }
function __pacAddress(text) {
  var parts = String(text).split('.');
  if (parts.length != 4) return NaN;
  return ((parts[0] & 0xff) << 24) | ((parts[1] & 0xff) << 16) | ((parts[2] & 0xff) << 8) | (parts[3] & 0xff);
}
function isInNet(host, pattern, mask) {
  if (!/^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host)) {
    host = dnsResolve(host);
    if (host === null) return false;
  }
  var m = __pacAddress(mask);
  return (__pacAddress(host) & m) == (__pacAddress(pattern) & m);
}
function shExpMatch(text, pattern) {
  var expression = String(pattern).replace(/[.+^$(){}|\[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + expression + '$').test(text);
}
var __pacDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __pacMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __pacClock(args) {
  var gmt = args.length > 0 && args[args.length - 1] === 'GMT';
  if (gmt) args.pop();
  var now = new Date();
  return {
    day: gmt ? now.getUTCDay() : now.getDay(), date: gmt ? now.getUTCDate() : now.getDate(),
    month: gmt ? now.getUTCMonth() : now.getMonth(), year: gmt ? now.getUTCFullYear() : now.getFullYear(),
    seconds: (gmt ? now.getUTCHours() : now.getHours()) * 3600 + (gmt ? now.getUTCMinutes() : now.getMinutes()) * 60 +
      (gmt ? now.getUTCSeconds() : now.getSeconds())
  };
}
function __pacWithin(value, from, to) { return from <= to ? value >= from && value <= to : value >= from || value <= to; }
function weekdayRange() {
  var args = Array.prototype.slice.call(arguments), now = __pacClock(args);
  var from = __pacDays.indexOf(args[0]), to = args.length > 1 ? __pacDays.indexOf(args[1]) : from;
  return from >= 0 && to >= 0 && __pacWithin(now.day, from, to);
}
function timeRange() {
  var args = Array.prototype.slice.call(arguments), now = __pacClock(args);
  var hour = Math.floor(now.seconds / 3600);
  if (args.length == 1) return hour == args[0];
  if (args.length == 2) return __pacWithin(hour, args[0], args[1] - 1);
  if (args.length == 4) return __pacWithin(now.seconds, args[0] * 3600 + args[1] * 60, args[2] * 3600 + args[3] * 60 - 1);
  if (args.length == 6)
    return __pacWithin(now.seconds, args[0] * 3600 + args[1] * 60 + args[2], args[3] * 3600 + args[4] * 60 + args[5]);
  return false;
}
function dateRange() {
  var args = Array.prototype.slice.call(arguments), now = __pacClock(args);
  function kind(v) { return typeof v === 'string' ? 'month' : (v > 31 ? 'year' : 'date'); }
  function value(v) { return typeof v === 'string' ? __pacMonths.indexOf(v) : v; }
  var weight = { year: 10000, month: 100, date: 1 };
  if (args.length == 1) return now[kind(args[0])] == value(args[0]);
  if (args.length == 0 || args.length % 2) return false;
  var half = args.length / 2, from = 0, to = 0, current = 0;
  for (var i = 0; i < half; i++) {
    var k = kind(args[i]);
    from += value(args[i]) * weight[k];
    to += value(args[half + i]) * weight[kind(args[half + i])];
    current += now[k] * weight[k];
  }
  return __pacWithin(current, from, to);
}
)JS";

// The caller's deadline, for the native functions that a script calls.
thread_local Clock::time_point t_deadline;

// Owns one reference to a JavaScriptCore string. Constructing from a std::string creates the
// string; constructing from a JSStringRef takes over the caller's reference, which the caller must
// not release again. Copying is deleted because two owners would release the same reference twice.
struct JsText {
    explicit JsText(const std::string& text) : ref(JSStringCreateWithUTF8CString(text.c_str())) {}
    explicit JsText(JSStringRef adopted) : ref(adopted) {}
    ~JsText()
    {
        if (ref != nullptr) JSStringRelease(ref);
    }
    JsText(const JsText&) = delete;
    JsText& operator=(const JsText&) = delete;
    // Needs a non-null ref. The buffer is sized for the worst case including the closing NUL, and
    // the engine's count includes that NUL too: for "DIRECT" it writes 7 bytes, and the result is
    // cut to 6.
    std::string utf8() const
    {
        std::string out(JSStringGetMaximumUTF8CStringSize(ref), '\0');
        std::size_t written = JSStringGetUTF8CString(ref, out.data(), out.size());
        out.resize(written > 0 ? written - 1 : 0);
        return out;
    }
    JSStringRef ref;
};

// Callers come here when the engine returned null. The exception may be null as well, and
// converting a thrown object to text can itself fail, so both cases have a fixed text.
std::string describe_exception(JSContextRef context, JSValueRef exception)
{
    if (exception == nullptr) return "the script returned nothing";
    JSStringRef text = JSValueToStringCopy(context, exception, nullptr);
    if (text == nullptr) return "the script failed";
    JsText owned(text);
    // For the log: a script may throw a text of any length.
    if (JSStringGetLength(owned.ref) > kMostPacAnswerChars) return "the script threw a text too long to show";
    return owned.utf8();
}

// An IPv4 address of the host, looked up within the deadline.
std::optional<std::string> resolve_ipv4(const std::string& host)
{
    in_addr numeric{};
    // A dotted address is its own answer and needs no lookup, so it is returned even when the
    // deadline has passed.
    if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) return host;
    // The request lives on the heap: a lookup that glibc cannot cancel any
    // more still writes into it after we have given up on it.
    struct Lookup {
        std::string name;
        addrinfo hints{};
        gaicb request{};
    };
    // The name and hints must live as long as the request that points into them, so the three are
    // allocated and deleted together.
    auto* lookup = new Lookup{host, {}, {}};
    lookup->hints.ai_family = AF_INET;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[1] = {&lookup->request};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete lookup;
        return std::nullopt;
    }
    // gai_suspend may return before the lookup is finished, for instance on a signal, so the state
    // and the time left are checked again on each round.
    while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        auto left = t_deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        // timespec wants whole seconds and the remainder apart: 2.5 s left is 2500000000 ns, which
        // becomes 2 s and 500000000 ns.
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
        ::gai_suspend(list, 1, &wait);
    }
    int status = ::gai_error(&lookup->request);
    if (status == EAI_INPROGRESS) {
        if (::gai_cancel(&lookup->request) == EAI_NOTCANCELED) return std::nullopt; // left to glibc
        // Read again because the lookup may have finished just before the cancel: then its real
        // status is used, and otherwise it is the status of a cancelled request, which gives no
        // address.
        status = ::gai_error(&lookup->request);
    }
    std::optional<std::string> found;
    // The first result is taken. The AF_INET hint is what makes the cast to sockaddr_in valid.
    if (status == 0 && lookup->request.ar_result != nullptr) {
        char text[INET_ADDRSTRLEN] = {};
        auto* address = reinterpret_cast<sockaddr_in*>(lookup->request.ar_result->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found = text;
    }
    // Reached only when glibc is done with the request, so the results and the request itself can
    // be freed.
    if (lookup->request.ar_result != nullptr) ::freeaddrinfo(lookup->request.ar_result);
    delete lookup;
    return found;
}

std::string first_ipv4_address()
{
    std::string found = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read.
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
        if ((item->ifa_flags & IFF_UP) == 0 || (item->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* address = reinterpret_cast<sockaddr_in*>(item->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            found = text;
            break;
        }
    }
    ::freeifaddrs(list);
    return found;
}

// dnsResolve for scripts. A missing argument, one that cannot be turned into text and a failed
// lookup all give null, the value that isResolvable and isInNet compare against. The lookup is
// bounded by t_deadline, because the engine's time limit cannot interrupt native code while it
// waits.
JSValueRef js_dns_resolve(JSContextRef context, JSObjectRef, JSObjectRef, std::size_t count, const JSValueRef arguments[],
                          JSValueRef*)
{
    if (count < 1) return JSValueMakeNull(context);
    JSStringRef host = JSValueToStringCopy(context, arguments[0], nullptr);
    if (host == nullptr) return JSValueMakeNull(context);
    // JsText takes over the reference from JSValueToStringCopy and releases it at the end of this
    // statement.
    auto address = resolve_ipv4(JsText(host).utf8());
    if (!address) return JSValueMakeNull(context);
    JsText text(*address);
    return JSValueMakeString(context, text.ref);
}

JSValueRef js_my_ip_address(JSContextRef context, JSObjectRef, JSObjectRef, std::size_t, const JSValueRef[], JSValueRef*)
{
    JsText text(first_ipv4_address());
    return JSValueMakeString(context, text.ref);
}

// Grants no extension: the first time the limit is reached, the script ends.
bool stop_the_script(JSContextRef, void*) { return true; }

// Seconds left until the deadline, never zero: the watchdog treats a limit
// of zero as no limit at all.
double seconds_left(Clock::time_point deadline)
{
    // A deadline that passed half a second ago gives -0.5, which becomes 0.001: the script is then
    // stopped after about a millisecond.
    return std::max(0.001, std::chrono::duration<double>(deadline - Clock::now()).count());
}

// Finds the first non-space from the front and the end of the last one from the back. For " ab "
// these are positions 1 and 3, giving "ab". In a text of spaces alone the two cross over, so the
// comparison fails and the result is empty.
std::string trimmed(std::string_view text)
{
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    auto first = std::find_if(text.begin(), text.end(), not_space);
    auto last = std::find_if(text.rbegin(), text.rend(), not_space).base();
    return first < last ? std::string(first, last) : std::string();
}

std::string upper(std::string text)
{
    // The cast to unsigned char matters: toupper is undefined for negative values, which bytes
    // above 127 have where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The write callback of fetch_pac_script, called for each block received. A block that would
// overrun the limit is not appended at all, so the body never exceeds kMostPacScriptBytes.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* body = static_cast<std::string*>(target);
    const std::size_t bytes = size * count;
    if (body->size() + bytes > kMostPacScriptBytes) return 0; // ends the transfer
    body->append(data, bytes);
    return bytes;
}

// The host as a script sees it: an IPv6 address without its brackets.
std::optional<std::string> host_of(const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // CURLU_NON_SUPPORT_SCHEME accepts schemes that this libcurl cannot transfer itself, since a
    // destination is only taken apart here and not fetched.
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    std::string text = host;
    curl_free(host);
    // "[::1]" has 5 characters, so 3 are taken from position 1, giving "::1".
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    return text;
}

} // namespace

// A text without a scheme does not parse, because no flag asks libcurl to guess one, and so counts
// as not fetchable. Unsupported schemes do parse and are turned down by the comparison at the end.
bool pac_url_is_fetchable(const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
    const std::string lower = scheme;
    curl_free(scheme);
    return lower == "http" || lower == "https";
}

std::expected<std::string, std::string> fetch_pac_script(const std::string& url, Clock::time_point deadline)
{
    if (!pac_url_is_fetchable(url)) return std::unexpected(std::string("only http and https scripts are fetched"));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Besides saving a pointless request, this keeps zero away from CURLOPT_TIMEOUT_MS, where it
    // would mean no timeout. Less than a whole millisecond left rounds down to zero and ends here
    // too.
    if (left <= 0) return std::unexpected(std::string("no time left"));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return std::unexpected(std::string("the HTTP client could not start"));
    std::string body;
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Redirects may not lead anywhere but http and https either.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    // The script says which proxy to use, so it is fetched without one.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process and
    // its other threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Turns an HTTP status of 400 or above into a failure; without it the server's error page
    // would be returned as the script.
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    // Covers the whole transfer, redirects included, so following them does not extend the
    // deadline.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    CURLcode result = curl_easy_perform(e);
    // collect_body refuses a block by returning 0, which libcurl reports as a write error; that is
    // put in terms of the size limit here instead of libcurl's general message.
    if (result == CURLE_WRITE_ERROR && body.size() <= kMostPacScriptBytes)
        return std::unexpected("the script is larger than " + std::to_string(kMostPacScriptBytes) + " bytes");
    if (result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(result)));
    return body;
}

// Evaluates the script in a fresh engine, then calls its FindProxyForURL with the destination and
// its host. The native functions come first, then the utilities, then the script, so a script can
// call the functions of both and also redefine them. Loading and calling share the one deadline.
std::expected<std::string, std::string> evaluate_pac_script(const std::string& script, const std::string& destination,
                                                            Clock::time_point deadline)
{
    if (Clock::now() >= deadline) return std::unexpected(std::string("no time left"));
    auto host = host_of(destination);
    if (!host) return std::unexpected(std::string("the destination is not a URL"));
    // Must be set before any script code runs, on this same thread: resolve_ipv4 reads it when a
    // script calls dnsResolve.
    t_deadline = deadline;
    // The group is declared before the context, so the context is released first.
    std::unique_ptr<const OpaqueJSContextGroup, decltype(&JSContextGroupRelease)> group(JSContextGroupCreate(),
                                                                                       JSContextGroupRelease);
    std::unique_ptr<OpaqueJSContext, decltype(&JSGlobalContextRelease)> owned(
        JSGlobalContextCreateInGroup(group.get(), nullptr), JSGlobalContextRelease);
    JSGlobalContextRef context = owned.get();
    JSObjectRef global = JSContextGetGlobalObject(context);
    for (auto [name, body] : {std::pair{"dnsResolve", &js_dns_resolve}, std::pair{"myIpAddress", &js_my_ip_address}}) {
        JsText js_name(name);
        JSObjectSetProperty(context, global, js_name.ref, JSObjectMakeFunctionWithCallback(context, js_name.ref, body),
                            kJSPropertyAttributeNone, nullptr);
    }

    JSValueRef exception = nullptr;
    JsText utilities(kPacUtilities);
    // A null result, not the exception variable, is what marks a failure. The utilities are run
    // before a time limit is set, as their text is fixed.
    if (JSEvaluateScript(context, utilities.ref, nullptr, nullptr, 1, &exception) == nullptr)
        return std::unexpected("the PAC utilities failed: " + describe_exception(context, exception));

    // From here on code from outside runs, starting with the script's top level, which could loop
    // forever before FindProxyForURL is even looked up.
    JSContextGroupSetExecutionTimeLimit(group.get(), seconds_left(deadline), stop_the_script, nullptr);
    JsText source(script);
    if (JSEvaluateScript(context, source.ref, nullptr, nullptr, 1, &exception) == nullptr)
        return std::unexpected("the script failed: " + describe_exception(context, exception));

    JsText function_name("FindProxyForURL");
    // The script may have left this name undefined or given it a value that cannot be called, so
    // it is checked for being an object and then a function before the call.
    JSValueRef found = JSObjectGetProperty(context, global, function_name.ref, nullptr);
    JSObjectRef function = found != nullptr && JSValueIsObject(context, found) ? JSValueToObject(context, found, nullptr) : nullptr;
    if (function == nullptr || !JSObjectIsFunction(context, function))
        return std::unexpected(std::string("the script defines no FindProxyForURL"));
    JsText url_text(destination);
    JsText host_text(*host);
    JSValueRef arguments[2] = {JSValueMakeString(context, url_text.ref), JSValueMakeString(context, host_text.ref)};
    // Set anew with the time that is left: if 10 s remained at first and loading took 4 s, the
    // call gets 6 s and not another 10.
    JSContextGroupSetExecutionTimeLimit(group.get(), seconds_left(deadline), stop_the_script, nullptr);
    JSValueRef answer = JSObjectCallAsFunction(context, function, nullptr, 2, arguments, &exception);
    if (answer == nullptr) return std::unexpected("FindProxyForURL failed: " + describe_exception(context, exception));
    // Checked before the conversion, which would otherwise turn null or undefined into the words
    // "null" and "undefined" and pass them on as an answer.
    if (!JSValueIsString(context, answer)) return std::unexpected(std::string("FindProxyForURL returned no text"));
    JSStringRef text = JSValueToStringCopy(context, answer, nullptr);
    if (text == nullptr) return std::unexpected(std::string("FindProxyForURL returned no text"));
    JsText owned_text(text);
    // Measured before anything is copied out of the engine: an answer is a
    // few entries, not megabytes.
    if (JSStringGetLength(owned_text.ref) > kMostPacAnswerChars)
        return std::unexpected("FindProxyForURL answered with more than " + std::to_string(kMostPacAnswerChars) + " characters");
    return owned_text.utf8();
}

std::vector<ProxyEntry> parse_pac_answer(const std::string& answer)
{
    std::vector<ProxyEntry> entries;
    std::size_t start = 0;
    // start may equal the size, after a trailing semicolon or for an empty answer; substr accepts
    // that and gives an empty item. One step further the loop ends.
    while (start <= answer.size() && entries.size() < kMostAnswerEntries) {
        std::size_t end = answer.find(';', start);
        if (end == std::string::npos) end = answer.size();
        std::string item = trimmed(std::string_view(answer).substr(start, end - start));
        start = end + 1;
        // Empty items add no entry, so ";;DIRECT" gives a single one and the others do not count
        // towards the limit.
        if (item.empty()) continue;
        std::size_t space = item.find_first_of(" \t");
        std::string word = upper(item.substr(0, space));
        // An entry of one word has no space, so its address part is empty. That is right for
        // DIRECT, while a bare PROXY becomes Unsupported.
        std::string where = space == std::string::npos ? std::string() : trimmed(std::string_view(item).substr(space));
        if (word == "DIRECT" && where.empty()) entries.push_back({ProxyEntryKind::Direct, {}});
        else if ((word == "PROXY" || word == "HTTP") && !where.empty() && where.find_first_of("/@ \t") == std::string::npos)
            entries.push_back({ProxyEntryKind::Proxy, "http://" + where});
        else entries.push_back({ProxyEntryKind::Unsupported, {}});
    }
    return entries;
}

} // namespace corvane::platform
