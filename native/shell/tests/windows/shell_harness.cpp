/*
 * Keeps one real shell alive for the test program and gives tests blocking calls over its
 * asynchronous pages. A wait for a page comes down to one bounded loop: a WebKit callback sets a
 * flag, and the main loop is turned until the flag is seen or 60 seconds pass. A window is opened
 * through the shell, found again by its label and waited on until its page has loaded; scripts
 * then run in it and report through heap memory that may outlive the wait. Since the loop runs
 * inside these calls, other GTK callbacks can run before they return.
 */
#include "shell/tests/windows/shell_harness.h"

#include <gtest/gtest.h>

#include "app/startup.h"
#include "commands/dispatcher.h"

namespace corvane::shell::testing {

// Checks the condition, then sleeps in the main loop until some source has run, and checks again.
// The guard timer also wakes a loop in which nothing else happens. If the condition holds at the
// start, no turn is made.
bool turn_main_loop_until(const std::function<bool()>& done)
{
    bool gave_up = false;
    guint guard = g_timeout_add_seconds(
        60,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &gave_up);
    while (!done() && !gave_up) g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has already removed itself through G_SOURCE_REMOVE, and GLib complains
    // when an id is removed twice. One still pending has to go, because it points at a local of
    // this call.
    if (!gave_up) g_source_remove(guard);
    return !gave_up;
}

ShellHarness& ShellHarness::get()
{
    static ShellHarness* harness = new ShellHarness(); // lives until the program ends, like the shell
    return *harness;
}

ShellHarness::ShellHarness()
{
    context_ = app::build_app_context();
    table_ = std::make_unique<commands::CommandTable>(test_command_specs());
    bind_test_commands(*table_);
    ShellOptions options;
    // The dispatching lambda holds a plain pointer to the table, so the table must exist first and
    // outlive the shell; the member order, table_ before shell_, keeps that.
    shell_ = std::make_unique<Shell>(*context_, states_, options,
                                     [table = table_.get()](commands::AppHandle app, commands::CommandCall&& call) {
                                         return commands::dispatch_command_in(*table, app, std::move(call));
                                     },
                                     [](std::string_view name) -> std::optional<commands::Mode> {
                                         for (const auto& spec : test_command_specs()) {
                                             if (spec.name == name) return spec.mode;
                                         }
                                         // A name outside the test specs has no mode, which tells
                                         // the shell that the command is unknown here.
                                         return std::nullopt;
                                     });
    application_ = gtk_application_new("com.corvane.shelltests", G_APPLICATION_NON_UNIQUE);
    // Registering emits "startup", so the handler must be connected before it. The shell is
    // therefore installed while this constructor is still running.
    g_signal_connect(application_, "startup", G_CALLBACK(+[](GApplication* application, gpointer shell) {
                         static_cast<Shell*>(shell)->install(GTK_APPLICATION(application));
                     }),
                     shell_.get());
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
        ADD_FAILURE() << "the GTK application did not register: " << (error ? error->message : "?");
        g_clear_error(&error);
    }
}

// Compares the label of each open view in turn; a label no window carries gives null.
WebKitWebView* ShellHarness::view(std::string_view label)
{
    for (WebKitWebView* view : shell_->web_views()) {
        if (shell_->label_of(view) == label) return view;
    }
    return nullptr;
}

bool ShellHarness::wait_for_load(WebKitWebView* view)
{
    bool finished = false;
    gulong handler = g_signal_connect(view, "load-changed",
                                      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer finished) {
                                          if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(finished) = true;
                                      }),
                                      &finished);
    bool loaded = turn_until([&] { return finished; });
    // The handler writes to a local, so it is disconnected whether the load finished or the wait
    // gave up.
    g_signal_handler_disconnect(view, handler);
    return loaded;
}

WebKitWebView* ShellHarness::open_page(const std::string& label, const std::string& page)
{
    WindowSpec spec;
    spec.label = label;
    spec.page = page;
    spec.title = label;
    // Size and minimum are equal, so the page has at least 640 x 480 even on a smaller work area.
    spec.width = spec.min_width = 640;
    spec.height = spec.min_height = 480;
    auto opened = shell_->open_window(spec);
    if (!opened) {
        ADD_FAILURE() << "window " << label << " did not open: " << opened.error();
        return nullptr;
    }
    WebKitWebView* shown = view(label);
    // The view is looked up again by label because opening reports only success or an error here.
    // A null view skips the wait.
    if (!shown || !wait_for_load(shown)) {
        ADD_FAILURE() << "the page of window " << label << " did not load";
        return nullptr;
    }
    return shown;
}

bool ShellHarness::navigate(WebKitWebView* view, const std::string& uri)
{
    // The load's events arrive through the main loop, so waiting starts in time.
    webkit_web_view_load_uri(view, uri.c_str());
    return wait_for_load(view);
}

// Wraps the body in its own async function, so a return in it ends only the body and its result
// can still be turned into JSON text. A body that returns nothing gives null.
Json ShellHarness::run_js(WebKitWebView* view, std::string_view body, const Json& args)
{
    struct Outcome {
        bool done = false;
        Json value;
    };
    // Left to the callback when the page never answers, so that a late
    // answer has somewhere to go.
    auto* pending = new Outcome;
    auto& outcome = *pending;
    // The body sees `args` as a parsed value; its result travels back as JSON.
    std::string script = "const args = JSON.parse(argsText);\nconst result = await (async () => {\n" +
                         std::string(body) + "\n})();\nreturn JSON.stringify(result === undefined ? null : result);";
    // The arguments travel as a named string parameter, not as part of the script text, so quotes
    // or line breaks in them cannot change the script.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "argsText", g_variant_new_string(args.dump().c_str()));
    webkit_web_view_call_async_javascript_function(
        view, script.c_str(), static_cast<gssize>(script.size()), g_variant_builder_end(&builder), nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& outcome = *static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                outcome.value = Json{{"scriptError", error ? error->message : "no value"}};
                g_clear_error(&error);
            } else {
                char* text = jsc_value_to_string(value);
                // Parsing with exceptions off yields a discarded value for bad text; an exception
                // must not leave a callback that GLib calls from C.
                outcome.value = Json::parse(text ? text : "null", nullptr, false);
                g_free(text);
                g_object_unref(value);
            }
            outcome.done = true;
        },
        pending);
    if (!turn_until([&] { return outcome.done; })) return Json{{"scriptError", "the page never answered"}};
    // The value is moved out before the memory that holds it is freed.
    Json value = std::move(outcome.value);
    delete pending;
    return value;
}

// Unlike run_js, this takes no result and asks for no error: a script that throws still counts as
// having run, and only a missing answer fails the test.
void ShellHarness::evaluate(WebKitWebView* view, const std::string& script)
{
    auto* done = new bool(false); // left to a late callback when the page never answers
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer done) {
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value) g_object_unref(value);
            *static_cast<bool*>(done) = true;
        },
        done);
    if (turn_until([&] { return *done; })) delete done;
    else ADD_FAILURE() << "the page never ran the script";
}

void ShellHarness::drain()
{
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void ShellHarness::close_all_windows()
{
    for (WebKitWebView* view : shell_->web_views()) {
        // For a view that sits in no window, GTK returns the topmost widget it has, which may be
        // the view itself, hence the check for a real window.
        if (GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(window))
            gtk_widget_destroy(window);
    }
    drain();
}

} // namespace corvane::shell::testing
