// The GTK menu bar: its items as built, and what a reported state does to them.
#include <gtest/gtest.h>

#include "app/app_menu.h"
#include "shell/menu_bar.h"
#include "shell/tests/windows/shell_harness.h"

namespace corvane::shell::testing {
namespace {

// One bar is built on the first call and shared by the tests below, so a state applied by one test
// is still in place for the next. The test of the initial states expects the bar as built and
// therefore has to run before those that apply a state.
GtkWidget* menu_bar()
{
    static GtkWidget* bar = build_app_menu(ShellHarness::get().shell());
    return bar;
}

// A missing id is recorded as a failure naming it, but the test goes on and the caller gets the
// null.
GtkWidget* item(const char* id)
{
    GtkWidget* found = find_menu_item(menu_bar(), id);
    EXPECT_NE(found, nullptr) << id;
    return found;
}

// Pairs each entry's shown text with whether it can be chosen, in menu order.
std::vector<std::pair<std::string, bool>> recent_entries()
{
    GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item("file.recent")));
    std::vector<std::pair<std::string, bool>> entries;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* it = children; it; it = it->next) {
        // The text as shown: the label with its mnemonic markers taken out.
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(it->data));
        entries.emplace_back(gtk_label_get_text(GTK_LABEL(label)), gtk_widget_get_sensitive(GTK_WIDGET(it->data)));
    }
    // The list from GTK belongs to the caller, but the widgets in it still belong to the menu, so
    // only the list is freed.
    g_list_free(children);
    return entries;
}

TEST(MenuBar, StartsWithTheInitialStatesAndTheSixMenus)
{
    GtkWidget* bar = menu_bar();
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
    std::vector<std::string> titles;
    for (GList* it = tops; it; it = it->next)
        titles.emplace_back(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(it->data)))));
    g_list_free(tops);
    EXPECT_EQ(titles, (std::vector<std::string>{"Corvane", "File", "Edit", "View", "Window", "Help"}));
    for (const char* id : {"menu.file", "menu.edit", "menu.view", "menu.help", "app.quit", "app.preferences",
                           "app.check_updates", "help.docs", "help.whats_new", "help.website", "help.feedback",
                           "help.support", "view.zoom_in", "view.zoom_out", "view.zoom_reset"})
        EXPECT_NE(find_menu_item(bar, id), nullptr) << id;
    EXPECT_FALSE(gtk_widget_get_sensitive(item("file.open_last_session")));
    EXPECT_FALSE(gtk_widget_get_sensitive(item("file.export_session")));
    EXPECT_TRUE(gtk_widget_get_sensitive(item("file.new_session")));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item("app.local_ai"))));
    // With no students the submenu holds one insensitive placeholder rather than being empty.
    EXPECT_EQ(recent_entries(), (std::vector<std::pair<std::string, bool>>{{"No Recent Students", false}}));
}

TEST(MenuBar, AReportedStateShowsNamesAsTypedAndRebuildsOnlyOnChange)
{
    // Called only to have the bar built; run on its own, this test would otherwise look up the
    // handles before any bar exists.
    menu_bar();
    auto handles = ShellHarness::get().states().try_get<app::MenuHandles>();
    ASSERT_TRUE(handles);
    app::MenuState state;
    state.has_last_session = true;
    state.export_available = true;
    state.ai_enabled = true;
    // GTK reads a single underscore in a mnemonic label as a marker, so an unescaped "snake_case"
    // would show as "snakecase". Ampersands, single or doubled, must come through unchanged.
    state.recent_students = {{"a", "Ana & Bo"}, {"b", "Li && Mo"}, {"c", "snake_case"}};
    ASSERT_TRUE(app::apply_menu_state(*handles, state));
    EXPECT_EQ(recent_entries(), (std::vector<std::pair<std::string, bool>>{
                                    {"Ana & Bo", true}, {"Li && Mo", true}, {"snake_case", true}}));
    EXPECT_TRUE(gtk_widget_get_sensitive(item("file.open_last_session")));
    EXPECT_TRUE(gtk_widget_get_sensitive(item("file.export_session")));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item("app.local_ai"))));

    // The item's id ends in the student's id, here "a". Comparing widget pointers tells a kept
    // item from a new one with the same text.
    GtkWidget* first = item("file.recent.a");
    ASSERT_TRUE(app::apply_menu_state(*handles, state));
    EXPECT_EQ(item("file.recent.a"), first) << "an unchanged list was rebuilt";

    // The other fields keep their values, so the lock has to win over has_last_session, which is
    // still true, while export stays available.
    state.navigation_locked = true;
    state.recent_students.clear();
    ASSERT_TRUE(app::apply_menu_state(*handles, state));
    EXPECT_FALSE(gtk_widget_get_sensitive(item("file.recent")));
    EXPECT_FALSE(gtk_widget_get_sensitive(item("file.new_session")));
    EXPECT_FALSE(gtk_widget_get_sensitive(item("file.open_last_session")));
    EXPECT_TRUE(gtk_widget_get_sensitive(item("file.export_session")));
    EXPECT_EQ(recent_entries(), (std::vector<std::pair<std::string, bool>>{{"No Recent Students", false}}));
}

TEST(MenuBar, ChoosingLocalAiPutsTheMarkBackUntilThePageReports)
{
    menu_bar();
    auto handles = ShellHarness::get().states().try_get<app::MenuHandles>();
    app::MenuState state;
    state.ai_enabled = false;
    // Clears the mark first, as an earlier test may have left it set on the shared bar.
    ASSERT_TRUE(app::apply_menu_state(*handles, state));
    GtkWidget* local_ai = item("app.local_ai");
    // Activating a check item flips its mark, here from off to on, so finding it off afterwards
    // means the menu's own handling put it back.
    gtk_menu_item_activate(GTK_MENU_ITEM(local_ai));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(local_ai)));
}

} // namespace
} // namespace corvane::shell::testing
