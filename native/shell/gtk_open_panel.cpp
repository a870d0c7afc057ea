#include "shell/gtk_open_panel.h"

#include <filesystem>

#include "shell/gtk_save_panel.h"

namespace corvane::shell {
namespace {

void start_at(GtkFileChooser* files, const std::string& default_path)
{
    std::error_code ignored;
    const std::filesystem::path proposed(default_path);
    if (proposed.is_absolute() && std::filesystem::is_directory(proposed, ignored)) {
        gtk_file_chooser_set_current_folder(files, proposed.c_str());
        return;
    }
    if (proposed.is_absolute() && std::filesystem::is_regular_file(proposed, ignored)) {
        gtk_file_chooser_set_filename(files, proposed.c_str());
        return;
    }
    // Nothing usable (a folder that is gone, say): the user's documents, not
    // whatever folder the application happened to be started from.
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    const bool has_documents = documents && std::filesystem::is_directory(documents, ignored);
    gtk_file_chooser_set_current_folder(files, has_documents ? documents : g_get_home_dir());
}

std::vector<std::string> chosen_paths(GtkFileChooser* files)
{
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(files);
    for (GSList* name = names; name; name = name->next) {
        paths.emplace_back(static_cast<const char*>(name->data));
    }
    g_slist_free_full(names, g_free);
    return paths;
}

} // namespace

void ask_open_location(GtkWindow* parent, const OpenPanelRequest& request,
                       std::function<void(std::vector<std::string>)> answer)
{
    const GtkFileChooserAction action =
        request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Open", parent, action, "_Open", "_Cancel");
    if (!chooser) return answer({});
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_local_only(files, TRUE);
    gtk_file_chooser_set_select_multiple(files, request.multiple);
    start_at(files, request.default_path);
    if (!request.directory) add_chooser_filters(files, request.filters);

    auto* pending = new std::function<void(std::vector<std::string>)>(std::move(answer));
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                              auto* reply = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                              std::vector<std::string> paths;
                              if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
                              auto send = std::move(*reply);
                              *reply = nullptr;
                              // Released once the emission is over, not inside it.
                              g_idle_add(+[](gpointer object) {
                                  g_object_unref(object);
                                  return G_SOURCE_REMOVE;
                              }, dialog);
                              if (send) send(std::move(paths));
                          }),
                          pending, +[](gpointer data, GClosure*) {
                              auto* reply = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                              // A panel that went away unanswered counts as cancelled.
                              if (*reply) (*reply)({});
                              delete reply;
                          },
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace corvane::shell
