#include "shell/shell.h"

#include <algorithm>
#include <span>
#include <utility>

#include "app/keep_awake.h"
#include "app/window_theme.h"
#include "base/log_targets.h"

#include "db/import_transaction.h"
#include "db/settings.h"
#include "base/private_files.h"
#include "inference/serving_requests.h"
#include "shell/gtk_event_sink.h"
#include "shell/gtk_window_appearance.h"
#include "shell/ipc_protocol.h"
#include "shell/menu_bar.h"
#include "shell/page_bridge_script.h"
#include "shell/schemes.h"
#include "shell/window.h"

namespace corvane::shell {
namespace {

WebKitWebContext* create_web_context(const app::AppContext& context)
{
    // The web view's own storage lives beside the application's data, not in
    // a folder named after the executable.
    const std::string& id = context.config.bundle_identifier;
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), "webview", nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), "webview", nullptr);
    // The page's stored data (local storage, its databases) is the owner's
    // alone from the moment it exists: both folders are made private before
    // the engine makes them with its own modes.
    for (const gchar* dir : {data_dir, cache_dir}) {
        if (auto made = platform::create_private_folders(dir); !made)
            log::warn("corvane_lib::shell", "could not create the web view's folder {}: {}", dir, made.error().message());
        for (const auto& failure : platform::make_folder_private(dir).failures)
            log::warn("corvane_lib::shell", "could not make the web view's folder private: {}", failure);
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                     "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    auto* web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    // With the engine's memory cache off, every script and style sheet the
    // page's preload scanner and module preloads fetched was dropped before
    // the page used it and asked for again: each front-end file crossed the
    // scheme twice at start. The embedded files never change while the
    // process runs, and the page's reads of commands and local files are
    // fetches, which the engine does not answer from that cache.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    return web_context;
}

// A script for the top frame of our own pages only, run when the page's root
// element exists and before anything of the page runs or paints.
WebKitUserScript* own_page_script(const std::string& source)
{
    // Frames and pages of any other origin never see it.
    const std::string own_pages = std::string(kAppOrigin) + "/*";
    const gchar* allow[] = {own_pages.c_str(), nullptr};
    return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

WebKitUserContentManager* create_user_content()
{
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitUserScript* script = own_page_script(std::string(page_bridge_script()));
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    return manager;
}

// The theme the main page will show once it has read its stored preference:
// light unless another one is stored.
app::ThemePreference stored_page_theme(app::StateRegistry& states)
{
    auto data = states.try_get<db::DbState>();
    if (!data) return app::ThemePreference::Light;
    auto stored = db::get_setting(*data, "prefs:theme", std::nullopt);
    if (!stored || !stored->is_string()) return app::ThemePreference::Light;
    return app::parse_theme_preference(stored->get_ref<const std::string&>()).value_or(app::ThemePreference::Light);
}

// The page's surface colour in each theme, as the style sheet gives it.
GdkRGBA surface_colour(bool dark)
{
    return dark ? GdkRGBA{0x1c / 255.0, 0x1b / 255.0, 0x1a / 255.0, 1.0} : GdkRGBA{1.0, 1.0, 1.0, 1.0};
}

// The window's own background, which shows for a frame or two before the web
// view first draws, in the same surface colour.
void paint_window_surface(GtkWidget* window, bool dark)
{
    static GtkCssProvider* style = [] {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider,
                                        "window.corvane-surface-light { background-color: #ffffff; }\n"
                                        "window.corvane-surface-dark { background-color: #1c1b1a; }",
                                        -1, nullptr);
        return provider;
    }();
    GtkStyleContext* context = gtk_widget_get_style_context(window);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(style), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_remove_class(context, dark ? "corvane-surface-light" : "corvane-surface-dark");
    gtk_style_context_add_class(context, dark ? "corvane-surface-dark" : "corvane-surface-light");
}

WebKitSettings* create_settings()
{
    WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Dictation records the microphone; the camera and the screen are never
    // granted (see on_permission_request).
    webkit_settings_set_enable_media_stream(settings, TRUE);
    return settings;
}

