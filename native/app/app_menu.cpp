/*
 * Carries menu choices to the page and the page's reports back to the menu. A chosen id goes
 * through handle_menu_event, which resolves it with menu_action_for and then either requests the
 * window exit or emits an event. In the other direction, set_menu_state parses its JSON with the
 * read_json overloads and apply_menu_state pushes the result to the MenuSurface. Both directions
 * meet in MenuHandles, whose ai_checked and shown_recent each have their own mutex.
 */
#include "app/app_menu.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/event_sink.h"
#include "app/exit_protocol.h"
#include "base/log.h"
#include "base/state_registry.h"
#include "commands/command_table.h"
#include "commands/json_reader.h"

namespace corvane::app {
namespace {

constexpr log::Target kMenuLog{"corvane_lib::menu"};
// recent_student_items puts this before the student id and menu_action_for cuts it off again, so
// both must use the same text.
constexpr std::string_view kRecentPrefix = "file.recent.";

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

template <class T>
std::expected<T, std::string> field(const nlohmann::json& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected(missing_field(key));
    return commands::read_json_value<T>(*it);
}

struct EventEntry {
    std::string_view id;
    std::string_view event;
    std::string_view payload; // empty: null
};

// The lookup takes the first entry whose id matches, so ids must stay unique. Events may repeat:
// the three zoom items share one and differ only in payload.
constexpr std::array kEvents = std::to_array<EventEntry>({
    {"app.preferences", "menu://preferences", ""},
    {"app.check_updates", "menu://check-updates", ""},
    {"app.local_ai", "menu://toggle-local-ai", ""},
    {"file.new_session", "menu://new-session", ""},
    {"file.open_last_session", "menu://open-last-session", ""},
    {"file.export_session", "menu://export-session", ""},
    {"view.zoom_in", "menu://zoom", "in"},
    {"view.zoom_out", "menu://zoom", "out"},
    {"view.zoom_reset", "menu://zoom", "reset"},
    {"help.docs", "menu://open-docs", ""},
    {"help.whats_new", "menu://whats-new", ""},
    {"help.website", "menu://open-website", ""},
    {"help.feedback", "menu://open-feedback", ""},
    {"help.support", "menu://open-support", ""},
    {"help.about", "menu://about", ""},
});

} // namespace

std::expected<RecentStudent, std::string> read_json(const nlohmann::json& value, std::type_identity<RecentStudent>)
{
    if (!value.is_object()) return std::unexpected(commands::json_text::invalid_type(value, "struct RecentStudent"));
    auto id = field<std::string>(value, "id");
    if (!id) return std::unexpected(id.error());
    // An empty id would make an entry that opens no student.
    if (id->empty())
        return std::unexpected(commands::json_text::invalid_value(value.at("id"), "a student id that is not empty"));
    auto name = field<std::string>(value, "name");
    if (!name) return std::unexpected(name.error());
    return RecentStudent{std::move(*id), std::move(*name)};
}

// Fields are read in a fixed order and the first failure is returned, so a report with several bad
// fields names just one of them and no partly filled state reaches the caller.
std::expected<MenuState, std::string> read_json(const nlohmann::json& value, std::type_identity<MenuState>)
{
    if (!value.is_object()) return std::unexpected(commands::json_text::invalid_type(value, "struct MenuState"));
    MenuState state;
    auto locked = field<bool>(value, "navigationLocked");
    if (!locked) return std::unexpected(locked.error());
    auto exporting = field<bool>(value, "exportAvailable");
    if (!exporting) return std::unexpected(exporting.error());
    auto last = field<bool>(value, "hasLastSession");
    if (!last) return std::unexpected(last.error());
    auto recent = field<std::vector<RecentStudent>>(value, "recentStudents");
    if (!recent) return std::unexpected(recent.error());
    auto ai = field<bool>(value, "aiEnabled");
    if (!ai) return std::unexpected(ai.error());
    state.navigation_locked = *locked;
    state.export_available = *exporting;
    state.has_last_session = *last;
    state.recent_students = std::move(*recent);
    state.ai_enabled = *ai;
    return state;
}

std::string escape_menu_label(std::string_view label)
{
    std::string out;
    out.reserve(label.size());
    // Going byte by byte is fine for UTF-8, where the byte of "_" never occurs inside a multi-byte
    // character: "a_b" becomes "a__b".
    for (char c : label) {
        out.push_back(c);
        if (c == '_') out.push_back('_');
    }
    return out;
}

std::vector<MenuEntry> recent_student_items(const std::vector<RecentStudent>& students)
{
    std::vector<MenuEntry> entries;
    if (students.empty()) {
        // The id has "_" where the prefix has ".", so menu_action_for does not take it for a
        // student.
        entries.push_back({"No Recent Students", "file.recent_empty", false});
        return entries;
    }
    entries.reserve(students.size());
    // Only the label is escaped. The id stays raw because menu_action_for hands it back to the
    // page as it is.
    for (const auto& student : students)
        entries.push_back({escape_menu_label(student.name), std::string(kRecentPrefix) + student.id, true});
    return entries;
}

std::optional<MenuAction> menu_action_for(std::string_view id)
{
    if (id == "app.quit") return MenuAction{MenuAction::Kind::Quit, {}, nullptr};
    for (const auto& entry : kEvents) {
        if (entry.id != id) continue;
        nlohmann::json payload = nullptr;
        if (!entry.payload.empty()) payload = std::string(entry.payload);
        return MenuAction{MenuAction::Kind::Event, std::string(entry.event), std::move(payload)};
    }
    // The strict comparison refuses the bare 12-character prefix, which carries no student id;
    // "file.recent.42" yields the payload "42".
    if (id.size() > kRecentPrefix.size() && id.starts_with(kRecentPrefix))
        return MenuAction{MenuAction::Kind::Event, "menu://open-student", std::string(id.substr(kRecentPrefix.size()))};
    return std::nullopt;
}

void reset_local_ai_check(MenuHandles& handles)
{
    // The value is copied under the lock, which is released before the surface is called, so a
    // slow widget call does not block a new report.
    bool checked = false;
    {
        std::lock_guard lock(handles.ai_checked_lock);
        checked = handles.ai_checked;
    }
    if (auto reset = handles.surface->set_local_ai_checked(checked); !reset)
        kMenuLog.error("menu: failed to reset Local AI check: {}", reset.error());
}

void handle_menu_event(const commands::AppHandle& app, std::string_view id)
{
    auto action = menu_action_for(id);
    if (!action) return;
    if (action->kind == MenuAction::Kind::Quit) {
        request_window_exit(app);
        return;
    }
    if (id == "app.local_ai") {
        // The menu flips the mark by itself; it follows only what the page
        // reports, so it goes back until the page's report changes it.
        if (auto handles = app.states.try_get<MenuHandles>()) reset_local_ai_check(*handles);
    }
    // A std::exception from emit ends as a log line here and does not reach the shell.
    try {
        app.events.emit(action->event, action->payload);
    } catch (const std::exception& error) {
        kMenuLog.error("menu: failed to emit {}: {}", action->event, error.what());
    }
}

std::expected<void, std::string> apply_menu_state(MenuHandles& handles, const MenuState& state)
{
    {
        // Stored before any widget is touched, so a later reset_local_ai_check uses the newest
        // report even when a step below fails.
        std::lock_guard lock(handles.ai_checked_lock);
        handles.ai_checked = state.ai_enabled;
    }
    MenuSurface& menu = *handles.surface;
    // The steps run unconditionally and stop at the first failure, leaving the earlier ones
    // applied; the next report sets them all again. While navigation is locked, Open Last Session
    // is off even if a last session exists, but Export Session follows its own flag alone.
    const bool free = !state.navigation_locked;
    if (auto done = menu.set_mnemonics_enabled(free); !done) return done;
    if (auto done = menu.set_local_ai_checked(state.ai_enabled); !done) return done;
    if (auto done = menu.set_enabled(MenuItem::NewSession, free); !done) return done;
    if (auto done = menu.set_enabled(MenuItem::OpenLastSession, state.has_last_session && free); !done) return done;
    if (auto done = menu.set_enabled(MenuItem::ExportSession, state.export_available); !done) return done;
    if (auto done = menu.set_enabled(MenuItem::RecentStudents, free); !done) return done;

    // Held across the comparison, the rebuild and the update, so overlapping reports cannot leave
    // shown_recent describing another list than the submenu. The comparison covers order, ids and
    // names, so a rename or reordering also rebuilds. An empty first report equals the initial
    // empty list and returns without calling replace_recent.
    std::lock_guard lock(handles.shown_recent_lock);
    if (handles.shown_recent == state.recent_students) return {};
    // `shown_recent` changes only once the submenu shows the new list, so a
    // failed rebuild is redone completely by the next report.
    if (auto done = menu.replace_recent(recent_student_items(state.recent_students)); !done) return done;
    handles.shown_recent = state.recent_students;
    ++handles.recent_rebuilds;
    return {};
}

std::expected<void, std::string> show_title_menu(std::string_view name)
{
    if (name != "file" && name != "edit" && name != "view" && name != "help")
        return std::unexpected(fmt::format("unknown title menu: {}", name));
    // The page draws its own title bar with these menus only on Windows.
    return std::unexpected(std::string("title menus exist only on Windows"));
}

void register_menu_commands(commands::CommandTable& table)
{
    using commands::Mode;
    table.bind("set_menu_state", Mode::Thread, commands::arg<MenuState>("state"),
               commands::state<MenuHandles>("state"),
               [](MenuState state, MenuHandles& handles) { return apply_menu_state(handles, state); });
    // The coordinates are bound to match the command's arguments, but only the name decides the
    // reply.
    table.bind("show_title_menu", Mode::Task, commands::arg<std::string>("name"), commands::arg<std::int32_t>("x"),
               commands::arg<std::int32_t>("y"),
               [](std::string name, std::int32_t, std::int32_t) { return show_title_menu(name); });
}

} // namespace corvane::app
