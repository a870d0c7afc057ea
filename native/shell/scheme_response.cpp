#include "shell/scheme_response.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>

#include <algorithm>
#include <memory>

namespace corvane::shell {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response)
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
