/*
 * Answers the operations a page asks of the shell itself: zoom, directories, dialogs, links and
 * the state of its window. A call is checked against the grants of the calling view, then matched
 * by name, and ends in done with status 200 and a JSON value or status 400 and a JSON string.
 * Panels and dialogs return before the user answers, so their callbacks hold what the later reply
 * needs. Picked paths go into states from the shell's registry, where exports and imports look for
 * them.
 */
#include "shell/shell_operations.h"

#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "config/window_grants.h"
#include "exports/chosen_folders.h"
#include "exports/export_save.h"
#include "exports/raw_data.h"
#include "shell/gtk_folder_panel.h"
#include "shell/gtk_open_panel.h"
#include "shell/gtk_save_panel.h"
#include "shell/shell.h"

namespace corvane::shell {
namespace {

using commands::Json;

IpcReply refused(const std::string& text) { return IpcReply{400, Json(text).dump()}; }
IpcReply answered(const Json& value) { return IpcReply{200, value.dump()}; }

// An absent key, a value that is not a string and arguments that are not a JSON object all give an
// empty string, so callers cannot tell these from an empty text.
std::string text_argument(const commands::CallArguments& arguments, const char* key)
{
    const auto* json = std::get_if<Json>(&arguments);
    if (!json || !json->is_object()) return {};
    auto it = json->find(key);
    return it != json->end() && it->is_string() ? it->get<std::string>() : std::string();
}

GtkWindow* window_of(WebKitWebView* view)
{
    // For a view that sits in no window GTK returns the topmost widget, which may be the view
    // itself, hence the type check below.
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// A modal dialog on the calling window; the reply goes out when the user
// answers, so the page's call stays open without blocking the shell.
void show_dialog(WebKitWebView* view, std::string_view operation, const commands::CallArguments& arguments,
                 std::function<void(IpcReply)> done)
{
    const bool ask = operation == "plugin:dialog|ask";
    const bool confirm = operation == "plugin:dialog|confirm";
    const std::string kind = text_argument(arguments, "kind");
    // The kind outranks the operation: an ask with kind "warning" shows the warning icon but keeps
    // its No and Yes buttons.
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                : (ask || confirm) ? GTK_MESSAGE_QUESTION
                                                   : GTK_MESSAGE_INFO;
    const std::string title = text_argument(arguments, "title");
    const std::string message = text_argument(arguments, "message");
    // Page text goes in through "%s", so a percent sign in it is not read as a format. Without a
    // title the message becomes the main text.
    GtkWidget* dialog = gtk_message_dialog_new(window_of(view), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", title.empty() ? message.c_str() : title.c_str());
    if (!title.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (ask) {
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
    } else if (confirm) {
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    } else {
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK, nullptr);
    }
    // Return takes the safe answer: quitting must never be one key away.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), ask ? GTK_RESPONSE_NO : confirm ? GTK_RESPONSE_CANCEL
                                                                                   : GTK_RESPONSE_OK);
    // The reply outlives this call, so it moves to the heap. The signal connection owns it, and
    // its destroy notifier deletes it.
    auto* held = new std::function<void(IpcReply)>(std::move(done));
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                              auto& reply = *static_cast<std::function<void(IpcReply)>*>(data);
                              if (reply) {
                                  // Closing the dialog by Escape or by the window frame gives
                                  // another response code and so counts as false.
                                  const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
                                  // Emptied before it is called, so the notifier that follows the
                                  // destroy below finds nothing left to answer and the page gets
                                  // one reply.
                                  std::exchange(reply, nullptr)(answered(Json(yes)));
                              }
                              gtk_widget_destroy(GTK_WIDGET(dialog));
                          }),
                          held, [](gpointer data, GClosure*) {
                              auto* reply = static_cast<std::function<void(IpcReply)>*>(data);
                              // A dialog destroyed with its window answers "no".
                              if (*reply) (*reply)(answered(Json(false)));
                              delete reply;
                          },
                          GConnectFlags(0));
    gtk_widget_show_all(dialog);
}

// The save panel for an export. The path the user picks is the one path an
// export may then be written to (see exports/export_save.h).
void ask_save_location(Shell& shell, WebKitWebView* view, const commands::CallArguments& arguments,
                       std::function<void(IpcReply)> done)
{
    auto state = shell.states().try_get<exports::ExportSaveState>();
    if (!state) return done(refused("Could not open save dialog."));
    platform::SavePanelRequest request;
    request.default_path = text_argument(arguments, "defaultPath");
    if (const auto* json = std::get_if<Json>(&arguments)) request.filters = panel_filters(*json);
    // Shared because the callback holds it too: the panel must outlast this function while the
    // user decides.
    auto panel = std::make_shared<GtkSavePanel>(window_of(view));
    exports::choose_export_destination(*panel, state->scope, request,
                                       [panel, state, done = std::move(done)](platform::SavePanelAnswer chosen) {
                                           if (!chosen) return done(refused(chosen.error()));
                                           // No path picked is not an error: the page gets null
                                           // with status 200, while a panel failure gets 400.
                                           done(answered(*chosen ? Json(**chosen) : Json(nullptr)));
                                       });
}

