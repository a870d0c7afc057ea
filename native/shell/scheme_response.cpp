#include "shell/scheme_response.h"

#include <cstdint>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

#include "shell/body_fault_guard.h"
#include "shell/ipc_protocol.h"

namespace corvane::shell {
namespace {

// WebKit's objects belong to the main thread, and are let go there.
void unref_on_main_thread(gpointer object)
{
    if (on_main_thread()) {
        g_object_unref(object);
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer object) {
            g_object_unref(object);
            return G_SOURCE_REMOVE;
        },
        object, nullptr);
}

void finish_with_body(WebKitURISchemeRequest* request, SchemeResponse response)
{
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer text) { delete static_cast<std::string*>(text); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    if (!response.content_type.empty()) webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The MIME type alone does not show up among the headers that scripts read.
    if (!response.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

// Hands a long reply's parts to the calling page, then finishes the request.
// The parts may all be there at once, or still be coming from the thread
// that writes a list while the first ones are sent. Two parts are on their
// way at a time: while the page parses one, the next is already crossing to
// the web process, so neither side waits on the other's round trip; more
// would pile up in the page and leave it no turn to draw between them. The
// turns that send run below the priority of redrawing, so the window's
// frames go first here as well.
class PartDelivery : public std::enable_shared_from_this<PartDelivery> {
public:
    static constexpr std::size_t kInFlight = 2;

    PartDelivery(WebKitURISchemeRequest* request, std::uint64_t call, bool arrays)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), call_(call), arrays_(arrays)
    {
    }
    ~PartDelivery()
    {
        // Only a delivery that never ended still holds its request.
        if (request_) unref_on_main_thread(request_);
    }

    // Any thread. A part before the last; ignored once the request is finished.
    void add(std::string part)
    {
        std::lock_guard lock(mutex_);
        if (ended_ || dropping_) return;
        waiting_.push_back(std::move(part));
        schedule_locked();
    }

    // Any thread, once: the last part, after which `ending` (status 202,
    // no body) finishes the request.
    void end_with_last(std::string part, SchemeResponse ending)
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        last_ = std::move(part);
        ending_ = std::move(ending);
        schedule_locked();
    }

    // Any thread, once: the call failed after parts went; the parts not yet
    // sent are dropped and `failure` finishes the request (the page then
    // drops the ones it has).
    void end_with_failure(SchemeResponse failure)
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        waiting_.clear();
        ending_ = std::move(failure);
        schedule_locked();
    }

private:
    void schedule_locked()
    {
        if (scheduled_) return;
        scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, step, new std::shared_ptr<PartDelivery>(shared_from_this()),
                        [](gpointer self) { delete static_cast<std::shared_ptr<PartDelivery>*>(self); });
    }

    // A window that has left our pages gets nothing more; the request is
    // finished all the same, so nothing waits for it.
    bool page_is_ours() const
    {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request_);
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
    }

    void send(std::string part, bool last)
    {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request_);
        auto* text_bytes = new std::string(std::move(part));
        // The part's own bytes (with the string's closing NUL) become the
        // value, without a copy; the writer made them UTF-8.
        GVariant* text = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text_bytes->c_str(), text_bytes->size() + 1,
                                                 TRUE, [](gpointer part) { delete static_cast<std::string*>(part); },
                                                 text_bytes);
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "call", g_variant_new_double(static_cast<double>(call_)));
        g_variant_builder_add(&arguments, "{sv}", "part", text);
        // WebKit takes numbers and strings here, no booleans.
        g_variant_builder_add(&arguments, "{sv}", "last", g_variant_new_double(last ? 1 : 0));
        g_variant_builder_add(&arguments, "{sv}", "arrays", g_variant_new_double(arrays_ ? 1 : 0));
        std::string_view receiver = long_reply_receiver();
        if (last) {
            webkit_web_view_call_async_javascript_function(view, receiver.data(), static_cast<gssize>(receiver.size()),
                                                           g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                           nullptr, nullptr);
            return;
        }
        in_flight_ += 1;
        webkit_web_view_call_async_javascript_function(
            view, receiver.data(), static_cast<gssize>(receiver.size()), g_variant_builder_end(&arguments), nullptr,
            nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                // Taken, or failed because the page went away: either way the
                // way is clear for one more.
                std::unique_ptr<std::shared_ptr<PartDelivery>> self(static_cast<std::shared_ptr<PartDelivery>*>(data));
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                if (value) g_object_unref(value);
                PartDelivery& delivery = **self;
                delivery.in_flight_ -= 1;
                std::lock_guard lock(delivery.mutex_);
                delivery.schedule_locked();
            },
            new std::shared_ptr<PartDelivery>(shared_from_this()));
    }

    // Main thread: sends what may go now, and finishes the request once the
    // last part is sent (the page waits for that part, not for the
    // response) or the call has failed.
    static gboolean step(gpointer data)
    {
        PartDelivery& delivery = **static_cast<std::shared_ptr<PartDelivery>*>(data);
        if (!delivery.request_) return G_SOURCE_REMOVE; // finished
        std::unique_lock lock(delivery.mutex_);
        delivery.scheduled_ = false;
        bool ours = delivery.page_is_ours();
        while (ours && delivery.in_flight_ < kInFlight && !delivery.waiting_.empty()) {
            std::string part = std::move(delivery.waiting_.front());
            delivery.waiting_.pop_front();
            lock.unlock();
            delivery.send(std::move(part), false);
            lock.lock();
        }
        if (ours && delivery.last_ && delivery.waiting_.empty() && delivery.in_flight_ < kInFlight) {
            std::string part = std::move(*delivery.last_);
            delivery.last_.reset();
            lock.unlock();
            delivery.send(std::move(part), true);
            lock.lock();
        }
        if (!ours) {
            // Nothing more goes to this page; the request waits only for the
            // call's answer, to be finished with it.
            delivery.dropping_ = true;
            delivery.waiting_.clear();
            delivery.last_.reset();
        }
        bool done = delivery.ending_ && delivery.waiting_.empty() && !delivery.last_;
        if (!done) return G_SOURCE_REMOVE;
        SchemeResponse ending = std::move(*delivery.ending_);
        delivery.ending_.reset();
        WebKitURISchemeRequest* request = std::exchange(delivery.request_, nullptr);
        lock.unlock();
        finish_with_body(request, std::move(ending));
        g_object_unref(request);
        return G_SOURCE_REMOVE;
    }

    WebKitURISchemeRequest* request_; // a reference of its own until finished
    const std::uint64_t call_;
    const bool arrays_;
    std::size_t in_flight_ = 0; // main thread

    std::mutex mutex_; // guards what follows
    std::deque<std::string> waiting_;
    std::optional<std::string> last_;
    std::optional<SchemeResponse> ending_;
    bool ended_ = false;     // the last part or the failure came
    bool dropping_ = false;  // the window left our pages: parts are not kept
    bool scheduled_ = false; // a turn to send is queued
};

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void send_long_reply_as_parts(SchemeResponse& response, std::uint64_t call, std::span<const std::size_t> element_commas)
{
    if (response.status != 200 || response.body.size() < kLongReplyMinBytes) return;
    // A text that comes with its element commas is the reply writer's, which
    // writes nothing but UTF-8; any other is checked (else it stays in the body).
    if (element_commas.empty() && !g_utf8_validate(response.body.data(), static_cast<gssize>(response.body.size()), nullptr))
        return;
    if (!element_commas.empty()) response.reply_parts = long_reply_array_parts(response.body, element_commas);
    if (response.reply_parts.empty()) response.reply_parts = long_reply_array_parts(response.body);
    response.reply_parts_are_arrays = !response.reply_parts.empty();
    if (!response.reply_parts_are_arrays) response.reply_parts = long_reply_parts(response.body);
    response.reply_call = call;
    std::string().swap(response.body);
    response.status = 202;
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response)
{
    if (response.reply_parts.empty()) {
        finish_with_body(request, std::move(response));
        return;
    }
    auto parts = std::move(response.reply_parts);
    auto delivery = std::make_shared<PartDelivery>(request, response.reply_call, response.reply_parts_are_arrays);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) delivery->add(std::move(parts[i]));
    delivery->end_with_last(std::move(parts.back()), std::move(response));
}

