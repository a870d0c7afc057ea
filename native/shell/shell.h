#pragma once
// The GTK + WebKitGTK shell: one web context with the application's three
// schemes, the page bridge script, the windows the shell created and the
// event sink that reaches them. Everything here runs on the GTK main thread
// unless a comment says otherwise.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_context.h"
#include "base/event_sink.h"
#include "base/state_registry.h"
#include "commands/command_call.h"
#include "commands/command_list.h"
#include "shell/command_queue.h"
#include "shell/shell_options.h"
#include "shell/window_spec.h"

namespace corvane::shell {

// Where the command-call scheme hands each call: the application's dispatcher,
// or in a test program a dispatcher over a table of its own. Same contract as
// commands::dispatch_command (false = no such command, call left unanswered).
using CommandRouter = std::function<bool(commands::AppHandle, commands::CommandCall&&)>;
// How the router runs a command of that name; nullopt for a name it does not know.
using CommandModes = std::function<std::optional<commands::Mode>(std::string_view)>;

// The modes of the application's own command table.
std::optional<commands::Mode> production_command_mode(std::string_view name);

class Shell {
public:
    Shell(const app::AppContext& context, app::StateRegistry& states, ShellOptions options,
          CommandRouter route, CommandModes modes = production_command_mode);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Creates the web context, its schemes and the page bridge. Called once,
    // when the GTK application starts up.
    void install(GtkApplication* application);
    // Starts the web process of the first window before that window is
    // chosen (a normal start only); the first window built then uses it.
    void start_web_process_early();

    const app::AppContext& context() const { return context_; }
    const ShellOptions& options() const { return options_; }
    GtkApplication* application() const { return application_; }
    app::StateRegistry& states() { return states_; }
    app::EventSink& events() { return *events_; }
    commands::AppHandle app_handle() { return commands::AppHandle{states_, *events_, context_}; }
    // Hands one command call from a page to the router: task commands at
    // once (they start their task and return), calling-thread commands
    // through the command queue, in call order. `not_found` runs, on
    // whichever thread, when the router knows no command of that name.
    void submit(commands::CommandCall&& call, std::move_only_function<void()> not_found);

    // Opens a window showing one of the embedded pages. In automation mode the
    // first window waits for the WebDriver session, which needs a web view
    // created for it.
    std::expected<void, std::string> open_window(const WindowSpec& spec);
    // The automation session's request for a browsing context.
    WebKitWebView* web_view_for_automation();

    // Lets one window leave the application's pages, which no window may
    // otherwise do: only for tests of what the shell does when a window
    // shows a page that is not its own.
    void release_navigation_guard(WebKitWebView* view);

    // Whether the web view belongs to a window this shell created.
    bool owns(WebKitWebView* view) const;
    std::string label_of(WebKitWebView* view) const;
    std::vector<WebKitWebView*> web_views() const;
    // Brings every window to the front (a second launch of the application).
    void present_windows();
    // The main windows' own background (behind the menu bar, and before the
    // page paints) in the surface colour of the page's theme.
    void paint_main_surfaces(bool dark);
    // The menu bar the window "main" shows above its page.
    void set_main_menu_bar(GtkWidget* menu_bar) { main_menu_bar_ = menu_bar; }
    // Whether the view's web process has ended: its page can no longer
    // answer anything, so nothing may wait for it.
    static bool page_gone(WebKitWebView* view);

private:
    struct HostedView {
        std::string label;
        WebKitWebView* view;
        GtkWidget* window;
    };

    WebKitWebView* create_web_view(bool controlled_by_automation);
    WebKitWebView* take_web_view(bool controlled_by_automation);
    void load_page(WebKitWebView* view, const std::string& uri);
    static void on_early_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    std::expected<void, std::string> show_window(const WindowSpec& spec, bool controlled_by_automation);
    // The theme a page starts in, before its first paint.
    void start_in_page_theme(WebKitWebView* view, const std::string& label);
    static void on_window_destroyed(GtkWidget* window, gpointer shell);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer shell);

    const app::AppContext& context_;
    app::StateRegistry& states_;
    ShellOptions options_;
    CommandRouter route_;
    CommandModes modes_;
    CommandQueue queue_;
    GtkApplication* application_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::unique_ptr<app::EventSink> events_;
    std::vector<HostedView> hosted_;
    // In automation mode: the window the session will receive, once asked for.
    std::unique_ptr<WindowSpec> awaiting_automation_;
    WebKitWebView* early_view_ = nullptr;
    // The early view once a window has it, whether its empty document has
    // loaded, and the page to load when it has.
    WebKitWebView* early_in_window_ = nullptr;
    bool early_loaded_ = false;
    std::string early_pending_uri_;
    GtkWidget* main_menu_bar_ = nullptr;
};

} // namespace corvane::shell
