#pragma once
// The desktop's save panel through GTK's native file chooser: the desktop
// portal's panel where the desktop offers one (inside a sandbox, or when
// GTK_USE_PORTAL asks for it), GTK's own file chooser otherwise. Main thread.
#include <gtk/gtk.h>

#include "platform/save_panel.h"

namespace corvane::shell {

// Adds one chooser filter per entry, matching its extensions in either case.
void add_file_filters(GtkFileChooser* files, const std::vector<platform::SavePanelFilter>& filters);

class GtkSavePanel final : public platform::SavePanel {
public:
    // `parent` may be null; the panel is then not tied to a window.
    explicit GtkSavePanel(GtkWindow* parent) : parent_(parent) {}

    void ask(const platform::SavePanelRequest& request, std::function<void(platform::SavePanelAnswer)> answer) override;

private:
    GtkWindow* parent_;
};

} // namespace corvane::shell
