#pragma once
// The desktop's save panel through GTK's native file chooser: the desktop
// portal's panel where the desktop offers one (inside a sandbox, or when
// GTK_USE_PORTAL asks for it), GTK's own file chooser otherwise. Main thread.
#include <vector>

#include <gtk/gtk.h>

#include "platform/save_panel.h"

namespace corvane::shell {

class GtkSavePanel final : public platform::SavePanel {
public:
    // `parent` may be null; the panel is then not tied to a window.
    explicit GtkSavePanel(GtkWindow* parent) : parent_(parent) {}

    void ask(const platform::SavePanelRequest& request, std::function<void(platform::SavePanelAnswer)> answer) override;

private:
    GtkWindow* parent_;
};

// Adds one filter per entry, each extension matched in either case; the
// first filter is the one the chooser starts with.
void add_chooser_filters(GtkFileChooser* files, const std::vector<platform::SavePanelFilter>& filters);

} // namespace corvane::shell
