/*
 * Reads a page's JSON options into a request, shows GTK's native chooser for it and hands the
 * result back as JSON. The chooser does not block: the answer arrives later from its response
 * signal. State for that moment lives in a heap record owned by the signal connection, which
 * answers once, with null if the panel goes away first.
 */
#include "shell/gtk_open_panel.h"

#include <filesystem>

#include "shell/gtk_save_panel.h"

namespace corvane::shell {

// Lenient by design of its checks: a missing or mistyped list gives no filters, an entry that is
// not an object is skipped, and a missing name becomes an empty one. Extensions that are not
// strings are left out while the rest of the entry stays.
std::vector<platform::SavePanelFilter> panel_filters(const nlohmann::json& options)
{
    std::vector<platform::SavePanelFilter> filters;
    if (!options.is_object()) return filters;
    auto list = options.find("filters");
    if (list == options.end() || !list->is_array()) return filters;
    for (const auto& filter : *list) {
        if (!filter.is_object()) continue;
        auto name = filter.find("name");
        platform::SavePanelFilter entry{name != filter.end() && name->is_string() ? name->get<std::string>() : std::string(), {}};
        if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array())
            for (const auto& extension : *extensions)
                if (extension.is_string()) entry.extensions.push_back(extension.get<std::string>());
        filters.push_back(std::move(entry));
    }
    return filters;
}

OpenPanelRequest open_panel_request(const nlohmann::json& options)
{
    OpenPanelRequest request;
    if (!options.is_object()) return request;
    // Only a JSON true counts; a missing key, the number 1 or the string "true" reads as false.
    auto flag = [&](const char* key) {
        auto it = options.find(key);
        return it != options.end() && it->is_boolean() && it->get<bool>();
    };
    request.multiple = flag("multiple");
    request.directory = flag("directory");
    if (auto it = options.find("title"); it != options.end() && it->is_string()) request.title = it->get<std::string>();
    if (auto it = options.find("defaultPath"); it != options.end() && it->is_string()) request.default_path = it->get<std::string>();
    request.filters = panel_filters(options);
    return request;
}

void ask_open_location(GtkWindow* parent, const OpenPanelRequest& request, std::function<void(nlohmann::json)> answer)
{
    const GtkFileChooserAction action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title.empty() ? "Open" : request.title.c_str(), parent, action, "_Open", "_Cancel");
    // Still answers, as a cancel, so the caller is not left waiting.
    if (!chooser) return answer(nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_local_only(files, TRUE);
    gtk_file_chooser_set_select_multiple(files, request.multiple);

    // Start in the given folder (or the folder of a given file); else in the
    // user's documents, not wherever the application was started from.
    std::error_code ignored;
    // For example, "/home/u/a.txt" is not a folder, so its parent "/home/u" is tried. Just one
    // step up is made: if that is no folder either, or the path was empty or relative, the
    // documents folder is used, and the home folder when there is none.
    std::filesystem::path start(request.default_path);
    if (!start.is_absolute() || !std::filesystem::is_directory(start, ignored)) start = start.parent_path();
    if (!start.is_absolute() || !std::filesystem::is_directory(start, ignored)) {
        const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        start = documents && std::filesystem::is_directory(documents, ignored) ? documents : g_get_home_dir();
    }
    gtk_file_chooser_set_current_folder(files, start.c_str());
    if (!request.directory) add_file_filters(files, request.filters);

    struct Pending {
        bool multiple;
        std::function<void(nlohmann::json)> answer;
    };
    // Freed by the closure notify below, when the signal connection goes away with the chooser.
    auto* pending = new Pending{request.multiple, std::move(answer)};
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                              auto* held = static_cast<Pending*>(data);
                              nlohmann::json chosen = nullptr;
                              if (response == GTK_RESPONSE_ACCEPT) {
                                  nlohmann::json paths = nlohmann::json::array();
                                  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                                  for (GSList* at = names; at; at = at->next) {
                                      paths.push_back(static_cast<const char*>(at->data));
                                      g_free(at->data);
                                  }
                                  g_slist_free(names);
                                  // Several files allowed gives an array, even for one choice;
                                  // otherwise the answer is a plain string. Null stands for a
                                  // cancel or an empty choice.
                                  if (held->multiple) chosen = paths.empty() ? nlohmann::json(nullptr) : paths;
                                  else if (!paths.empty()) chosen = paths.front();
                              }
                              // Taken out and cleared before the call, so that the closure notify
                              // finds nothing left to answer. The explicit null is needed because
                              // a moved-from std::function is not guaranteed to be empty.
                              auto send = std::move(held->answer);
                              held->answer = nullptr;
                              // Released once the emission is over, not inside it.
                              g_idle_add(+[](gpointer object) {
                                  // Drops the reference held since the chooser was created; when
                                  // it is the last one, the connection ends and the pending record
                                  // is deleted.
                                  g_object_unref(object);
                                  return G_SOURCE_REMOVE;
                              }, dialog);
                              if (send) send(std::move(chosen));
                          }),
                          pending, +[](gpointer data, GClosure*) {
                              auto* held = static_cast<Pending*>(data);
                              // A panel that went away unanswered counts as cancelled.
                              if (held->answer) held->answer(nullptr);
                              delete held;
                          },
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace corvane::shell
