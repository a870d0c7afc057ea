// The application menu's ids and events, and the state the page reports.
#include <gtest/gtest.h>

#include <map>

#include "app/all_commands.h"
#include "app/app_menu.h"
#include "config/app_context.h"
#include "base/event_sink.h"
#include "app/exit_protocol.h"
#include "app/exit_requests.h"
#include "base/state_registry.h"
#include "app/tests/recorders.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"

namespace corvane::app {
namespace {

using commands::Json;

// The menu as a record of what was done to it.
struct FakeMenu final : MenuSurface {
    std::expected<void, std::string> set_enabled(MenuItem item, bool enabled) override
    {
        if (fail_on_enable) return std::unexpected(std::string("menu refused"));
        enabled_[item] = enabled;
        return {};
    }
    std::expected<void, std::string> set_local_ai_checked(bool value) override
    {
        checked = value;
        return {};
    }
    std::expected<void, std::string> replace_recent(const std::vector<MenuEntry>& entries) override
    {
        if (fail_on_rebuild) return std::unexpected(std::string("submenu refused"));
        recent = entries;
        ++rebuilds;
        return {};
    }
    std::expected<void, std::string> set_mnemonics_enabled(bool enabled) override
    {
        mnemonics = enabled;
        return {};
    }
    // Holds only the items that set_enabled reached, so an empty map proves that no item was
    // touched; the test of refused states rests on this. Reading an item that was never set
    // through operator[] gives false.
    std::map<MenuItem, bool> enabled_;
    bool mnemonics = true;
    bool checked = false;
    // Starts with what recent_student_items gives for no students, so a first report with an empty
    // list matches what the menu shows and needs no rebuild.
    std::vector<MenuEntry> recent = recent_student_items({});
    // Counts accepted rebuilds only: replace_recent returns its refusal before it touches the list
    // or this number.
    int rebuilds = 0;
    bool fail_on_enable = false;
    bool fail_on_rebuild = false;
};

// Builds a complete state argument. The recent list is raw Json and not a typed list, so that the
// refusal cases can pass a map or an entry without a name; other cases erase or overwrite a key of
// the result.
Json state_json(bool locked, bool exporting, bool last, Json recent, bool ai)
{
    return Json{{"navigationLocked", locked}, {"exportAvailable", exporting}, {"hasLastSession", last},
                {"recentStudents", std::move(recent)}, {"aiEnabled", ai}};
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake is shared between the fixture and the handles: the commands reach it through
        // the registry, while a test sets its failure flags and reads the outcome through `menu`.
        menu = std::make_shared<FakeMenu>();
        handles = std::make_shared<MenuHandles>(menu);
        states.manage(handles);
        // The explicit type registers the recorder under the interface, which is what exit code
        // looks up, and not under its own class.
        states.manage<ExitRequests>(exits);
    }

    // Sends the state through the dispatcher as the page would and returns the single reply. The
    // two results are separate: dispatch_command returns true for a refused state as well, and the
    // refusal shows only in the outcome's ok and value. Each call has its own recorder, so only()
    // never meets the reply to an earlier call.
    commands::CallOutcome set_menu_state(Json state)
    {
        corvane::testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({states, events, context},
                                               recorder.call("set_menu_state", Json{{"state", std::move(state)}})));
        return recorder.only();
    }

    std::shared_ptr<FakeMenu> menu;
    std::shared_ptr<MenuHandles> handles;
    std::shared_ptr<testing::RecordedExits> exits = std::make_shared<testing::RecordedExits>();
    StateRegistry states;
    testing::RecordedEvents events;
    AppContext context;
};

struct EventCase {
    const char* id;
    const char* event; // null: nothing happens
    // JSON null for an event without data, and compared like any other payload; not looked at when
    // `event` is null.
    Json payload;
};

