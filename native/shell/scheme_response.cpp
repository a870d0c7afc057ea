#include "shell/scheme_response.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>

#include <algorithm>
#include <memory>

#include "shell/ipc_protocol.h"

namespace corvane::shell {
namespace {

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

// Hands the reply's parts to the calling page, then finishes the request.
// Two parts are on their way at a time: while the page parses one, the next
// is already crossing to the web process, so neither side waits on the
// other's round trip; more would pile up in the page and leave it no turn to
// draw between them. The turns that send run below the priority of
// redrawing, so the window's frames go first here as well.
struct PartDelivery {
    static constexpr std::size_t kInFlight = 2;

    WebKitURISchemeRequest* request; // a reference of its own
    SchemeResponse response;
    std::size_t next = 0;
    std::size_t in_flight = 0;
    bool sending = false; // a turn to send is queued or running
    bool finished = false;

    // A window that has left our pages gets nothing more; the request is
    // finished all the same, so nothing waits for it.
    bool page_is_ours() const
    {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
    }

    void send_next()
    {
        auto& parts = response.reply_parts;
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        auto* part = new std::string(std::move(parts[next]));
        bool last = ++next == parts.size();
        // The part's own bytes (with the string's closing NUL) become the
        // value, without a copy; the writer made them UTF-8.
        GVariant* text = g_variant_new_from_data(G_VARIANT_TYPE_STRING, part->c_str(), part->size() + 1, TRUE,
                                                 [](gpointer part) { delete static_cast<std::string*>(part); }, part);
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "call", g_variant_new_double(static_cast<double>(response.reply_call)));
        g_variant_builder_add(&arguments, "{sv}", "part", text);
        // WebKit takes numbers and strings here, no booleans.
        g_variant_builder_add(&arguments, "{sv}", "last", g_variant_new_double(last ? 1 : 0));
        g_variant_builder_add(&arguments, "{sv}", "arrays", g_variant_new_double(response.reply_parts_are_arrays ? 1 : 0));
        std::string_view receiver = long_reply_receiver();
        if (last) {
            webkit_web_view_call_async_javascript_function(view, receiver.data(), static_cast<gssize>(receiver.size()),
                                                           g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                           nullptr, nullptr);
            return;
        }
        in_flight += 1;
        webkit_web_view_call_async_javascript_function(
            view, receiver.data(), static_cast<gssize>(receiver.size()), g_variant_builder_end(&arguments), nullptr,
            nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                // Taken, or failed because the page went away: either way the
                // way is clear for one more.
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                if (value) g_object_unref(value);
                auto* delivery = static_cast<PartDelivery*>(data);
                delivery->in_flight -= 1;
                delivery->schedule();
            },
            this);
    }

    void schedule()
    {
        if (sending) return;
        sending = true;
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, step, this, nullptr);
    }

    // Sends what may go now; finishes the request once the last part is
    // sent (the page waits for that part, not for the response); is deleted
    // once no answer is outstanding.
    static gboolean step(gpointer data)
    {
        auto* delivery = static_cast<PartDelivery*>(data);
        delivery->sending = false;
        auto& parts = delivery->response.reply_parts;
        if (!delivery->finished) {
            bool ours = delivery->page_is_ours();
            while (ours && delivery->next < parts.size() && delivery->in_flight < kInFlight) delivery->send_next();
            if (!ours || delivery->next == parts.size()) {
                delivery->finished = true;
                parts.clear();
                finish_with_body(delivery->request, std::move(delivery->response));
            }
        }
        if (delivery->finished && delivery->in_flight == 0) {
            g_object_unref(delivery->request);
            delete delivery;
        }
        return G_SOURCE_REMOVE;
    }
};

} // namespace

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
    auto* delivery = new PartDelivery{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(response)};
    // The first parts go at once; each later one when the page has taken one before it.
    PartDelivery::step(delivery);
}

PendingRequest::PendingRequest(WebKitURISchemeRequest* request)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))
{
}

PendingRequest::~PendingRequest()
{
    if (on_main_thread()) {
        g_object_unref(request_);
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer request) {
            g_object_unref(request);
            return G_SOURCE_REMOVE;
        },
        request_, nullptr);
}

void PendingRequest::finish(SchemeResponse response)
{
    if (answered_.exchange(true)) return;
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

namespace {

// The guarded call, while it runs on this thread: where a fault in it returns to.
thread_local sigjmp_buf* t_body_fault_exit = nullptr;
struct sigaction g_previous_fault_action {};

// Only a read near address zero inside the guarded call is taken back: that
// is the engine's null dereference for blob bodies, which happens before it
// has changed anything but a few reference counts (left as a small leak).
// Every other fault goes where it went before.
void on_body_fault(int signal, siginfo_t* info, void* context)
{
    sigjmp_buf* exit = t_body_fault_exit;
    if (exit != nullptr && reinterpret_cast<std::uintptr_t>(info->si_addr) < 4096) {
        t_body_fault_exit = nullptr;
        siglongjmp(*exit, 1);
    }
    const struct sigaction& previous = g_previous_fault_action;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // Returning re-runs the faulting instruction under the default action.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

} // namespace

GInputStream* request_body_stream(WebKitURISchemeRequest* request, bool& engine_failed)
{
    engine_failed = false;
    struct sigaction guard {};
    guard.sa_sigaction = on_body_fault;
    guard.sa_flags = SA_SIGINFO;
    sigemptyset(&guard.sa_mask);
    if (sigaction(SIGSEGV, &guard, &g_previous_fault_action) != 0) {
        return webkit_uri_scheme_request_get_http_body(request);
    }
    sigjmp_buf exit;
    GInputStream* volatile stream = nullptr;
    if (sigsetjmp(exit, 1) == 0) {
        t_body_fault_exit = &exit;
        stream = webkit_uri_scheme_request_get_http_body(request);
        t_body_fault_exit = nullptr;
    } else {
        engine_failed = true;
    }
    sigaction(SIGSEGV, &g_previous_fault_action, nullptr);
    return stream;
}

std::optional<std::string> read_request_body(GInputStream* stream, std::size_t limit)
{
    std::string body;
    if (!stream) return body;
    char buffer[64 * 1024];
    for (;;) {
        // Never more than one byte past the limit: that byte is enough to
        // know the body is too large.
        const std::size_t room = limit - body.size() + 1;
        gssize got = g_input_stream_read(stream, buffer, std::min(sizeof buffer, room), nullptr, nullptr);
        if (got <= 0) break;
        body.append(buffer, static_cast<size_t>(got));
        if (body.size() > limit) return std::nullopt;
    }
    return body;
}

} // namespace corvane::shell
