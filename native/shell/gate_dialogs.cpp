/*
 * Supplies the launch gate's two alerts as callbacks that block until the user answers. Each one
 * brings up GTK, builds its box through a shared helper, adds buttons, runs a nested loop, then
 * destroys the box and drains pending events so that it leaves the screen before the caller goes
 * on.
 */
#include "shell/gate_dialogs.h"

#include <gtk/gtk.h>

namespace corvane::shell {

namespace {

// Positive ids, because GTK uses negative ones for its own responses, such as a closed window.
enum : int { kCopyResponse = 1, kSkipResponse = 2 };

GtkWidget* gate_dialog(GtkMessageType type, const std::string& title, const std::string& message)
{
    // Passed through "%s" so that a percent sign in the text is shown and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    return dialog;
}

} // namespace

launch_gate::Dialogs gate_dialogs()
{
    launch_gate::Dialogs dialogs;
    dialogs.offer = [](const std::string& title, const std::string& message) {
        // With no display nobody was asked, which the caller can tell apart from a skip.
        if (!gtk_init_check(nullptr, nullptr)) return launch_gate::OfferAnswer::NotShown;
        GtkWidget* dialog = gate_dialog(GTK_MESSAGE_INFO, title, message);
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Skip for now", kSkipResponse);
        GtkWidget* copy = gtk_dialog_add_button(GTK_DIALOG(dialog), "Copy and open", kCopyResponse);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), kCopyResponse);
        // Return answers with the default, as the offer's wording suggests.
        gtk_widget_grab_focus(copy);
        int response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        while (gtk_events_pending()) gtk_main_iteration();
        // Escape or closing the box gives a negative response, which counts as a skip.
        return response == kCopyResponse ? launch_gate::OfferAnswer::Copy : launch_gate::OfferAnswer::Skip;
    };
    dialogs.failure = [](const std::string& title, const std::string& message) {
        if (!gtk_init_check(nullptr, nullptr)) return;
        GtkWidget* dialog = gate_dialog(GTK_MESSAGE_WARNING, title, message);
        GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), "Continue", GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        gtk_widget_grab_focus(button);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        while (gtk_events_pending()) gtk_main_iteration();
    };
    return dialogs;
}

} // namespace corvane::shell