TEST_F(MenuTest, ChosenItemsBecomeTheirEvents)
{
    // A recent student's item id is "file.recent." followed by the student id, and everything
    // after that prefix is the payload, so dots inside it survive: "file.recent.a.b.c" opens
    // "a.b.c". The prefix with nothing after it names no student and does nothing. The other ids
    // must match in full, so a capital letter or a trailing space is enough to make an id unknown.
    const std::vector<EventCase> cases = {
        {"app.preferences", "menu://preferences", nullptr},
        {"app.check_updates", "menu://check-updates", nullptr},
        {"app.local_ai", "menu://toggle-local-ai", nullptr},
        {"file.new_session", "menu://new-session", nullptr},
        {"file.open_last_session", "menu://open-last-session", nullptr},
        {"file.export_session", "menu://export-session", nullptr},
        {"file.recent.s-1", "menu://open-student", "s-1"},
        {"file.recent.a.b.c", "menu://open-student", "a.b.c"},
        {"view.zoom_in", "menu://zoom", "in"},
        {"view.zoom_out", "menu://zoom", "out"},
        {"view.zoom_reset", "menu://zoom", "reset"},
        {"help.docs", "menu://open-docs", nullptr},
        {"help.whats_new", "menu://whats-new", nullptr},
        {"help.website", "menu://open-website", nullptr},
        {"help.feedback", "menu://open-feedback", nullptr},
        {"help.support", "menu://open-support", nullptr},
        {"help.about", "menu://about", nullptr},
        {"file.recent.", nullptr, nullptr},
        {"file.recent_empty", nullptr, nullptr},
        {"file.recent", nullptr, nullptr},
        {"menu.file", nullptr, nullptr},
        {"APP.PREFERENCES", nullptr, nullptr},
        {"app.preferences ", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // All cases share one sink; without clearing it, the size and index checks below would see
        // the events of earlier ids.
        events.seen.clear();
        handle_menu_event({states, events, context}, c.id);
        if (c.event == nullptr) {
            EXPECT_TRUE(events.seen.empty()) << c.id;
            continue;
        }
        // Has to stop the test on failure, because the next lines index the first element.
        ASSERT_EQ(events.seen.size(), 1u) << c.id;
        EXPECT_EQ(events.seen[0].first, c.event) << c.id;
        EXPECT_EQ(events.seen[0].second, c.payload) << c.id;
    }
    // Covers the whole table at once: no id in it, known or unknown, may ask for an exit.
    EXPECT_TRUE(exits->statuses.empty());
}

TEST_F(MenuTest, QuitIsAnExitRequestAndNoEvent)
{
    // Without open databases the exit request ends the application at once.
    handle_menu_event({states, events, context}, "app.quit");
    EXPECT_TRUE(events.seen.empty());
    // The list must hold one zero exactly; a second entry would mean that one click asked for two
    // exits.
    EXPECT_EQ(exits->statuses, std::vector<int>{0});
}

TEST_F(MenuTest, LocalAiMarkFollowsOnlyWhatThePageReported)
{
    menu->checked = true; // the menu flipped it on the click
    handle_menu_event({states, events, context}, "app.local_ai");
    // The page has reported nothing yet, so the handler puts the mark back to off although the
    // click had turned it on. The page gets the event and decides.
    EXPECT_FALSE(menu->checked);
    ASSERT_TRUE(set_menu_state(state_json(false, false, false, Json::array(), true)).ok);
    EXPECT_TRUE(menu->checked);
    // The same click in the other direction: the menu turned the mark off, and the handler must
    // restore the reported true. This tells restoring the last report apart from merely clearing
    // the mark.
    menu->checked = false;
    handle_menu_event({states, events, context}, "app.local_ai");
    EXPECT_TRUE(menu->checked);
}

struct EnableCase {
    // What the page reports; the four flags below are the expected enabled states.
    bool locked, exporting, last;
    bool new_session, open_last, export_report, recent;
};

TEST_F(MenuTest, ReportedStateEnablesTheItems)
{
    // The rows pin down three rules. New session and recent students need an unlocked navigation;
    // the last session needs that and a session to open; export follows its own flag, locked or
    // not. So the fourth row, with all three inputs true, leaves export alone enabled.
    const std::vector<EnableCase> cases = {
        {false, false, false, true, false, false, true},
        {false, true, true, true, true, true, true},
        {true, false, true, false, false, false, false},
        {true, true, true, false, false, true, false},
        {false, false, true, true, true, false, true},
    };
    for (const auto& c : cases) {
        // The cases run on one menu, so a report must also undo the one before: export goes off,
        // on, off, on, off over the five rows.
        ASSERT_TRUE(set_menu_state(state_json(c.locked, c.exporting, c.last, Json::array(), false)).ok);
        EXPECT_EQ(menu->enabled_[MenuItem::NewSession], c.new_session);
        EXPECT_EQ(menu->enabled_[MenuItem::OpenLastSession], c.open_last);
        EXPECT_EQ(menu->enabled_[MenuItem::ExportSession], c.export_report);
        EXPECT_EQ(menu->enabled_[MenuItem::RecentStudents], c.recent);
        // A locked navigation is a recording screen: its Alt chords are the page's.
        EXPECT_EQ(menu->mnemonics, !c.locked);
    }
}

TEST_F(MenuTest, RecentStudentsAreRebuiltOnlyWhenTheListChanged)
{
    // The names carry an ampersand and an underscore so that the label check at the end of the
    // test can show how each is treated.
    const Json two = Json::array({{{"id", "a"}, {"name", "Ana & Bo"}}, {{"id", "b"}, {"name", "snake_case"}}});
    struct Step {
        Json recent;
        // The running total since the start of the test, not the rebuilds of this step; an
        // unchanged number means the step must leave the submenu alone.
        int rebuilds;
    };
    // Order matters, since each list is compared with the one shown by the step before. The step
    // with the extra key keeps the total at 3 because just the id and name count.
    const std::vector<Step> steps = {
        {Json::array(), 0}, // the placeholder already shows
        {two, 1},
        {two, 1}, // same ids, names and order
        {Json::array({two[1], two[0]}), 2},                                  // order changed
        {Json::array({two[1], {{"id", "a"}, {"name", "Ana & Bea"}}}), 3},   // a name changed
        {Json::array({two[1], {{"id", "a"}, {"name", "Ana & Bea"}, {"extra", 1}}}), 3}, // extra key ignored
        {Json::array(), 4},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(set_menu_state(state_json(false, false, false, step.recent, false)).ok);
        EXPECT_EQ(menu->rebuilds, step.rebuilds) << step.recent.dump();
    }
    // An emptied list brings back the disabled placeholder, whose id handle_menu_event ignores.
    EXPECT_EQ(menu->recent, (std::vector<MenuEntry>{{"No Recent Students", "file.recent_empty", false}}));

    ASSERT_TRUE(set_menu_state(state_json(false, false, false, two, false)).ok);
    // The item id is the prefix plus the student id, the same form that handle_menu_event takes
    // apart again.
    EXPECT_EQ(menu->recent, (std::vector<MenuEntry>{{"Ana & Bo", "file.recent.a", true},
                                                    {"snake__case", "file.recent.b", true}}));
}

TEST_F(MenuTest, AFailedRebuildIsRedoneByTheNextReport)
{
    const Json one = Json::array({{{"id", "a"}, {"name", "Ana"}}});
    menu->fail_on_rebuild = true;
    auto reply = set_menu_state(state_json(false, false, false, one, true));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "submenu refused");
    EXPECT_TRUE(menu->checked); // done before the failure, stays done
    menu->fail_on_rebuild = false;
    // Sends the same list again. Had the refused list been remembered as shown, this report would
    // count as unchanged and the total would stay 0 instead of reaching 1.
    ASSERT_TRUE(set_menu_state(state_json(false, false, false, one, true)).ok);
    EXPECT_EQ(menu->rebuilds, 1);
}

