#pragma once
// A small window that says what start-up is doing while the user waits for a
// long piece of it (saving a copy of the data and updating it for this
// version). Start-up runs on the main thread before any application window
// exists, so without this nothing at all would show for the minutes a large
// caseload can take.
#include <string>
#include <string_view>

#include <gtk/gtk.h>

namespace corvane::shell {

class StartupNotice {
public:
    StartupNotice() = default;
    StartupNotice(const StartupNotice&) = delete;
    StartupNotice& operator=(const StartupNotice&) = delete;
    ~StartupNotice();

    // Shows the text, in a window made on first use, and lets it paint before
    // the work goes on.
    void show(std::string_view text);

    // The text shown, empty before the first notice.
    std::string text() const;
    GtkWidget* window() const { return window_; }

private:
    GtkWidget* window_ = nullptr;
    GtkWidget* label_ = nullptr;
};

} // namespace corvane::shell
