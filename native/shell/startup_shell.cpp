#include "shell/startup_shell.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <source_location>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include "app/all_commands.h"
#include "app/data_setup.h"
#include "app/exit_protocol.h"
#include "app/keep_awake.h"
#include "app/window_theme.h"
#include "base/log_targets.h"
#include "base/panic_hook.h"
#include "app/recovery_restore.h"
#include "app/recovery_state.h"
#include "db/startup_failure.h"
#include "app/run_events.h"
#include "ble_bridge/bundle_inbox.h"
#include "ble_bridge/bundle_intake.h"
#include "ble_bridge/checkout_commands.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/live_session.h"
#include "ble_bridge/pairing_flow.h"
#include "ble_bridge/supervisor.h"
#include "ble_bridge/voice_clips.h"
#include "commands/dispatcher.h"
#include "db/snapshot_scheduler.h"
#include "exports/chosen_folders.h"
#include "inference/model_commands.h"
#include "platform/app_data_dir.h"
#include "platform/keychain.h"

#include "shell/gtk_exit_requests.h"
#include "exports/export_save.h"
#include "exports/raw_data.h"
#include "shell/gio_desktop_opener.h"
#include "shell/gtk_power_assertions.h"
#include "shell/gtk_window_appearance.h"
#include "shell/startup_notice.h"
#include "shell/menu_bar.h"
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
    const SetupFailure& failure = opened.error();
    if (failure.window == SetupFailure::Window::Recovery) {
        auto here = std::source_location::current();
        app::report_fault(fmt::format("Failed to setup app: {}", failure.text),
                          fmt::format("{}:{}", here.file_name(), here.line()));
        std::exit(1);
    }
    log::kStartupLog.error("{}", failure.text);
    show_alert("Corvane can't start", failure.text);
    g_application_quit(G_APPLICATION(shell.application()));
    std::exit(1);
}

// The data is open and DbState registered: the rest of a normal start.
void start_snapshot_loop(Shell& shell)
{
    // The state registry and the context live as long as the process.
    app::StateRegistry* states = &shell.states();
    const std::string bundle_identifier = shell.context().config.bundle_identifier;
    db::SnapshotTickInputs inputs;
    inputs.data_folder = [bundle_identifier] { return platform::app_data_dir(bundle_identifier); };
    inputs.db_state = [states] { return states->try_get<db::DbState>(); };
    db::spawn_snapshot_loop(std::move(inputs));
}

std::expected<void, std::string> start_after_open(Shell& shell)
{
    // The companion inbox is swept of interrupted landings and stale staging
    // folders before the bridge exists, so no landing runs meanwhile. Then
    // the companion bridge supervisor, idle until the first Ensure, and the
    // daily automatic backup (first check 60 s after the open, then 1800 s
    // after each check ends).
    if (auto bridge = shell.states().try_get<ble_bridge::BleBridgeState>()) {
        ble_bridge::install_voice_seams(*bridge);
        ble_bridge::install_pairing_seams(*bridge);
        ble_bridge::install_session_seams(*bridge);
        ble_bridge::install_checkout_seams(*bridge);
        ble_bridge::install_live_session_seams(*bridge);
        ble_bridge::install_bundle_puller_seams(*bridge);
    }
    ble_bridge::start_bundle_inbox();
    ble_bridge::start_companion_bridge(shell.states(), shell.events());
    start_snapshot_loop(shell);
    // Adapter folders an older registry named go, off the window's path.
    inference::schedule_adapter_store_sweep(shell.states(), shell.events());
    WindowSpec spec = main_window_spec(shell.context().config);
    // Closing the main window is a quit: the page is asked first, under the
    // same answer timer as every exit request. A page whose web process has
    // ended can answer nothing, so its window closes at once.
    spec.keep_open = [&shell] {
        WebKitWebView* view = nullptr;
        for (WebKitWebView* candidate : shell.web_views())
            if (shell.label_of(candidate) == "main") view = candidate;
        if (Shell::page_gone(view)) return app::exit_protocol().in_progress.load();
        app::request_window_exit(shell.app_handle());
        return true;
    };
    auto shown = shell.open_window(spec);
    if (!shown) return std::unexpected(fmt::format("Corvane could not open its window: {}", shown.error()));
    return {};
}

// Runs `work` on the main thread and waits for its result; at once when
// already there.
template <class R>
R on_main_thread(std::function<R()> work)
{
    if (g_main_context_is_owner(g_main_context_default())) return work();
    struct Job {
        std::function<R()> work;
        std::promise<R> done;
    };
    auto* job = new Job{std::move(work), {}};
    std::future<R> result = job->done.get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            job->done.set_value(job->work());
            return G_SOURCE_REMOVE;
        },
        job, +[](gpointer data) { delete static_cast<Job*>(data); });
    return result.get();
}