TEST_F(MenuTest, RefusesAnIncompleteOrIllTypedStateAndChangesNothing)
{
    struct Refusal {
        Json state;
        std::string text;
    };
    // The refused states are built with every flag true, so a report applied in part would leave a
    // trace in the fake.
    Json no_ai = state_json(true, true, true, Json::array(), true);
    no_ai.erase("aiEnabled");
    Json text_lock = state_json(true, true, true, Json::array(), true);
    text_lock["navigationLocked"] = "yes";
    const std::string prefix = "invalid args `state` for command `set_menu_state`: ";
    const std::vector<Refusal> refusals = {
        {no_ai, prefix + "missing field `aiEnabled`"},
        {text_lock, prefix + "invalid type: string \"yes\", expected a boolean"},
        {state_json(true, true, true, Json::object(), true), prefix + "invalid type: map, expected a sequence"},
        {state_json(true, true, true, Json::array({{{"id", "a"}}}), true), prefix + "missing field `name`"},
        {state_json(true, true, true, Json::array({{{"id", ""}, {"name", "x"}}}), true),
         prefix + "invalid value: string \"\", expected a student id that is not empty"},
        {Json::array(), prefix + "invalid type: sequence, expected struct MenuState"},
    };
    for (const auto& r : refusals) {
        auto reply = set_menu_state(r.state);
        EXPECT_FALSE(reply.ok) << r.state.dump();
        EXPECT_EQ(reply.value, r.text);
    }
    // The state has to be read completely before the first change to the menu: after six refusals
    // no item was set, not even in the cases where just one field or one student entry is wrong.
    EXPECT_TRUE(menu->enabled_.empty());
    EXPECT_FALSE(menu->checked);
    EXPECT_EQ(menu->rebuilds, 0);
}

