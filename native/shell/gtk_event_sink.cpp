/*
 * Turns a native event into a script and evaluates it in the shell's web views that show the
 * application's own pages. The script is built on the calling thread; delivery then happens at
 * once on the main thread, or through an idle job from another.
 */
#include "shell/gtk_event_sink.h"

#include <memory>
#include <string>

#include "shell/ipc_protocol.h"
#include "shell/scheme_response.h"
#include "shell/shell.h"

namespace corvane::shell {

void GtkEventSink::emit(std::string_view event, const nlohmann::json& payload)
{
    std::string script = event_delivery_script(event, next_id_.fetch_add(1), payload);
    if (on_main_thread()) {
        deliver(script);
        return;
    }
    // Holds a plain pointer, so the sink must outlive the jobs still queued.
    struct Job {
        GtkEventSink* sink;
        std::string script;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            job->sink->deliver(job->script);
            return G_SOURCE_REMOVE;
        },
        new Job{this, std::move(script)}, nullptr);
}

void GtkEventSink::deliver(const std::string& script)
{
    // The closing slash ends the host part: without it, a longer host name that merely begins with
    // ours would match too.
    const std::string own_pages = std::string(kAppOrigin) + "/";
    for (WebKitWebView* view : shell_.web_views()) {
        // Events carry student data: only a page of our own origin gets them,
        // never whatever else a window might be showing.
        const char* uri = webkit_web_view_get_uri(view);
        if (!uri || !std::string_view(uri).starts_with(own_pages)) continue;
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

} // namespace corvane::shell