PendingRequest::PendingRequest(WebKitURISchemeRequest* request)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))
{
}

PendingRequest::~PendingRequest() { unref_on_main_thread(request_); }

std::shared_ptr<commands::ReplyParts> PendingRequest::parts_for_call(std::uint64_t call)
{
    call_ = call;
    // The parts go straight to the page's call; the request is finished by
    // the call's answer (finish), after them. The call holds this request
    // until it answers, which is after its last part.
    parts_ = std::make_shared<commands::ReplyParts>(
        [request = weak_from_this()](std::string part) {
            if (auto pending = request.lock()) pending->delivery_for_parts()->add(std::move(part));
        },
        kLongReplyPartBytes);
    return parts_;
}

std::shared_ptr<PartDelivery> PendingRequest::delivery_for_parts()
{
    // Made with the first part: most calls send none.
    std::lock_guard lock(streamed_mutex_);
    if (!streamed_) streamed_ = std::make_shared<PartDelivery>(request_, call_, true);
    return streamed_;
}

bool PendingRequest::finish_after_parts(SchemeResponse& response)
{
    if (!parts_ || !parts_->sent_any()) return false;
    auto delivery = delivery_for_parts();
    // A list that sent parts answers with the elements after them; whatever
    // else comes is a failure, which the page gets in place of the parts.
    if (response.status == 200 && response.body.starts_with('[')) {
        std::string rest = std::move(response.body);
        response.body.clear();
        response.status = 202;
        delivery->end_with_last(std::move(rest), std::move(response));
    } else {
        if (response.status == 200) {
            response.status = 500;
            response.body = "\"internal error: a list sent in parts ended in something else than its last elements\"";
        }
        delivery->end_with_failure(std::move(response));
    }
    return true;
}

