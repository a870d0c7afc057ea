/*
 * Builds one GTK menu bar per process and keeps its widgets in g_menu, the state shared by the
 * signal handlers, the item actions and the MenuSurface implementation. Custom items carry an id
 * that goes to the application when they are activated; standard items run a small action type
 * against the current window or web view. build_app_menu has to run before attach_app_menu, which
 * gives the accelerators to a window and records it until it is destroyed. After that, application
 * code changes the menu through the GtkMenuSurface registered in MenuHandles.
 */
#include "shell/menu_bar.h"

#include <memory>
#include <string>
#include <vector>

#include "app/app_menu.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "shell/shell.h"

namespace corvane::shell {
namespace {

// Object-data key under which an item holds its id. on_custom_activate and find_in both read it,
// so an item without it is neither reported nor matched.
constexpr const char* kIdKey = "corvane-menu-id";

// The menu bar's pieces and the window it serves.
struct MenuBar {
    // Borrowed: build_app_menu stores the address of its argument, so the Shell has to outlive the
    // menu's use.
    Shell* shell = nullptr;
    GtkWidget* bar = nullptr;
    // One group for the whole bar. Its keys work only in the window that attach_app_menu has added
    // it to.
    GtkAccelGroup* accelerators = nullptr;
    GtkWidget* new_session = nullptr;
    GtkWidget* open_last_session = nullptr;
    GtkWidget* export_session = nullptr;
    GtkWidget* recent_item = nullptr; // the item that opens Recent Students
    GtkWidget* recent_menu = nullptr;
    GtkWidget* local_ai = nullptr;
    // Window and view are null until attach_app_menu runs and again once the window is destroyed,
    // so the window and editing actions test them first.
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Set while the application changes a check mark, whose change the
    // menu reports as if the user had chosen the item.
    bool setting_check = false;
    // Off while the page records: Alt chords are then the page's.
    bool mnemonics_enabled = true;
};

// Set by build_app_menu and kept afterwards. The signal handlers are connected without user data
// and reach their state through this pointer.
MenuBar* g_menu = nullptr;

void on_custom_activate(GtkMenuItem* item, gpointer)
{
    if (g_menu == nullptr || g_menu->setting_check) return;
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
    if (id == nullptr) return;
    app::handle_menu_event(g_menu->shell->app_handle(), id);
}

void set_id(GtkWidget* item, const std::string& id)
{
    // The item owns the copy and frees it with g_free when it is destroyed or given another id, so
    // the caller's string may be a temporary.
    g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(id.c_str()), g_free);
}

// A custom item: its label shown as given, its id, its accelerator.
GtkWidget* custom_item(const char* label, const char* id, guint key = 0, GdkModifierType mods = GDK_CONTROL_MASK)
{
    // This constructor reads an underscore as a mnemonic mark, which is why the label is escaped
    // first.
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(app::escape_menu_label(label).c_str());
    set_id(item, id);
    g_signal_connect(item, "activate", G_CALLBACK(on_custom_activate), nullptr);
    // Reads g_menu->accelerators, so build_app_menu has to create the group before its first item.
    if (key != 0) gtk_widget_add_accelerator(item, "activate", g_menu->accelerators, key, mods, GTK_ACCEL_VISIBLE);
    return item;
}

// An item the shell acts on by itself, with a visible accelerator.
template <class Action>
GtkWidget* standard_item(const char* label, Action action, guint key = 0, GdkModifierType mods = GDK_CONTROL_MASK,
                         bool bind_key = true)
{
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    // The lambda must capture nothing, since the unary plus turns it into the plain function
    // pointer that G_CALLBACK takes. The action is therefore made anew from its type on each
    // activation, and whatever a passed action object held would be lost: action types have to be
    // stateless and default-constructible.
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) {
                         if (g_menu) Action{}(*g_menu);
                     }),
                     nullptr);
    (void)action;
    if (key == 0) return item;
    if (bind_key) {
        gtk_widget_add_accelerator(item, "activate", g_menu->accelerators, key, mods, GTK_ACCEL_VISIBLE);
    } else {
        // Shown only: the key itself stays with the focused web view.
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, mods);
    }
    return item;
}

void editing(const MenuBar& menu, const char* command)
{
    if (menu.view) webkit_web_view_execute_editing_command(menu.view, command);
}