// The folder chooser. A folder the user picks here is one that an export of
// plain files may then write into (see exports/chosen_folders.h), and one an
// import may read from, as with any open panel.
void ask_folder(Shell& shell, GtkWindow* window, const OpenPanelRequest& request, std::function<void(IpcReply)> done)
{
    auto chosen = shell.states().try_get<exports::ChosenFolders>();
    auto opened = shell.states().try_get<exports::OpenedFiles>();
    // Only the chosen-folder state is required. Without the opened-files state the chooser still
    // runs and just skips the admission for imports.
    if (!chosen) return done(refused("Could not open the folder chooser."));
    auto panel = std::make_shared<GtkFolderPanel>(window);
    exports::choose_folder(*panel, *chosen, {request.title, request.default_path},
                           [panel, chosen, opened, done = std::move(done)](platform::FolderPanelAnswer folder) {
                               if (!folder) return done(refused(folder.error()));
                               const Json answer = *folder ? Json(**folder) : Json(nullptr);
                               // Comes before the reply, so a page that starts an import as soon
                               // as it has the answer finds the folder admitted.
                               if (opened) exports::admit_opened_paths(*opened, answer);
                               done(answered(answer));
                           });
}

} // namespace

void run_shell_operation(Shell& shell, WebKitWebView* view, std::string_view operation,
                         const commands::CallArguments& arguments, std::function<void(IpcReply)> done)
{
    // Must stay ahead of every branch, since none of them checks the window's grants again.
    if (auto refusal = config::refuse_shell_operation(operation, shell.label_of(view))) return done(refused(*refusal));
    GtkWindow* window = window_of(view);
    if (operation == kSetWebviewZoom) {
        auto level = zoom_level_argument(arguments);
        if (!level) return done(refused(level.error()));
        webkit_web_view_set_zoom_level(view, *level);
        return done(answered(nullptr));
    }
    if (operation == kResolveDirectory) {
        auto folder = resolve_directory(arguments, shell.context().config.bundle_identifier);
        if (!folder) return done(refused(folder.error()));
        return done(answered(Json(*folder)));
    }
    // Save and open are matched before the general dialog prefix further down, which would
    // otherwise show them as message boxes.
    if (operation == "plugin:dialog|save") return ask_save_location(shell, view, arguments, std::move(done));
    if (operation == "plugin:dialog|open") {
        const auto* json = std::get_if<Json>(&arguments);
        const OpenPanelRequest request = open_panel_request(json ? *json : Json::object());
        // Only a single folder takes this path; a request for several folders goes on to the open
        // panel and is not recorded as an export folder here.
        if (request.directory && !request.multiple) return ask_folder(shell, window, request, std::move(done));
        // The files picked here are the ones an import may then read.
        auto opened = shell.states().try_get<exports::OpenedFiles>();
        return ask_open_location(window, request,
                                 [opened, done = std::move(done)](Json chosen) {
                                     if (opened) exports::admit_opened_paths(*opened, chosen);
                                     done(answered(chosen));
                                 });
    }
    if (operation.starts_with("plugin:dialog|")) return show_dialog(view, operation, arguments, std::move(done));
    if (operation == "plugin:opener|open_url") {
        const std::string url = text_argument(arguments, "url");
        if (auto refusal = config::refuse_link(shell.context().config, url)) return done(refused(*refusal));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            // The message belongs to the error, so it is copied into the text before the error is
            // freed.
            std::string text = fmt::format("The link could not be opened: {}", error ? error->message : "no handler");
            g_clear_error(&error);
            return done(refused(text));
        }
        return done(answered(nullptr));
    }
    // The operations above can do without a window; those below pass it straight to GTK.
    if (!window) return done(refused("The window is already closed."));
    if (operation == "plugin:window|close") {
        // Only asks for the close, as the title bar button does: a delete-event handler may still
        // keep the window, and the reply does not tell.
        gtk_window_close(window);
    } else if (operation == "plugin:window|minimize") {
        gtk_window_iconify(window);
    } else if (operation == "plugin:window|toggle_maximize") {
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
    } else if (operation == "plugin:window|is_maximized") {
        // GTK returns an int here; without the cast the page would get 1 or 0 instead of true or
        // false.
        return done(answered(Json(static_cast<bool>(gtk_window_is_maximized(window)))));
    } else {
        return done(refused(fmt::format("Command {} not allowed by ACL", operation)));
    }
    done(answered(nullptr));
}

} // namespace corvane::shell
