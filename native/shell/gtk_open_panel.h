#pragma once
// The desktop's open panel through GTK's native file chooser, for files the
// user hands to Corvane (a backup to restore). Main thread.
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/save_panel.h"

namespace corvane::shell {

struct OpenPanelRequest {
    bool multiple = false;
    bool directory = false;
    // A folder to start in, or a file to start at; empty: the user's documents.
    std::string default_path;
    std::vector<platform::SavePanelFilter> filters;
};

// Shows the panel on `parent` (may be null); `answer` is called once with the
// chosen absolute paths, none when the user cancelled.
void ask_open_location(GtkWindow* parent, const OpenPanelRequest& request,
                       std::function<void(std::vector<std::string>)> answer);

} // namespace corvane::shell
