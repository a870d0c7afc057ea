#include "shell/startup_shell.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include "app/log.h"

#include "shell/shell.h"

namespace corvane::shell {
namespace {

void show_alert(const std::string& title, const std::string& message)
{
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// Runs once, when the event loop is ready.
void setup_app(Shell& shell)
{
    auto opened = open_databases_or_recovery(shell);
    if (opened) return;
    log::error("corvane_lib::startup", "{}", opened.error());
    show_alert("Corvane can't start", opened.error());
    g_application_quit(G_APPLICATION(shell.application()));
    std::exit(1);
}

void on_startup(GApplication* application, gpointer shell)
{
    static_cast<Shell*>(shell)->install(GTK_APPLICATION(application));
}

void on_activate(GApplication*, gpointer data)
{
    // The first activation is the start; every later one is a second launch
    // forwarded to this instance, which only brings its windows forward.
    static bool set_up = false;
    auto& shell = *static_cast<Shell*>(data);
    if (set_up) {
        shell.present_windows();
        return;
    }
    set_up = true;
    setup_app(shell);
}

} // namespace

std::expected<void, std::string> open_databases_or_recovery(Shell& shell)
{
    // This is where the live and demo databases open. On success the data
    // state is registered, the companion folders are swept, the companion
    // bridge and the snapshot loop start, and then the main window opens; on
    // failure the recovery window opens instead. Until the database core is
    // part of the build, the main window opens directly.
    auto shown = shell.open_window(main_window_spec(shell.context().config));
    if (!shown) return std::unexpected(fmt::format("Corvane could not open its window: {}", shown.error()));
    return {};
}

void report_start_failure(const app::AppContext& context, const std::string& error)
{
    log::error("corvane_lib", "app failed to start: {}", error);
    std::fprintf(stderr, "[corvane] app failed to start: %s\n", error.c_str());
    std::fprintf(stderr, "[corvane] if the error mentions logging or a log directory, check write permissions on "
                         "the OS app-log dir\n");
    if (gtk_init_check(nullptr, nullptr)) {
        show_alert("Corvane couldn't start",
                   fmt::format("{}\n\nEmail {} with the error message above. Do not attach log files; they can "
                               "contain student names, notes, or observations. Support will explain what to send "
                               "if more information is needed.",
                               error, context.config.links.support_email));
    }
    std::exit(1);
}

int run_shell(const app::AppContext& context, app::StateRegistry& states, const ShellOptions& options,
              const char* program)
{
    if (!options.automation) {
        // A released build offers no inspector, not even one asked for through
        // the environment.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // A driven instance must never hand itself over to a running one.
    auto flags = options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    GtkApplication* application = gtk_application_new(context.config.bundle_identifier.c_str(), flags);
    static Shell* shell = new Shell(context, states, options); // lives until the process ends
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), shell);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), shell);
    char* argv[] = {const_cast<char*>(program), nullptr};
    int status = g_application_run(G_APPLICATION(application), 1, argv);
    g_object_unref(application);
    return status;
}

} // namespace corvane::shell