// The application's own page may use the microphone (and learn which
// capture devices there are), and nothing else that asks: no camera, no
// screen, no other permission, no other origin.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer)
{
    const char* uri = webkit_web_view_get_uri(view);
    const bool own_page = uri && is_app_origin_url(uri);
    // WebKit lists the capture devices to a page only with this permission.
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) && own_page) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && own_page) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_audio_device(media) && !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media)) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
    }
    webkit_permission_request_deny(request);
    return TRUE;
}

std::span<const std::string> frame_sources(const app::AppContext& context)
{
    for (const auto& directive : context.config.content_security_policy) {
        if (directive.name == "frame-src") return directive.sources;
    }
    return {};
}

// An application window shows the application and nothing else: a page
// (or a script in it) that sends the window to another site, a file or a
// data: document is stopped before any request leaves. Frames may still load
// what the page's own policy lets them load.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision); // the application opens no windows from its pages
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto& shell = *static_cast<Shell*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && may_load_in_window(uri, frame_sources(shell.context()))) return FALSE;
    log::warn("corvane_lib::shell", "refused a navigation of an application window to {}", uri ? uri : "(none)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The top document itself must stay on the application's origin; what the
// policy above lets frames load is stopped here when it comes to the top.
void on_top_load_started(WebKitWebView* view, WebKitLoadEvent event, gpointer /*shell*/)
{
    if (event != WEBKIT_LOAD_STARTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && is_app_origin_url(uri)) return;
    log::warn("corvane_lib::shell", "stopped an application window from leaving its page for {}", uri ? uri : "(none)");
    webkit_web_view_stop_loading(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    const auto& config = shell.context().config;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) -> WebKitWebView* {
                         return static_cast<Shell*>(shell)->web_view_for_automation();
                     }),
                     data);
}

} // namespace

std::optional<commands::Mode> production_command_mode(std::string_view name)
{
    for (const auto& spec : commands::all_command_specs()) {
        if (spec.name == name) return spec.mode;
    }
    return std::nullopt;
}

Shell::Shell(const app::AppContext& context, app::StateRegistry& states, ShellOptions options, CommandRouter route,
             CommandModes modes)
    : context_(context), states_(states), options_(options), route_(std::move(route)), modes_(std::move(modes)),
      events_(std::make_unique<GtkEventSink>(*this))
{
}

void Shell::submit(commands::CommandCall&& call, std::move_only_function<void()> not_found)
{
    auto mode = modes_ ? modes_(call.name) : std::nullopt;
    if (mode != commands::Mode::Thread) {
        // A task command only starts its task here; an unknown name is
        // refused at once.
        if (!route_(app_handle(), std::move(call))) not_found();
        return;
    }
    queue_.post([this, call = std::move(call), not_found = std::move(not_found)]() mutable {
        auto run = [&] {
            if (!route_(app_handle(), std::move(call))) not_found();
        };
        if (drives_windows(call.name)) run_on_main_thread_and_wait(run);
        else run();
    });
}

Shell::~Shell()
{
    if (web_context_) g_object_unref(web_context_);
}

void Shell::install(GtkApplication* application)
{
    application_ = application;
    web_context_ = create_web_context(context_);
    register_schemes(*this, web_context_);
    if (options_.automation) {
        // Only a start with the explicit flag can be driven from outside.
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

void Shell::start_web_process_early()
{
    // A driven start gets its first view from the driving session.
    if (options_.automation || early_view_ || !web_context_) return;
    // The first window's web process starts now, while the databases open,
    // instead of when that window is built: an empty document of the
    // application's origin, so that none of the application's pages is
    // loaded. Which window opens is still decided by the open. The document
    // is our own constant text without a script, so the top-document guard
    // joins only once it has loaded: its start would otherwise be seen after
    // the window's page was asked for, and taken for the page leaving.
    early_view_ = create_web_view(false);
    g_object_ref_sink(early_view_);
    g_signal_handlers_disconnect_by_func(early_view_, reinterpret_cast<gpointer>(on_top_load_started), this);
    g_signal_connect(early_view_, "load-changed", G_CALLBACK(on_early_load_changed), this);
    const std::string origin = std::string(kAppOrigin) + "/";
    webkit_web_view_load_html(early_view_, "<!doctype html><html></html>", origin.c_str());
}

void Shell::on_early_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto& shell = *static_cast<Shell*>(data);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_early_load_changed), data);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_top_load_started), data);
    shell.early_loaded_ = true;
    if (shell.early_pending_uri_.empty()) return;
    const std::string uri = std::exchange(shell.early_pending_uri_, std::string());
    webkit_web_view_load_uri(view, uri.c_str());
}

