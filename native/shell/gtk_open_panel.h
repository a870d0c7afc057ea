#pragma once
// The desktop's open panel through GTK's native file chooser, for the pages'
// "plugin:dialog|open": one file, several files or a folder, optionally
// starting in a given folder and offering filters by extension. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "platform/save_panel.h"

namespace corvane::shell {

struct OpenPanelRequest {
    bool multiple = false;
    bool directory = false;
    // The chooser's title; "Open" when empty.
    std::string title;
    // A folder to start in, or a file whose folder to start in; empty for the
    // user's documents.
    std::string default_path;
    std::vector<platform::SavePanelFilter> filters;
};

// The `filters` member of a dialog's options: each a name and extensions.
std::vector<platform::SavePanelFilter> panel_filters(const nlohmann::json& options);

// Reads the page's options (`multiple`, `directory`, `title`, `defaultPath`,
// `filters`); members of the wrong type are taken as absent.
OpenPanelRequest open_panel_request(const nlohmann::json& options);

// Shows the panel; `answer` gets null when cancelled, the path for one file
// or folder, or the list of paths when `multiple` was asked for.
void ask_open_location(GtkWindow* parent, const OpenPanelRequest& request,
                       std::function<void(nlohmann::json)> answer);

} // namespace corvane::shell