// What the recovery window's restore needs of the shell once the backup is
// in: the main window (after DbState is registered), and closing the
// recovery window.
void register_recovery_hooks(Shell& shell)
{
    if (shell.states().try_get<app::RecoveryRestoreHooks>()) return;
    auto hooks = std::make_shared<app::RecoveryRestoreHooks>();
    hooks->keychain = [] { return platform::through_keychain_lane(app::database_key_keychain()); };
    hooks->start_after_open = [&shell](std::unique_ptr<db::DbState> db) {
        std::shared_ptr<db::DbState> opened(std::move(db));
        return on_main_thread<std::expected<void, std::string>>([&shell, opened]() -> std::expected<void, std::string> {
            // The first DbState registered stays.
            if (!shell.states().try_get<db::DbState>()) shell.states().manage(opened);
            return start_after_open(shell);
        });
    };
    hooks->close_recovery_window = [&shell] {
        on_main_thread<bool>([&shell] {
            for (WebKitWebView* view : shell.web_views()) {
                if (shell.label_of(view) != app::kRecoveryWindow) continue;
                GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
                if (GTK_IS_WINDOW(window)) gtk_window_close(GTK_WINDOW(window));
            }
            return true;
        });
    };
    shell.states().manage(std::move(hooks));
}

void on_startup(GApplication* application, gpointer shell)
{
    auto& the_shell = *static_cast<Shell*>(shell);
    the_shell.install(GTK_APPLICATION(application));
    the_shell.set_main_menu_bar(build_app_menu(the_shell));
    the_shell.states().emplace<app::KeepAwakeState>(std::make_shared<GtkPowerAssertions>(GTK_APPLICATION(application)));
    the_shell.states().emplace<app::WindowThemeState>(
        std::make_shared<GtkWindowAppearance>([&the_shell](bool dark) { the_shell.paint_main_surfaces(dark); }));
    the_shell.states().emplace<exports::ExportSaveState>(std::make_shared<GioDesktopOpener>());
    the_shell.states().emplace<exports::OpenedFiles>();
    the_shell.states().emplace<exports::ChosenFolders>();
    the_shell.states().emplace<exports::RawDataExportParts>();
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
    shell.start_web_process_early();
    setup_app(shell);
}

} // namespace

std::expected<void, SetupFailure> open_databases_or_recovery(Shell& shell)
{
    // Takes the instance lock, checks the version marker and opens the live
    // and demo databases; registers DbState, or RecoveryState with the reason.
    StartupNotice notice;
    app::DataSetupOptions options;
    options.on_startup_work = [&notice](db::StartupWork work) { notice.show(db::startup_work_text(work)); };
    std::string_view window = app::set_up_data(shell.states(), shell.context(), options);
    if (window == app::kMainWindow) {
        if (auto started = start_after_open(shell); !started)
            return std::unexpected(SetupFailure{SetupFailure::Window::Main, std::move(started.error())});
        return {};
    }
    if (auto shown = open_recovery_window(shell); !shown)
        return std::unexpected(SetupFailure{SetupFailure::Window::Recovery, std::move(shown.error())});
    return {};
}

std::expected<void, std::string> open_recovery_window(Shell& shell)
{
    auto recovery = shell.states().try_get<app::RecoveryState>();
    if (!recovery) return std::unexpected(std::string("the recovery window needs the start-up failure"));
    register_recovery_hooks(shell);
    WindowSpec spec = recovery_window_spec(shell.context().config);
    // Closing the window in the middle of a restore would end the process
    // with the data half replaced.
    spec.keep_open = [recovery] { return recovery->restore_in_progress.load(); };
    return shell.open_window(spec);
}

void report_start_failure(const app::AppContext& context, const std::string& error)
{
    log::error("corvane_lib", "app failed to start: {}", error);
    std::fprintf(stderr, "[corvane] app failed to start: %s\n", error.c_str());
    std::fprintf(stderr, "[corvane] if the error mentions logging or a log directory, check write permissions on "
                         "the OS app-log dir\n");
    if (gtk_init_check(nullptr, nullptr)) {
        show_alert("Corvane couldn't start", app::start_failure_alert_message(error, context.config.links.support_email));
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
    // Lives until the process ends, like the shell.
    static auto exits = std::make_shared<GtkExitRequests>(application, [&states](int code) {
        return app::handle_run_event(states, code) == app::RunExit::Proceed;
    });
    states.manage<app::ExitRequests>(exits);
    static Shell* shell = new Shell(context, states, options, commands::dispatch_command);
    app::notify_faults_through(&shell->events());
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), shell);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), shell);
    // GTK lets go of the session manager as the application shuts down, and
    // an inhibitor given back after that would reach nothing; the inhibitors
    // still held are given back first.
    g_signal_connect(application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer states) {
                         auto& registry = *static_cast<app::StateRegistry*>(states);
                         if (auto awake = registry.try_get<app::KeepAwakeState>()) app::release_all_keep_awake(*awake);
                     }),
                     &states);
    char* argv[] = {const_cast<char*>(program), nullptr};
    int status = g_application_run(G_APPLICATION(application), 1, argv);
    // The loop also ends when its last window closes on its own (the
    // recovery window); the clean-up runs once whichever way it ended.
    app::exit_cleanup(states);
    if (exits->restart_requested()) {
        // Gives up the application's name on the session bus first, so that
        // the new copy becomes the running instance instead of handing its
        // launch back to this one on its way out.
        GDBusConnection* bus = g_application_get_is_registered(G_APPLICATION(application))
                                   ? g_application_get_dbus_connection(G_APPLICATION(application))
                                   : nullptr;
        if (bus) {
            GVariant* released = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", context.config.bundle_identifier.c_str()), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (released) g_variant_unref(released);
        }
        g_object_unref(application);
        spawn_detached_copy(program);
        return 0;
    }
    g_object_unref(application);
    return exits->requested_status().value_or(status);
}

} // namespace corvane::shell