TEST(MenuCommands, SetMenuStateNeedsTheMenu)
{
    StateRegistry states;
    NullEventSink events;
    AppContext context;
    corvane::testing::CallRecorder recorder;
    // The command is known, so dispatching succeeds even with an empty registry; the missing menu
    // is reported in the reply.
    ASSERT_TRUE(commands::dispatch_command(
        {states, events, context},
        recorder.call("set_menu_state", Json{{"state", state_json(false, false, false, Json::array(), false)}})));
    EXPECT_EQ(recorder.only().value, "state not managed for field `state` on command `set_menu_state`. You must call "
                                     "`.manage()` before using this command");
}

TEST(MenuCommands, TitleMenusAreRefusedOnThisPlatform)
{
    StateRegistry states;
    NullEventSink events;
    AppContext context;
    // The name is checked before the platform: a known name gets the platform message, any other
    // name its own. Names are case-sensitive, so "File" is unknown while "file" is not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file", "title menus exist only on Windows"},
        {"help", "title menus exist only on Windows"},
        {"File", "unknown title menu: File"},
        {"window", "unknown title menu: window"},
    };
    for (const auto& [name, text] : cases) {
        corvane::testing::CallRecorder recorder;
        ASSERT_TRUE(commands::dispatch_command({states, events, context},
                                               recorder.call("show_title_menu", Json{{"name", name}, {"x", 4}, {"y", 30}})));
        // Keeps the check independent of whether the reply has arrived by the time
        // dispatch_command returns.
        ASSERT_TRUE(recorder.wait_for(1));
        EXPECT_EQ(recorder.only().value, text);
    }
}

TEST(MenuLabels, ShowNamesExactlyAsTyped)
{
    EXPECT_EQ(escape_menu_label("Ana & Bo"), "Ana & Bo");
    EXPECT_EQ(escape_menu_label("A && B"), "A && B");
    // Each underscore is doubled on its own and ampersands stay as they are: one leading and two
    // trailing underscores become two and four.
    EXPECT_EQ(escape_menu_label("_lead__"), "__lead____");
}

} // namespace
} // namespace corvane::app
