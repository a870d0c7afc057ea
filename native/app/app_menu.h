#pragma once
// The application menu as the application sees it, apart from the widgets
// that show it: the item ids and their events, the state the page reports
// through `set_menu_state`, and the handles of the items that change. The
// shell builds the widgets (shell/menu_bar.*) and hands them in as a
// MenuSurface.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_call.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::app {

struct RecentStudent {
    std::string id;
    std::string name;
    friend bool operator==(const RecentStudent&, const RecentStudent&) = default;
};

// What the page reports for the menu bar.
struct MenuState {
    bool navigation_locked = false;
    bool export_available = false;
    bool has_last_session = false;
    std::vector<RecentStudent> recent_students;
    bool ai_enabled = false;
};

std::expected<RecentStudent, std::string> read_json(const nlohmann::json& value, std::type_identity<RecentStudent>);
std::expected<MenuState, std::string> read_json(const nlohmann::json& value, std::type_identity<MenuState>);

// One entry of the Recent Students submenu.
struct MenuEntry {
    std::string label; // already escaped for the menu
    std::string id;
    bool enabled = true;
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The menu's mnemonic marker is "_": a literal one is written twice, so a
// name shows exactly as typed ("&" needs nothing, it has no meaning here).
std::string escape_menu_label(std::string_view label);

// The entries for a list of students: one disabled "No Recent Students" for
// an empty list, else one enabled entry per student, "file.recent." + id.
std::vector<MenuEntry> recent_student_items(const std::vector<RecentStudent>& students);

// The items whose state changes while the application runs.
enum class MenuItem { NewSession, OpenLastSession, ExportSession, RecentStudents };

// The widgets behind the menu. Every call runs on the main thread; a failure
// is the menu layer's text.
class MenuSurface {
public:
    virtual ~MenuSurface() = default;
    virtual std::expected<void, std::string> set_enabled(MenuItem item, bool enabled) = 0;
    virtual std::expected<void, std::string> set_local_ai_checked(bool checked) = 0;
    // Removes every entry of Recent Students and appends these in order.
    virtual std::expected<void, std::string> replace_recent(const std::vector<MenuEntry>& entries) = 0;
    // Whether Alt and a letter open the menus. While the page records, its
    // Alt chords (a peer's mark) must reach the page instead.
    virtual std::expected<void, std::string> set_mnemonics_enabled(bool enabled) = 0;
};

// Registered once, when the menu is built.
struct MenuHandles {
    explicit MenuHandles(std::shared_ptr<MenuSurface> surface) : surface(std::move(surface)) {}

    std::shared_ptr<MenuSurface> surface;
    std::mutex shown_recent_lock;
    std::vector<RecentStudent> shown_recent; // what Recent Students shows now
    std::mutex ai_checked_lock;
    bool ai_checked = false; // the Local AI state the page last reported
    std::uint64_t recent_rebuilds = 0; // guarded by shown_recent_lock
};

// What choosing an item does: an event for the page, or the exit request.
struct MenuAction {
    enum class Kind { Event, Quit } kind = Kind::Event;
    std::string event;
    nlohmann::json payload;
};
std::optional<MenuAction> menu_action_for(std::string_view id);

// The handler of chosen items. Never fails towards the shell. Main thread.
void handle_menu_event(const commands::AppHandle& app, std::string_view id);

// Puts the Local AI mark back to what the page last reported.
void reset_local_ai_check(MenuHandles& handles);

// The body of `set_menu_state`: the menus' Alt keys (off while navigation is
// locked, that is while a recording screen is open), enabled states, the
// Local AI mark and the Recent Students entries (rebuilt only when the list
// changed).
std::expected<void, std::string> apply_menu_state(MenuHandles& handles, const MenuState& state);

// The body of `show_title_menu` on a build without title menus.
std::expected<void, std::string> show_title_menu(std::string_view name);

// set_menu_state and show_title_menu.
void register_menu_commands(commands::CommandTable& table);

} // namespace corvane::app