// One of the web view's own editing commands, by its name.
template <const char* const* Command>
struct Editing {
    void operator()(MenuBar& m) const { editing(m, *Command); }
};
// Named pointers, because a string literal cannot be a template argument but the address of one of
// these can: Editing<&kCut> is a type of its own that sends the Cut command.
constexpr const char* kUndo = WEBKIT_EDITING_COMMAND_UNDO;
constexpr const char* kRedo = WEBKIT_EDITING_COMMAND_REDO;
constexpr const char* kCut = WEBKIT_EDITING_COMMAND_CUT;
constexpr const char* kCopy = WEBKIT_EDITING_COMMAND_COPY;
constexpr const char* kPaste = WEBKIT_EDITING_COMMAND_PASTE;
constexpr const char* kSelectAll = WEBKIT_EDITING_COMMAND_SELECT_ALL;
struct CloseWindow {
    // Goes through the window's close rules, like its close button.
    void operator()(MenuBar& m) const
    {
        if (m.window) gtk_window_close(m.window);
    }
};
struct Minimize {
    void operator()(MenuBar& m) const
    {
        if (m.window) gtk_window_iconify(m.window);
    }
};
struct Zoom {
    void operator()(MenuBar& m) const
    {
        if (!m.window) return;
        if (gtk_window_is_maximized(m.window)) gtk_window_unmaximize(m.window);
        else gtk_window_maximize(m.window);
    }
};
struct FullScreen {
    void operator()(MenuBar& m) const
    {
        if (!m.window) return;
        // The GdkWindow exists only once the widget is realized; without one, the window counts as
        // not being full screen.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m.window));
        if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(m.window);
        else gtk_window_fullscreen(m.window);
    }
};
struct About {
    void operator()(MenuBar& m) const
    {
        const auto& config = m.shell->context().config;
        // The names and values are read in pairs up to the closing nullptr. A null window is
        // accepted here and leaves the dialog without a parent.
        gtk_show_about_dialog(m.window, "program-name", config.product_name.c_str(), "version",
                              config.version.c_str(), nullptr);
    }
};

// Hangs a titled menu with the given entries on the bar. The menu takes over each entry's floating
// reference, so a widget can be listed in one menu only. With a null id, as for Corvane and
// Window, the title itself cannot be looked up, but its entries still can.
GtkWidget* submenu(GtkWidget* bar, const char* title, const char* id, std::initializer_list<GtkWidget*> entries)
{
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
    if (id) set_id(top, id);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), g_menu->accelerators);
    for (GtkWidget* entry : entries) gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return top;
}

GtkWidget* separator() { return gtk_separator_menu_item_new(); }

// Carries the application's changes to the widgets in g_menu. It has no state of its own and reads
// g_menu unchecked, so it is usable only once build_app_menu has filled that in. GTK widgets
// belong to the main thread, so calls have to arrive there.
class GtkMenuSurface final : public app::MenuSurface {
public:
    std::expected<void, std::string> set_enabled(app::MenuItem item, bool enabled) override
    {
        GtkWidget* widget = nullptr;
        switch (item) {
        case app::MenuItem::NewSession: widget = g_menu->new_session; break;
        case app::MenuItem::OpenLastSession: widget = g_menu->open_last_session; break;
        case app::MenuItem::ExportSession: widget = g_menu->export_session; break;
        case app::MenuItem::RecentStudents: widget = g_menu->recent_item; break;
        }
        if (!widget) return std::unexpected(std::string("the menu item does not exist"));
        // An insensitive Recent Students item does not open its submenu either, so the entries
        // inside need no change of their own.
        gtk_widget_set_sensitive(widget, enabled);
        return {};
    }

    std::expected<void, std::string> set_local_ai_checked(bool checked) override
    {
        // GTK emits activate from within set_active, and only if the value really changes. The
        // flag therefore has to cover just this one call and can be cleared right after it.
        g_menu->setting_check = true;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(g_menu->local_ai), checked);
        g_menu->setting_check = false;
        return {};
    }

    std::expected<void, std::string> replace_recent(const std::vector<app::MenuEntry>& entries) override
    {
        // The returned list is a separate copy, so destroying the children, which also takes them
        // out of the menu, does not disturb the loop. g_list_free then frees the list nodes only.
        GList* old = gtk_container_get_children(GTK_CONTAINER(g_menu->recent_menu));
        for (GList* it = old; it; it = it->next) gtk_widget_destroy(GTK_WIDGET(it->data));
        g_list_free(old);
        for (const auto& entry : entries) {
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(entry.label.c_str());
            set_id(item, entry.id);
            gtk_widget_set_sensitive(item, entry.enabled);
            g_signal_connect(item, "activate", G_CALLBACK(on_custom_activate), nullptr);
            gtk_menu_shell_append(GTK_MENU_SHELL(g_menu->recent_menu), item);
            // GTK 3 menu items start hidden, and showing the bar earlier does nothing for items
            // added later, so each new entry is shown here.
            gtk_widget_show(item);
        }
        return {};
    }

    std::expected<void, std::string> set_mnemonics_enabled(bool enabled) override
    {
        g_menu->mnemonics_enabled = enabled;
        return {};
    }
};

