// The desktop's two idle inhibitors, standing in on the test's own session bus
// so that what the application asks of them can be seen: the session
// manager's (org.gnome.SessionManager, which GTK uses) and the screen saver's
// (org.freedesktop.ScreenSaver, which the web view's screen wake lock uses).
// Each call is printed on standard output, one line each:
//   ready
//   inhibit <cookie> <flags> <reason>          session manager
//   uninhibit <cookie>
//   screensaver-inhibit <cookie> <reason>      screen saver
//   screensaver-uninhibit <cookie>
// GTK looks for the session manager when the application starts, so this runs
// before the application. It ends when its standard input closes.
#include <gio/gio.h>
#include <stdarg.h>
#include <stdio.h>

// GDBus checks incoming calls against this description, so a handler sees only the methods listed,
// with arguments of the listed types. The handler's format strings must match these signatures.
static const char kSessionManager[] =
    "<node><interface name='org.gnome.SessionManager'>"
    "<method name='Inhibit'><arg type='s' name='app_id' direction='in'/><arg type='u' name='toplevel_xid' direction='in'/>"
    "<arg type='s' name='reason' direction='in'/><arg type='u' name='flags' direction='in'/>"
    "<arg type='u' name='cookie' direction='out'/></method>"
    "<method name='Uninhibit'><arg type='u' name='cookie' direction='in'/></method>"
    "<method name='IsInhibited'><arg type='u' name='flags' direction='in'/><arg type='b' name='inhibited' direction='out'/></method>"
    "<method name='RegisterClient'><arg type='s' name='app_id' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
    "<arg type='o' name='client_id' direction='out'/></method>"
    "</interface></node>";
// The method here is spelled "UnInhibit", unlike the session manager's "Uninhibit"; D-Bus names
// are case-sensitive.
static const char kScreenSaver[] =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg type='s' name='application_name' direction='in'/>"
    "<arg type='s' name='reason' direction='in'/><arg type='u' name='cookie' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' name='cookie' direction='in'/></method>"
    "</interface></node>";

// Shared by both services and raised before use, so the first cookie is 42 and no two inhibitors
// print the same one.
static guint next_cookie = 41;
// How many of the two bus names have been acquired so far.
static int owned = 0;

static void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    // Output to a pipe is held back in a buffer, so without the flush a reader waiting for a line
    // could wait until exit.
    fflush(stdout);
}

static void on_session_manager_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                    const gchar* interface, const gchar* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation, gpointer data)
{
    (void)connection, (void)sender, (void)path, (void)interface, (void)data;
    if (g_strcmp0(method, "Inhibit") == 0) {
        const gchar* app_id = NULL;
        const gchar* reason = NULL;
        guint xid = 0, flags = 0;
        // The "&s" strings point into parameters and must not be freed or used after it is gone.
        g_variant_get(parameters, "(&su&su)", &app_id, &xid, &reason, &flags);
        guint cookie = ++next_cookie;
        // The reason comes last because it may contain spaces.
        say("inhibit %u %u %s\n", cookie, flags, reason);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else if (g_strcmp0(method, "Uninhibit") == 0) {
        guint cookie = 0;
        g_variant_get(parameters, "(u)", &cookie);
        say("uninhibit %u\n", cookie);
        // A NULL result sends an empty reply. Every branch has to answer, or the caller would wait
        // until its timeout.
        g_dbus_method_invocation_return_value(invocation, NULL);
    } else if (g_strcmp0(method, "RegisterClient") == 0) {
        // Lets a client finish registering. Every client gets the same path, and main() registers
        // no object there.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/org/gnome/SessionManager/Client1"));
    } else {
        // What remains is IsInhibited, and the answer is always no, whatever has been inhibited.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    }
}

static void on_screen_saver_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                 const gchar* interface, const gchar* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer data)
{
    (void)connection, (void)sender, (void)path, (void)interface, (void)data;
    if (g_strcmp0(method, "Inhibit") == 0) {
        const gchar* application = NULL;
        const gchar* reason = NULL;
        g_variant_get(parameters, "(&s&s)", &application, &reason);
        guint cookie = ++next_cookie;
        say("screensaver-inhibit %u %s\n", cookie, reason);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else {
        // With two methods in the description, anything but Inhibit is UnInhibit, so its single
        // cookie can be unpacked without another test.
        guint cookie = 0;
        g_variant_get(parameters, "(u)", &cookie);
        say("screensaver-uninhibit %u\n", cookie);
        g_dbus_method_invocation_return_value(invocation, NULL);
    }
}

static void on_acquired(GDBusConnection* connection, const gchar* name, gpointer data)
{
    (void)connection, (void)name, (void)data;
    // Runs once for each name. Waiting for the second means that a reader who has seen "ready" can
    // count on both services.
    if (++owned == 2) say("ready\n");
}

// Called when a name already has an owner or the bus connection closes. In the first case the
// count stays below two, so "ready" is not printed.
static void on_lost(GDBusConnection* connection, const gchar* name, gpointer loop)
{
    (void)connection;
    fprintf(stderr, "could not own %s\n", name);
    g_main_loop_quit(loop);
}

static gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer loop)
{
    (void)channel, (void)condition;
    // The condition is not looked at, so a line of input ends the program just as closing the
    // input does.
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(void)
{
    // Created ahead of everything else because the name and input callbacks receive it as their
    // data.
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GError* error = NULL;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    static const GDBusInterfaceVTable session_manager = {on_session_manager_call, NULL, NULL, {0}};
    static const GDBusInterfaceVTable screen_saver = {on_screen_saver_call, NULL, NULL, {0}};
    // Each description holds a single interface, which is why interfaces[0] is used below.
    GDBusNodeInfo* manager_node = g_dbus_node_info_new_for_xml(kSessionManager, NULL);
    GDBusNodeInfo* saver_node = g_dbus_node_info_new_for_xml(kScreenSaver, NULL);
    // Objects are registered before the names are requested, so a client that sees a name appear
    // finds its object already there.
    g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", manager_node->interfaces[0], &session_manager,
                                      NULL, NULL, NULL);
    // Desktops publish the screen saver under either path.
    g_dbus_connection_register_object(bus, "/ScreenSaver", saver_node->interfaces[0], &screen_saver, NULL, NULL, NULL);
    g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", saver_node->interfaces[0], &screen_saver,
                                      NULL, NULL, NULL);
    // Without queueing, a name held by a real desktop service is reported to on_lost at once
    // instead of being waited for.
    g_bus_own_name_on_connection(bus, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_acquired,
                                 on_lost, loop, NULL);
    g_bus_own_name_on_connection(bus, "org.freedesktop.ScreenSaver", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_acquired,
                                 on_lost, loop, NULL);
    GIOChannel* input = g_io_channel_unix_new(0);
    // End of input can show up as a hang-up or as readable, depending on what standard input is,
    // so both are watched.
    g_io_add_watch(input, G_IO_HUP | G_IO_IN | G_IO_ERR, on_stdin, loop);
    // The name callbacks and method calls are delivered from this loop, so nothing is printed on
    // standard output before it runs.
    g_main_loop_run(loop);
    return 0;
}