void PendingRequest::finish(SchemeResponse response)
{
    if (answered_.exchange(true)) return;
    if (finish_after_parts(response)) return;
    if (on_main_thread()) {
        finish_scheme_request(request_, std::move(response));
        return;
    }
    // Replies of task commands arrive on worker threads; WebKit is finished
    // from the main loop only. The job holds the request until then.
    struct Job {
        WebKitURISchemeRequest* request;
        SchemeResponse response;
    };
    auto* job = new Job{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_)), std::move(response)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            finish_scheme_request(job->request, std::move(job->response));
            g_object_unref(job->request);
            return G_SOURCE_REMOVE;
        },
        job, nullptr);
}

GInputStream* request_body_stream(WebKitURISchemeRequest* request, bool& engine_failed)
{
    // The one guard of the process, installed with the first request.
    install_body_fault_guard(reinterpret_cast<const void*>(&webkit_uri_scheme_request_get_http_body));
    struct Call {
        WebKitURISchemeRequest* request;
        GInputStream* stream = nullptr;
    } call{request};
    engine_failed = !run_guarded_call(
        [](void* data) {
            auto* c = static_cast<Call*>(data);
            c->stream = webkit_uri_scheme_request_get_http_body(c->request);
        },
        &call);
    return engine_failed ? nullptr : call.stream;
}

namespace {

template <class Body>
std::optional<Body> read_body_into(GInputStream* stream, std::size_t limit, std::optional<std::uint64_t> declared)
{
    Body body;
    if (!stream) return body;
    if (declared) body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared, limit)) + 1);
    char buffer[64 * 1024];
    for (;;) {
        // Never more than one byte past the limit: that byte is enough to
        // know the body is too large.
        const std::size_t room = limit - body.size() + 1;
        gssize got = g_input_stream_read(stream, buffer, std::min(sizeof buffer, room), nullptr, nullptr);
        if (got <= 0) break;
        body.insert(body.end(), buffer, buffer + got);
        if (body.size() > limit) return std::nullopt;
    }
    return body;
}

} // namespace

std::optional<std::string> read_request_body(GInputStream* stream, std::size_t limit, std::optional<std::uint64_t> declared)
{
    return read_body_into<std::string>(stream, limit, declared);
}

std::optional<std::vector<std::uint8_t>> read_request_bytes(GInputStream* stream, std::size_t limit,
                                                            std::optional<std::uint64_t> declared)
{
    return read_body_into<std::vector<std::uint8_t>>(stream, limit, declared);
}

} // namespace corvane::shell
