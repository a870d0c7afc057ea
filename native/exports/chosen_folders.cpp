/*
 * Records the folders picked in the chooser and later tells whether a folder name matches one of
 * them.
 */
#include "exports/chosen_folders.h"

#include <utility>

namespace corvane::exports {

void choose_folder(platform::FolderPanel& panel, ChosenFolders& chosen, const platform::FolderPanelRequest& request,
                   std::function<void(platform::FolderPanelAnswer)> answer)
{
    // The callback keeps a reference to `chosen`, which must therefore outlive the panel's answer;
    // `answer` itself is moved in.
    panel.ask(request, [&chosen, answer = std::move(answer)](platform::FolderPanelAnswer folder) {
        if (folder && *folder) chosen.scope.admit(**folder);
        answer(std::move(folder));
    });
}

bool folder_was_chosen(const ChosenFolders& chosen, const std::string& folder)
{
    if (folder.empty()) return false;
    if (chosen.scope.allows(folder)) return true;
    auto resolved = resolved_destination(folder);
    return resolved && chosen.scope.allows(*resolved);
}

} // namespace corvane::exports
