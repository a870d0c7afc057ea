#pragma once
// The folders the desktop's folder chooser handed out in this process. A
// command that writes plain copies of protected files into a folder the page
// names (the export of a returned observation) writes only into one of
// these: the page cannot steer such a write anywhere the user did not pick.
#include <functional>
#include <string>

#include "exports/export_save.h"
#include "platform/folder_panel.h"

namespace corvane::exports {

struct ChosenFolders {
    ExportScope scope;
};

// Asks the chooser for a folder; a chosen folder is admitted before the
// answer goes out.
void choose_folder(platform::FolderPanel& panel, ChosenFolders& chosen, const platform::FolderPanelRequest& request,
                   std::function<void(platform::FolderPanelAnswer)> answer);

// The folder as the page sent it was handed out by the chooser in this
// process (as given, or in its resolved form).
bool folder_was_chosen(const ChosenFolders& chosen, const std::string& folder);

} // namespace corvane::exports