WebKitWebView* Shell::take_web_view(bool controlled_by_automation)
{
    if (!early_view_ || controlled_by_automation) return create_web_view(controlled_by_automation);
    // The caller's window takes the view over (the container holds its own
    // reference); the floating reference sunk above goes once it has.
    early_in_window_ = early_view_;
    return std::exchange(early_view_, nullptr);
}

void Shell::load_page(WebKitWebView* view, const std::string& uri)
{
    // The early view's empty document is still loading: the page follows it.
    if (view == early_in_window_ && !early_loaded_) {
        early_pending_uri_ = uri;
        return;
    }
    webkit_web_view_load_uri(view, uri.c_str());
}

WebKitWebView* Shell::create_web_view(bool controlled_by_automation)
{
    WebKitSettings* settings = create_settings();
    // Each view has scripts of its own: the bridge, and for the main page the
    // theme it starts in.
    WebKitUserContentManager* content = create_user_content();
    // WebKitGTK lets a page make sound only after a click or key press by
    // default; an interval cue sounds from the recording clock's timer, so
    // under that default an observation would run without a single tone.
    // The windows show only the application's own pages.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                              content, "settings", settings, "website-policies", policies,
                                              "is-controlled-by-automation", controlled_by_automation, nullptr));
    g_object_unref(policies);
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_top_load_started), this);
    // A page that closes itself asks its window to close, under the same
    // rules as the window's close button. A driving session that ends closes
    // its window outright: nobody is left to answer a question.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                         GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
                         if (!GTK_IS_WINDOW(window)) return;
                         if (webkit_web_view_is_controlled_by_automation(view)) gtk_widget_destroy(window);
                         else gtk_window_close(GTK_WINDOW(window));
                     }),
                     nullptr);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                         g_object_set_data(G_OBJECT(view), "corvane-page-gone", GINT_TO_POINTER(1));
                     }),
                     nullptr);
    return view;
}

bool Shell::page_gone(WebKitWebView* view)
{
    return view && g_object_get_data(G_OBJECT(view), "corvane-page-gone") != nullptr;
}

std::expected<void, std::string> Shell::open_window(const WindowSpec& spec)
{
    if (options_.automation && hosted_.empty() && !awaiting_automation_) {
        // The first window (the main one, or the recovery window) is the
        // session's: it opens once the connected session asks for its browsing
        // context, with a web view the session may drive. The application
        // stays up until that happens.
        awaiting_automation_ = std::make_unique<WindowSpec>(spec);
        g_application_hold(G_APPLICATION(application_));
        return {};
    }
    // A later window (the main window after a restore from the recovery
    // window) belongs to the same session, which can switch to it.
    return show_window(spec, options_.automation);
}

WebKitWebView* Shell::web_view_for_automation()
{
    if (awaiting_automation_) {
        auto spec = std::move(awaiting_automation_);
        auto shown = show_window(*spec, true);
        g_application_release(G_APPLICATION(application_));
        if (!shown) {
            log::kStartupLog.error("Corvane could not open its window: {}", shown.error());
            return nullptr;
        }
    }
    for (const auto& hosted : hosted_) {
        if (webkit_web_view_is_controlled_by_automation(hosted.view)) return hosted.view;
    }
    return nullptr;
}