// GTK gives a window's mnemonics the first look at every Alt chord, before
// the focused widget sees it: Alt+F would open File instead of reaching the
// page. While the menus' Alt keys are off, an Alt chord goes straight to the
// focused widget (the page), and what the page leaves unhandled goes nowhere
// else. Ctrl+Alt chords keep their usual way.
gboolean on_window_key_press(GtkWidget* window, GdkEventKey* event, gpointer)
{
    // The handler stays connected to a window after the menu has moved to another one; the
    // comparison makes it act for the current window only.
    if (!g_menu || g_menu->mnemonics_enabled || GTK_WIDGET(g_menu->window) != window) return FALSE;
    // The mask removes lock keys and mouse buttons from the state. Alt+F with Num Lock on is thus
    // plain Alt and goes to the page, while Ctrl+Alt+F leaves at the next line with FALSE and
    // takes GTK's normal route.
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (!(mods & GDK_MOD1_MASK) || (mods & GDK_CONTROL_MASK)) return FALSE;
    gtk_window_propagate_key_event(GTK_WINDOW(window), event);
    return TRUE;
}

// Searches depth first: the widget itself, then the entries of its submenu, or its own children if
// it is the bar. For file.new_session the path is bar, File, the File submenu, New Session. The
// first match ends the loops at every level; a separator has neither id nor submenu and yields
// null.
GtkWidget* find_in(GtkWidget* widget, const char* id)
{
    const char* own = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kIdKey));
    if (own && g_strcmp0(own, id) == 0) return widget;
    GtkWidget* child_menu = GTK_IS_MENU_ITEM(widget) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)) : nullptr;
    GtkWidget* container = child_menu ? child_menu : (GTK_IS_MENU_SHELL(widget) ? widget : nullptr);
    if (!container) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    GtkWidget* found = nullptr;
    for (GList* it = children; it && !found; it = it->next) found = find_in(GTK_WIDGET(it->data), id);
    g_list_free(children);
    return found;
}

} // namespace

