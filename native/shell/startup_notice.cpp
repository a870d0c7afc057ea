#include "shell/startup_notice.h"

namespace corvane::shell {

StartupNotice::~StartupNotice()
{
    if (window_) gtk_widget_destroy(window_);
}

void StartupNotice::show(std::string_view text)
{
    if (!window_) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "Corvane");
        // The work cannot be stopped half-way, so the window offers no way to close it.
        gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        gtk_container_set_border_width(GTK_CONTAINER(window_), 24);

        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        GtkWidget* spinner = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spinner));
        label_ = gtk_label_new(nullptr);
        gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label_), 48);
        gtk_label_set_justify(GTK_LABEL(label_), GTK_JUSTIFY_CENTER);
        gtk_box_pack_start(GTK_BOX(column), spinner, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), label_, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window_), column);
    }
    const std::string owned(text);
    gtk_label_set_text(GTK_LABEL(label_), owned.c_str());
    gtk_widget_show_all(window_);
    // Start-up holds the main loop while it works: let the window appear and
    // paint now, since the next chance may be minutes away.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

std::string StartupNotice::text() const
{
    return label_ ? gtk_label_get_text(GTK_LABEL(label_)) : "";
}

} // namespace corvane::shell
