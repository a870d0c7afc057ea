#pragma once
// The desktop's folder chooser through GTK's native file chooser, folders
// only, under the title the page asks for. Main thread.
//
// Driven by keyboard like any GTK chooser: ctrl+L opens the location field,
// a typed folder path and Return choose it (the accept button is the
// default), Escape cancels.
#include <gtk/gtk.h>

#include "platform/folder_panel.h"

namespace corvane::shell {

class GtkFolderPanel final : public platform::FolderPanel {
public:
    // `parent` may be null; the chooser is then not tied to a window.
    explicit GtkFolderPanel(GtkWindow* parent) : parent_(parent) {}

    void ask(const platform::FolderPanelRequest& request, std::function<void(platform::FolderPanelAnswer)> answer) override;

private:
    GtkWindow* parent_;
};

} // namespace corvane::shell