void Shell::start_in_page_theme(WebKitWebView* view, const std::string& label)
{
    // Without this the window showed the pages' built-in dark theme first and
    // then switched to the light one (the default) once the page had read its
    // preference: a flash at every start. The main page starts in the theme
    // it will show; the view's own background, which shows before the page
    // paints, is that theme's surface. Other pages keep their built-in dark.
    auto preference = label == "main" ? stored_page_theme(states_) : app::ThemePreference::Dark;
    // The chrome around the page first: "system" hands the choice back to the
    // desktop, whose preference the page then reads.
    if (auto theme = states_.try_get<app::WindowThemeState>()) app::apply_theme_preference(*theme->appearance, preference);
    bool dark = preference == app::ThemePreference::Dark ||
                (preference == app::ThemePreference::System && desktop_prefers_dark());
    GdkRGBA surface = surface_colour(dark);
    webkit_web_view_set_background_color(view, &surface);
    if (GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(window))
        paint_window_surface(window, dark);
    if (label != "main") return;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_remove_all_scripts(content);
    for (const std::string& source :
         {std::string(page_bridge_script()),
          std::string("document.documentElement&&document.documentElement.setAttribute('data-theme','") +
              (dark ? "dark" : "light") + "');"}) {
        WebKitUserScript* script = own_page_script(source);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
}

void Shell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    if (event != WEBKIT_LOAD_STARTED) return;
    // The page that asked to keep the screen awake is gone; the new one asks
    // again when it records.
    if (auto awake = shell.states_.try_get<app::KeepAwakeState>()) app::release_keep_awake(*awake, shell.label_of(view));
    // A (re)load of the main page drops every AI serving request the old page
    // had begun; the generation bump makes answers still in flight stale.
    if (shell.label_of(view) != "main") return;
    // A reload (after a restore, say) starts in the theme stored by then.
    shell.start_in_page_theme(view, "main");
    // A records import the old page began and did not end is undone.
    if (auto db = shell.states_.try_get<db::DbState>()) db::abandon_import_transaction(*db);
    auto serving = shell.states_.try_get<inference::ServingRequests>();
    if (!serving) return;
    inference::clear_serving_requests(*serving);
}

std::expected<void, std::string> Shell::show_window(const WindowSpec& spec, bool controlled_by_automation)
{
    if (!web_context_) return std::unexpected(std::string("the shell is not installed"));
    const bool started_early = early_view_ && !controlled_by_automation;
    WebKitWebView* view = take_web_view(controlled_by_automation);
    GtkWidget* menu_bar = spec.label == "main" ? main_menu_bar_ : nullptr;
    GtkWidget* window = build_window(application_, view, spec, menu_bar);
    if (started_early) g_object_unref(view);
    if (menu_bar) attach_app_menu(menu_bar, GTK_WINDOW(window), view);
    // Before the main loop draws the window's first frame.
    start_in_page_theme(view, spec.label);
    hosted_.push_back(HostedView{spec.label, view, window});
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    load_page(view, std::string(kAppOrigin) + "/" + spec.page);
    return {};
}

void Shell::on_window_destroyed(GtkWidget* window, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    auto& hosted = shell.hosted_;
    auto awake = shell.states_.try_get<app::KeepAwakeState>();
    for (const auto& h : hosted) {
        if (h.window == window && awake) app::release_keep_awake(*awake, h.label);
    }
    std::erase_if(hosted, [window](const HostedView& h) { return h.window == window; });
}

void Shell::release_navigation_guard(WebKitWebView* view)
{
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_decide_policy), this);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_top_load_started), this);
}

bool Shell::owns(WebKitWebView* view) const
{
    return std::ranges::any_of(hosted_, [view](const HostedView& h) { return h.view == view; });
}

std::string Shell::label_of(WebKitWebView* view) const
{
    for (const auto& h : hosted_) {
        if (h.view == view) return h.label;
    }
    return {};
}

std::vector<WebKitWebView*> Shell::web_views() const
{
    std::vector<WebKitWebView*> views;
    for (const auto& h : hosted_) views.push_back(h.view);
    return views;
}

void Shell::paint_main_surfaces(bool dark)
{
    GdkRGBA surface = surface_colour(dark);
    for (const auto& h : hosted_) {
        if (h.label != "main") continue;
        webkit_web_view_set_background_color(h.view, &surface);
        paint_window_surface(h.window, dark);
    }
}

void Shell::present_windows()
{
    if (hosted_.empty()) {
        log::info("corvane_lib", "second launch arrived before the first instance had a window");
        return;
    }
    for (const auto& h : hosted_) {
        gtk_window_deiconify(GTK_WINDOW(h.window));
        gtk_widget_show(h.window);
        gtk_window_present(GTK_WINDOW(h.window));
    }
}

} // namespace corvane::shell