GtkWidget* build_app_menu(Shell& shell)
{
    // A later call ignores its shell argument: the menu stays tied to the Shell of the first call.
    if (g_menu) return g_menu->bar;
    g_menu = new MenuBar{};
    g_menu->shell = &shell;
    g_menu->accelerators = gtk_accel_group_new();
    GtkWidget* bar = gtk_menu_bar_new();
    g_menu->bar = bar;
    g_object_ref_sink(bar); // kept for the process, whichever window shows it

    // Custom items, then the changing ones.
    GtkWidget* preferences = custom_item("Settings…", "app.preferences", GDK_KEY_comma);
    GtkWidget* quit = custom_item("Quit Corvane", "app.quit", GDK_KEY_q);
    g_menu->new_session = custom_item("New Session", "file.new_session", GDK_KEY_n);
    g_menu->open_last_session = custom_item("Open Latest Session Results", "file.open_last_session");
    // Starts greyed out, as Export Report does below, until set_enabled turns it on.
    gtk_widget_set_sensitive(g_menu->open_last_session, FALSE);
    g_menu->export_session = custom_item("Export Report…", "file.export_session");
    gtk_widget_set_sensitive(g_menu->export_session, FALSE);
    GtkWidget* check_updates = custom_item("Check for Updates", "app.check_updates");
    GtkWidget* docs = custom_item("Corvane Documentation", "help.docs");
    GtkWidget* website = custom_item("Corvane Website", "help.website");
    GtkWidget* support = custom_item("Contact Support", "help.support");
    GtkWidget* feedback = custom_item("Send Feedback…", "help.feedback");
    GtkWidget* zoom_in = custom_item("Zoom In", "view.zoom_in", GDK_KEY_equal);
    GtkWidget* zoom_out = custom_item("Zoom Out", "view.zoom_out", GDK_KEY_minus);
    GtkWidget* zoom_reset = custom_item("Actual Size", "view.zoom_reset", GDK_KEY_0);
    GtkWidget* whats_new = custom_item("What's New", "help.whats_new");
    g_menu->local_ai = gtk_check_menu_item_new_with_mnemonic("Local AI");
    set_id(g_menu->local_ai, "app.local_ai");
    // custom_item makes plain items only, so the check item gets its id and handler by hand. GTK
    // flips the check mark before this handler runs.
    g_signal_connect(g_menu->local_ai, "activate", G_CALLBACK(on_custom_activate), nullptr);

    // Recent Students starts with its placeholder.
    g_menu->recent_item = gtk_menu_item_new_with_mnemonic(app::escape_menu_label("Recent Students").c_str());
    set_id(g_menu->recent_item, "file.recent");
    g_menu->recent_menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(g_menu->recent_item), g_menu->recent_menu);
    // Created ahead of the menus so that the placeholder entry is put in by the same code as later
    // lists. Its ownership moves into MenuHandles at the end of this function.
    auto surface = std::make_shared<GtkMenuSurface>();
    (void)surface->replace_recent(app::recent_student_items({}));

    submenu(bar, "_Corvane", nullptr,
            {standard_item("_About Corvane", About{}), check_updates, separator(), preferences, g_menu->local_ai,
             separator(), quit});
    submenu(bar, "_File", "menu.file",
            {g_menu->new_session, g_menu->recent_item, g_menu->open_last_session, separator(), g_menu->export_session,
             separator(), standard_item("_Close Window", CloseWindow{}, GDK_KEY_w)});
    submenu(bar, "_Edit", "menu.edit",
            {standard_item("_Undo", Editing<&kUndo>{}, GDK_KEY_z, GDK_CONTROL_MASK, false),
             standard_item("_Redo", Editing<&kRedo>{}, GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), false),
             separator(), standard_item("Cu_t", Editing<&kCut>{}, GDK_KEY_x, GDK_CONTROL_MASK, false),
             standard_item("_Copy", Editing<&kCopy>{}, GDK_KEY_c, GDK_CONTROL_MASK, false),
             standard_item("_Paste", Editing<&kPaste>{}, GDK_KEY_v, GDK_CONTROL_MASK, false),
             standard_item("Select _All", Editing<&kSelectAll>{}, GDK_KEY_a, GDK_CONTROL_MASK, false)});
    // Full screen passes an explicit empty modifier because the default is Ctrl, which would make
    // the shortcut Ctrl+F11 instead of F11.
    submenu(bar, "_View", "menu.view",
            {zoom_in, zoom_out, zoom_reset, separator(),
             standard_item("Toggle _Full Screen", FullScreen{}, GDK_KEY_F11, GdkModifierType(0))});
    submenu(bar, "_Window", nullptr, {standard_item("_Minimize", Minimize{}), standard_item("_Zoom", Zoom{})});
    submenu(bar, "_Help", "menu.help", {docs, whats_new, website, separator(), feedback, support});

    shell.states().emplace<app::MenuHandles>(std::move(surface));
    return bar;
}

void attach_app_menu(GtkWidget* menu_bar, GtkWindow* window, WebKitWebView* view)
{
    // A call before build_app_menu, or with some other menu bar, changes nothing.
    if (!g_menu || g_menu->bar != menu_bar) return;
    // Taking the group off the previous window keeps the shortcuts active in one window at a time.
    // The pointer cannot be stale here, because the destroy handler below clears it.
    if (g_menu->window) gtk_window_remove_accel_group(g_menu->window, g_menu->accelerators);
    g_menu->window = window;
    g_menu->view = view;
    gtk_window_add_accel_group(window, g_menu->accelerators);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key_press), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer) {
                         // A window that was replaced earlier may be destroyed later, and must not
                         // clear the pointers that by then belong to its successor.
                         if (g_menu && GTK_WIDGET(g_menu->window) == window) {
                             g_menu->window = nullptr;
                             g_menu->view = nullptr;
                         }
                     }),
                     nullptr);
}

GtkWidget* find_menu_item(GtkWidget* menu_bar, const char* id) { return find_in(menu_bar, id); }

} // namespace corvane::shell
