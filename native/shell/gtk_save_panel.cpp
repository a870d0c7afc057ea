/*
 * Shows a native save chooser and hands its outcome to a callback exactly once. The call returns
 * as soon as the chooser is on screen; the answer comes later from the main loop, as a path or as
 * an empty optional when nothing was chosen. The callback lives on the heap, tied to the signal
 * connection: the response handler empties it before calling it, and the connection's cleanup
 * answers only if it is still filled, then frees it. The filter helper needs just a chooser and a
 * list of filters.
 */
#include "shell/gtk_save_panel.h"

#include <filesystem>
#include <memory>
#include <string>

namespace corvane::shell {

void add_file_filters(GtkFileChooser* files, const std::vector<platform::SavePanelFilter>& filters)
{
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            // Both cases: "Report.PDF" is a PDF as well.
            std::string pattern = "*.";
            // Each ASCII letter becomes a two-case set and other characters are copied as they
            // are: "mp3" gives "*.[mM][pP]3".
            for (char c : extension) {
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += g_ascii_tolower(c);
                    pattern += g_ascii_toupper(c);
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(files, gtk_filter); // takes the filter
    }
}

void GtkSavePanel::ask(const platform::SavePanelRequest& request, std::function<void(platform::SavePanelAnswer)> answer)
{
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Save", parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    // The one answer given before this method returns, and as an error, not as a cancellation.
    if (!chooser) return answer(std::unexpected(std::string("Could not open save dialog.")));
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_local_only(files, TRUE);

    std::filesystem::path proposed(request.default_path);
    std::error_code ignored;
    // "/data/out/Report.pdf" starts in /data/out if that folder exists; an absolute path whose
    // folder is gone takes the other branch. The error code keeps a failed lookup from throwing.
    if (proposed.is_absolute() && std::filesystem::is_directory(proposed.parent_path(), ignored)) {
        gtk_file_chooser_set_current_folder(files, proposed.parent_path().c_str());
    } else {
        // A bare file name: the user's documents, not whatever folder the
        // application happened to be started from.
        const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        // GLib may have no documents folder configured and return null, hence the home folder as
        // fallback.
        const bool has_documents = documents && std::filesystem::is_directory(documents, ignored);
        gtk_file_chooser_set_current_folder(files, has_documents ? documents : g_get_home_dir());
    }
    // A path ending in a slash has no file name, so the name field is left alone.
    if (!proposed.filename().empty()) gtk_file_chooser_set_current_name(files, proposed.filename().c_str());
    add_file_filters(files, request.filters);

    auto* pending = new std::function<void(platform::SavePanelAnswer)>(std::move(answer));
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                              auto* reply = static_cast<std::function<void(platform::SavePanelAnswer)>*>(data);
                              std::optional<std::string> path;
                              if (response == GTK_RESPONSE_ACCEPT) {
                                  if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                                      path = chosen;
                                      g_free(chosen);
                                  }
                              }
                              // A moved-from std::function has no guaranteed state, so it is also
                              // set to null; otherwise the cleanup below could answer a second
                              // time.
                              auto send = std::move(*reply);
                              *reply = nullptr;
                              // Released once the emission is over, not inside it.
                              g_idle_add(+[](gpointer object) {
                                  g_object_unref(object);
                                  return G_SOURCE_REMOVE;
                              }, dialog);
                              if (send) send(path);
                          }),
                          pending, +[](gpointer data, GClosure*) {
                              // Runs when the connection is destroyed, normally as the chooser is
                              // released.
                              auto* reply = static_cast<std::function<void(platform::SavePanelAnswer)>*>(data);
                              // A panel that went away unanswered counts as cancelled.
                              if (*reply) (*reply)(std::optional<std::string>());
                              delete reply;
                          },
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace corvane::shell
