// The copy offer's decision table, the swap with one failure per step, and
// the handing side of the ticket protocol with a clock the test drives.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "app/tests/fresh_home.h"
#include "launch_gate/gate_process.h"
#include "launch_gate/relocation.h"
#include "launch_gate/tests/gate_support.h"
#include "platform/atomic_file.h"

namespace corvane::launch_gate {
namespace {

namespace fs = std::filesystem;
using app::SemanticVersion;
using testing::make_bundle;
using testing::slurp;

// For valid literals only: the parse result is dereferenced unchecked.
SemanticVersion v(const char* text) { return *SemanticVersion::parse(text); }

// ---- The decision table ------------------------------------------------

struct DecisionCase {
    const char* name;
    Occupant occupant;
    // Concerns the folder that holds the bundle, whereas read_only concerns the mount of the
    // bundle itself. Both can be true at once, as in the read-only mount rows.
    bool writable;
    bool inside_personal;
    bool read_only;
    RelocationState state;
    Decision expected;
    // Returned beside the decision and not as part of it, since a launch can simply continue and
    // still drop an outdated block.
    bool clears_block;
};

// Builds a saved state by position, with empty braces for an absent version. For example, st(true,
// "1.0.5", "1.0.5", true) was asked on the first launch, has 1.0.5 waiting, skipped that same
// version, and is told to ask at the next launch.
RelocationState st(bool asked, std::optional<std::string> pending = {}, std::optional<std::string> skipped = {},
                   bool ask_on_launch = false, std::optional<std::string> blocked = {})
{
    RelocationState s;
    s.first_launch_asked = asked;
    s.pending_update = std::move(pending);
    s.launch_skipped_for = std::move(skipped);
    s.ask_on_launch = ask_on_launch;
    s.open_blocked_for = std::move(blocked);
    return s;
}

// A default Decision means continue, so every other helper has to name its kind.
Decision cont() { return {}; }
Decision ask_first() { return Decision{Decision::Kind::Ask, false, {}, {}, {}, false}; }
// Differs from ask_first in the flag for an update and in the version, which is kept exactly as it
// was stored, build suffix included.
Decision ask_update(const char* version) { return Decision{Decision::Kind::Ask, true, version, {}, {}, false}; }
// The flag says that the personal copy is newer than the running build. It matters after a failed
// hand-off, which is then handled without an alert or a block.
Decision hand_off_to(bool newer)
{
    return Decision{Decision::Kind::HandOff, false, {}, "/h/Applications/Corvane", Note{Note::Kind::OldCopyOpened, {}}, newer};
}
// The note is left empty here. It is filled in only once the copy is made, as the upgrade test
// below shows with UpdatedFromIt.
Decision upgrade() { return Decision{Decision::Kind::UpgradeThenHandOff, false, {}, "/h/Applications/Corvane", {}, false}; }
Occupant ours(const char* version) { return PersonalCopy{"/h/Applications/Corvane", v(version)}; }

class LaunchGateDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(LaunchGateDecision, FollowsTheTable)
{
    const auto& c = GetParam();
    // The running build is 1.0.4 in every row, so 1.0.3 stands for older and 1.0.5 for newer
    // throughout the table.
    DecisionInputs in{c.occupant, c.writable, c.inside_personal, c.read_only, c.state, v("1.0.4")};
    DecisionResult result = decide(in);
    EXPECT_EQ(result.decision, c.expected) << decision_text(result.decision) << " != " << decision_text(c.expected);
    EXPECT_EQ(result.clear_open_blocked, c.clears_block);
}

const Occupant kEmpty = EmptyPlace{};
// An occupant that is not ours does not change the question: the first start asks just as it does
// for an empty place.
const Occupant kForeign = ForeignOccupant{};

// A block for 1.0.4 silences every question, even on a read-only volume with an update waiting,
// but not the hand-off to a newer personal copy. Only a writable folder clears it. A personal copy
// outranks the offers: equal or newer is opened, older is upgraded, and 1.0.4-beta.1 counts as
// older than 1.0.4. A waiting update is offered when it is newer and not skipped, or when
// ask_on_launch is set, which lets even 1.0.3 through; text that is no version, such as "soon", is
// ignored in both cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchGateDecision,
    ::testing::Values(
        DecisionCase{"writable_never_asks", kEmpty, true, false, false, st(false), cont(), false},
        // A read-only mount of the application folder itself: its parent is writable.
        DecisionCase{"read_only_mount_of_the_folder_asks", kEmpty, true, false, true, st(false), ask_first(), false},
        DecisionCase{"read_only_mount_asks_after_skip", kEmpty, true, false, true, st(true), ask_first(), false},
        DecisionCase{"read_only_mount_hands_off_to_personal_copy", ours("1.0.4"), true, false, true, st(true), hand_off_to(false), false},
        DecisionCase{"writable_clears_stale_block", kEmpty, true, false, false, st(true, {}, {}, false, "1.0.4"), cont(), true},
        DecisionCase{"inside_personal_unwritable_continues", kEmpty, false, true, false, st(false), cont(), false},
        DecisionCase{"first_start_unwritable_asks", kEmpty, false, false, false, st(false), ask_first(), false},
        DecisionCase{"foreign_occupant_first_start_asks", kForeign, false, false, false, st(false), ask_first(), false},
        DecisionCase{"after_skip_continues", kEmpty, false, false, false, st(true), cont(), false},
        DecisionCase{"read_only_volume_asks_every_time", kEmpty, false, false, true, st(true), ask_first(), false},
        DecisionCase{"newer_update_waiting_asks", kEmpty, false, false, false, st(true, "1.0.5"), ask_update("1.0.5"), false},
        DecisionCase{"skipped_update_not_asked_again", kEmpty, false, false, false, st(true, "1.0.5", "1.0.5"), cont(), false},
        DecisionCase{"skipped_update_on_read_only_volume", kEmpty, false, false, true, st(true, "1.0.5", "1.0.5"), ask_first(), false},
        DecisionCase{"other_version_skipped_asks", kEmpty, false, false, false, st(true, "1.0.6", "1.0.5"), ask_update("1.0.6"), false},
        DecisionCase{"ask_on_launch_overrides_skip", kEmpty, false, false, false, st(true, "1.0.5", "1.0.5", true), ask_update("1.0.5"), false},
        DecisionCase{"ask_on_launch_for_version_not_newer", kEmpty, false, false, false, st(true, "1.0.3", {}, true), ask_update("1.0.3"), false},
        DecisionCase{"older_pending_update_ignored", kEmpty, false, false, false, st(true, "1.0.3"), cont(), false},
        DecisionCase{"unparsable_pending_update_ignored", kEmpty, false, false, false, st(true, "soon", {}, true), cont(), false},
        DecisionCase{"pending_update_in_display_form", kEmpty, false, false, false, st(true, "1.0.5+b7"), ask_update("1.0.5+b7"), false},
        DecisionCase{"blocked_build_does_not_ask", kEmpty, false, false, true, st(false, "1.0.5", {}, true, "1.0.4"), cont(), false},
        DecisionCase{"block_of_another_build_ignored", kEmpty, false, false, false, st(false, {}, {}, false, "1.0.3"), ask_first(), false},
        DecisionCase{"same_personal_copy_hands_off", ours("1.0.4"), false, false, false, st(false), hand_off_to(false), false},
        DecisionCase{"newer_personal_copy_hands_off", ours("1.0.5"), false, false, false, st(true), hand_off_to(true), false},
        DecisionCase{"older_personal_copy_upgraded", ours("1.0.3"), false, false, false, st(true), upgrade(), false},
        DecisionCase{"pre_release_personal_copy_upgraded", ours("1.0.4-beta.1"), false, false, false, st(true), upgrade(), false},
        DecisionCase{"blocked_same_copy_continues", ours("1.0.4"), false, false, false, st(true, {}, {}, false, "1.0.4"), cont(), false},
        DecisionCase{"blocked_yet_newer_copy_hands_off", ours("1.0.5"), false, false, false, st(true, {}, {}, false, "1.0.4"), hand_off_to(true), false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The copy, the swap and the hand-off ---------------------------------

// One swap step that the substitute operations make fail.
enum class Fail { None, Copy, Verify, Trash, RenameStaging, PutBack, MoveAside, NoAck };

// Runs the real decision, swap and hand-off against substitutes for the dialogs, the file
// operations, the clock and the new copy's start. The substitutes capture the fixture and read its
// members when called, so a test may change fail or answer after relocation() has returned. A
// Relocation must therefore not outlive its fixture.
class LaunchGateSwap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Gate lines are shared by the whole process; tests that look at the first line need the
        // earlier ones gone.
        take_gate_lines();
        fs::create_directories(folder());
        make_bundle(bundle(), "1.0.4", testing::kIdentifier, "new build");
    }

    // Holds the saved state, the ticket and the acknowledgement; both sides of the hand-off meet
    // here.
    fs::path folder() const { return home_.root() / "data"; }
    fs::path bundle() const { return home_.root() / "opt" / "Corvane"; }
    fs::path personal() const { return home_.root() / "Applications"; }
    fs::path target() const { return personal() / "Corvane"; }
    fs::path trash() const { return home_.root() / "trash"; }

    Relocation relocation()
    {
        Relocation r;
        r.folder = folder();
        r.bundle = bundle();
        r.executable = bundle() / "bin" / "corvane";
        r.app_name = "Corvane";
        r.personal = personal();
        r.identifier = testing::kIdentifier;
        r.version = v("1.0.4");
        // By default the bundle lies in a folder that cannot be written, on a volume that is not
        // read-only, so a plain first launch leads to the offer.
        r.writable = [](const fs::path&) { return false; };
        r.read_only_volume = [](const fs::path&) { return false; };
        // Writes a matching bundle afresh and does not read the source, so it works whatever the
        // bundle path is; the path is just recorded for the test to check.
        r.ops.copy_bundle = [this](const fs::path& from, const fs::path& to) -> std::expected<void, std::string> {
            if (fail == Fail::Copy) return std::unexpected(std::string("cp exited with exit status: 1"));
            copied_from = from;
            make_bundle(to, "1.0.4", testing::kIdentifier, "new build");
            return {};
        };
        // Unless told to fail, this runs the real check, so the staged copy has to be complete and
        // carry the right version.
        r.ops.verify_staged_bundle = [this](const fs::path& staged) -> std::expected<void, std::string> {
            if (fail == Fail::Verify) return std::unexpected("files check: " + (staged / "bin/corvane").string() + " does not match");
            return verify_staged_bundle(staged, testing::kIdentifier, v("1.0.4"));
        };
        // The item keeps its name in this trash, which lets the rename substitute recognise a
        // put-back by the folder it comes from.
        r.ops.move_to_trash = [this](const fs::path& path) -> std::expected<fs::path, std::string> {
            if (fail == Fail::Trash) return std::unexpected(std::string("Permission denied (os error 13)"));
            fs::create_directories(trash());
            fs::rename(path, trash() / path.filename());
            return trash() / path.filename();
        };
        // Tells the three renames of a swap apart by their paths: the staged copy moving into
        // place, the old copy moving aside, and the previous occupant coming back, either from its
        // .old- name or from the trash.
        r.ops.rename = [this](const fs::path& from, const fs::path& to) -> std::expected<void, std::string> {
            const std::string name = from.filename().string();
            const bool staging = name.find(".staging-") != std::string::npos;
            const bool put_back = to == target() && (name.find(".old-") != std::string::npos || from.parent_path() == trash());
            const bool aside = from == target();
            // A put-back is attempted only after the swap itself has failed, so PutBack fails the
            // staging rename as well. The separate flag fails the put-back alone and can be joined
            // with RenameStaging.
            if ((fail == Fail::RenameStaging && staging) || ((fail == Fail::PutBack || put_back_fails) && put_back) ||
                (fail == Fail::MoveAside && aside) || (fail == Fail::PutBack && staging))
                return std::unexpected(std::string("Input/output error (os error 5)"));
            renames.push_back(name);
            fs::rename(from, to);
            return {};
        };
        r.dialogs.offer = [this](const std::string& title, const std::string& message) {
            offers.push_back(title + " | " + message);
            return answer;
        };
        r.dialogs.failure = [this](const std::string& title, const std::string& message) {
            failures.push_back(title);
            failure_messages.push_back(message);
        };
        r.open_copy = [this](const fs::path& executable) -> std::expected<void, std::string> {
            opened.push_back(executable);
            // The new copy acknowledges the ticket it finds.
            if (fail != Fail::NoAck) {
                // Acknowledging means writing the ticket's own token back. It is done before this
                // call returns, so the waiting side finds the answer without having to sit out its
                // limit.
                auto ticket = read_ticket(folder());
                if (ticket) (void)platform::write_file_atomically(folder() / kAckName, ticket->token + "\n");
            }
            return {};
        };
        // A clock that moves only when the gate sleeps.
        r.now = [this] { return clock; };
        // Time passes here without any real delay, so a wait of thirty seconds finishes at once.
        r.sleep = [this](std::chrono::milliseconds step) { clock += step; };
        r.unix_now = [] { return std::uint64_t{1700000000}; };
        return r;
    }

    // Sorted, because a directory iterator gives no fixed order. The personal folder must exist,
    // or the iterator throws.
    std::vector<std::string> entries_of_personal() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(personal())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    corvane::testing::FreshHome home_;
    Fail fail = Fail::None;
    // Joined with another failure, it makes the recovery fail too.
    bool put_back_fails = false;
    OfferAnswer answer = OfferAnswer::Copy;
    fs::path copied_from;
    std::vector<std::string> renames, offers, failures, failure_messages;
    std::vector<fs::path> opened;
    // Starts at the clock's epoch; the tests use differences only.
    std::chrono::steady_clock::time_point clock{};
};

TEST_F(LaunchGateSwap, CopyAndOpenMakesThePersonalCopyAndHandsOver)
{
    // A default state is a first launch: nothing asked, nothing waiting and nothing blocked.
    RelocationState state;
    Relocation r = relocation();
    r.updates_configured = true;
    // True means that the copy has been handed over to. In every test where the running copy goes
    // on, the result is false.
    EXPECT_TRUE(decide_and_act(r, state));
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0], "Copy Corvane to get updates? | Corvane cannot receive updates from its current location. Running a "
                         "copy from the Applications folder in your home folder makes updates possible, with your data "
                         "and the original copy unchanged.");
    EXPECT_EQ(copied_from, bundle());
    EXPECT_EQ(slurp(target() / "bin" / "corvane"), "new build");
    // The personal folder holds the finished copy alone, so the staging copy was renamed and not
    // duplicated.
    EXPECT_EQ(entries_of_personal(), std::vector<std::string>{"Corvane"});
    EXPECT_EQ(opened, std::vector<fs::path>{target() / "bin" / "corvane"});
    auto ticket = read_ticket(folder());
    ASSERT_TRUE(ticket);
    // The ticket starts out pending and is marked committed after the acknowledgement. It stays on
    // disk, so it can be read back here.
    EXPECT_EQ(ticket->state, TicketState::Committed);
    EXPECT_EQ(ticket->note, (Note{Note::Kind::Copied, {}}));
    EXPECT_EQ(ticket->target, target().string());
    EXPECT_EQ(ticket->created_at, 1700000000u);
    // Read from disk, because the answer has to be known to the next process and not just to this
    // state object.
    EXPECT_TRUE(load_relocation_state(folder()).first_launch_asked);
    auto lines = take_gate_lines();
    ASSERT_FALSE(lines.empty());
    // The decision is logged ahead of the steps that follow from it.
    EXPECT_EQ(lines[0], "decision: Ask(FirstLaunch) (personal: Empty; read-only volume: false)");
}

TEST_F(LaunchGateSwap, SkipForNowIsRememberedPerKind)
{
    answer = OfferAnswer::Skip;
    RelocationState state;
    Relocation r = relocation();
    EXPECT_FALSE(decide_and_act(r, state));
    EXPECT_TRUE(load_relocation_state(folder()).first_launch_asked);
    // The same state goes in again. With the first launch marked as asked, the folder merely being
    // unwritable is no longer a reason to ask.
    EXPECT_FALSE(decide_and_act(r, state)) << "asked again after Skip";
    EXPECT_EQ(offers.size(), 1u);

    // A waiting update is a question of its own, so the earlier skip does not cover it.
    state.pending_update = "1.0.5";
    state.ask_on_launch = true;
    r.updates_configured = true;
    EXPECT_FALSE(decide_and_act(r, state));
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_TRUE(offers[1].starts_with("Copy Corvane to get update 1.0.5? | "));
    auto saved = load_relocation_state(folder());
    // The skip is stored as a version, so 1.0.5 stays quiet while a later 1.0.6 would be offered
    // again.
    EXPECT_EQ(saved.launch_skipped_for, "1.0.5");
    // The request to ask holds for one launch. Left set, it would override the skip at every
    // start.
    EXPECT_FALSE(saved.ask_on_launch);
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(LaunchGateSwap, OlderPersonalCopyIsUpgradedThenOpened)
{
    make_bundle(target(), "1.0.3", testing::kIdentifier, "old build");
    RelocationState state;
    Relocation r = relocation();
    EXPECT_TRUE(decide_and_act(r, state));
    // Our own older copy is replaced without a question.
    EXPECT_TRUE(offers.empty());
    EXPECT_EQ(slurp(target() / "bin" / "corvane"), "new build");
    EXPECT_EQ(entries_of_personal(), std::vector<std::string>{"Corvane"}) << "moved-aside copy removed";
    auto ticket = read_ticket(folder());
    ASSERT_TRUE(ticket);
    // The version in the note is that of the running build, which the personal copy now has, and
    // not the 1.0.3 it replaced.
    EXPECT_EQ(ticket->note, (Note{Note::Kind::UpdatedFromIt, "1.0.4"}));
}

TEST_F(LaunchGateSwap, ForeignOccupantGoesToTheTrashNotAway)
{
    // A folder with no bundle manifest counts as foreign, although it has the name the copy needs.
    testing::write_text(target() / "readme", "someone else's");
    RelocationState state;
    Relocation r = relocation();
    EXPECT_TRUE(decide_and_act(r, state));
    EXPECT_EQ(slurp(trash() / "Corvane" / "readme"), "someone else's");
    EXPECT_EQ(slurp(target() / "bin" / "corvane"), "new build");
    auto lines = take_gate_lines();
    // Searched for in the whole list, so the test does not depend on how many lines come before
    // it.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "moved the occupant of " + target().string() + " to the Trash at " + (trash() / "Corvane").string()),
              lines.end());
}

struct SwapFailure {
    const char* name;
    Fail fail;
    // Chooses what is set up at the target before the swap, and so which way back is tested.
    const char* occupant; // "none", "older", "foreign"
    // Compared with what follows "copy failed: " in the last gate line; a prefix is enough, since
    // some messages continue with paths.
    const char* error_start;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class LaunchGateSwapFailure : public LaunchGateSwap, public ::testing::WithParamInterface<SwapFailure> {};

// Every failure continues from the running copy with the previous occupant
// of the target back in place and no staging copy left.
TEST_P(LaunchGateSwapFailure, PutsThePreviousOccupantBack)
{
    const auto& c = GetParam();
    // Made a string so that the comparisons below look at the text and not at pointer values.
    const std::string occupant = c.occupant;
    if (occupant == "older") make_bundle(target(), "1.0.3", testing::kIdentifier, "old build");
    if (occupant == "foreign") testing::write_text(target() / "readme", "someone else's");
    fail = c.fail;
    // This state reaches the copy step for each occupant. With none or a foreign one, the waiting
    // 1.0.5 is newer than the running 1.0.4, so the offer appears and is accepted; with an older
    // copy of ours, the upgrade starts without an offer.
    RelocationState state;
    state.first_launch_asked = true;
    state.pending_update = "1.0.5";
    Relocation r = relocation();
    EXPECT_FALSE(decide_and_act(r, state));
    // A copy that was not put in place must not be started.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(failures, std::vector<std::string>{"Corvane could not make the new copy"});
    auto lines = take_gate_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines.back().starts_with(std::string("copy failed: ") + c.error_start)) << lines.back();
    // The folder itself remains, since the staging copy was made in it, but it has to be empty
    // again.
    if (occupant == "none") EXPECT_TRUE(entries_of_personal().empty());
    else EXPECT_EQ(entries_of_personal(), std::vector<std::string>{"Corvane"});
    // The name alone would not show a wrong swap, since both builds are called Corvane; the
    // payload does.
    if (occupant == "older") EXPECT_EQ(slurp(target() / "bin" / "corvane"), "old build");
    if (occupant == "foreign") EXPECT_EQ(slurp(target() / "readme"), "someone else's");
}

// The staging rename fails three times because each occupant has its own way back: nothing to
// restore, a return from the trash, or a return from the .old- name. Trash fits the foreign
// occupant and MoveAside the older copy of ours, since those are the steps that deal with them.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchGateSwapFailure,
    ::testing::Values(SwapFailure{"copy", Fail::Copy, "older", "cp exited with exit status: 1"},
                      SwapFailure{"verify", Fail::Verify, "older", "files check: "},
                      SwapFailure{"rename_into_empty_place", Fail::RenameStaging, "none", "swap: Input/output error"},
                      SwapFailure{"trash", Fail::Trash, "foreign", "trash "},
                      SwapFailure{"rename_over_trashed_occupant", Fail::RenameStaging, "foreign", "swap: Input/output error"},
                      SwapFailure{"move_aside", Fail::MoveAside, "older", "move aside "},
                      SwapFailure{"rename_over_moved_aside_copy", Fail::RenameStaging, "older", "swap: Input/output error"}),
    [](const auto& info) { return std::string(info.param.name); });

// When even the put-back fails, the moved-aside copy stays and the next
// gate renames it back.
TEST_F(LaunchGateSwap, InterruptedSwapIsRestoredByTheNextGate)
{
    make_bundle(target(), "1.0.3", testing::kIdentifier, "old build");
    RelocationState state;
    state.first_launch_asked = true;
    Relocation r = relocation();
    fail = Fail::PutBack;
    // Called directly, so neither the decision nor the offer takes part.
    EXPECT_FALSE(copy_and_hand_off(r, Note{Note::Kind::UpdatedFromIt, "1.0.4"}, state));
    auto lines = take_gate_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("copy failed: swap failed and the old copy was not put back: ")) << lines.back();
    // The place is empty for now; the old build waits under its .old- name, which is how the next
    // run recognises it.
    EXPECT_FALSE(fs::exists(target()));

    // The renames work again from here, because the substitutes in r read this member at each
    // call.
    fail = Fail::None;
    r.writable = [](const fs::path&) { return true; }; // nothing to decide beyond the clean-up
    decide_and_act(r, state);
    lines = take_gate_lines();
    ASSERT_FALSE(lines.empty());
    // The restoring comes before the decision is logged, so the decision can take the restored
    // copy into account.
    EXPECT_EQ(lines[0], "restored " + target().string() + " after an interrupted swap");
    EXPECT_EQ(entries_of_personal(), std::vector<std::string>{"Corvane"}) << "staging copy removed too";
    EXPECT_EQ(slurp(target() / "bin" / "corvane"), "old build");
}

TEST_F(LaunchGateSwap, TrashedOccupantThatCannotComeBackIsNamed)
{
    testing::write_text(target() / "readme", "someone else's");
    RelocationState state;
    Relocation r = relocation();
    fail = Fail::RenameStaging;
    // RenameStaging by itself would let the occupant come back from the trash, so the second flag
    // is needed to reach this message.
    put_back_fails = true;
    EXPECT_FALSE(copy_and_hand_off(r, Note{Note::Kind::Copied, {}}, state));
    auto lines = take_gate_lines();
    // The message gives the place in the trash, which is where the occupant still lies.
    EXPECT_EQ(lines.back(), "copy failed: swap failed and " + (trash() / "Corvane").string() +
                                " was not put back: Input/output error (os error 5)");
}

// What the offer and the failure alert say: updates only when this build can
// find them at all, and a system folder (/opt, /usr) by that name.
TEST_F(LaunchGateSwap, TheOfferSpeaksOfUpdatesOnlyWhenThisBuildCanFindThem)
{
    // The two settings change the wording independently: whether updates are spoken of, and
    // whether the folder is called a system folder. The system paths need not exist, because the
    // offer is declined and nothing is copied.
    struct Row {
        bool updates;
        fs::path bundle;
        std::string offer;
        std::string failure;
    } rows[] = {
        {false, bundle(),
         "Copy Corvane to your home folder? | Corvane runs from a folder you cannot change. A copy in the Applications "
         "folder in your home folder runs as your own, with your data and the original copy unchanged.",
         "Corvane will continue from its current location. Your data is unchanged."},
        {false, "/usr/local/lib/corvane",
         "Copy Corvane to your home folder? | Corvane runs from a system folder. A copy in the Applications folder in "
         "your home folder runs as your own, with your data and the original copy unchanged.",
         "Corvane will continue from the system folder it is installed in. Your data is unchanged."},
        {true, bundle(),
         "Copy Corvane to get updates? | Corvane cannot receive updates from its current location. Running a copy from "
         "the Applications folder in your home folder makes updates possible, with your data and the original copy "
         "unchanged.",
         "Corvane will continue from its current location and cannot receive updates there. Your data is unchanged."},
        {true, "/opt/corvane",
         "Copy Corvane to get updates? | Corvane cannot receive updates from a system folder. Running a copy from the "
         "Applications folder in your home folder makes updates possible, with your data and the original copy unchanged.",
         "Corvane will continue from the system folder it is installed in and cannot receive updates there. Your data is "
         "unchanged."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bundle.string());
        // The fixture gathers texts over the whole test, so each row starts with empty lists.
        offers.clear();
        failure_messages.clear();
        answer = OfferAnswer::Skip;
        Relocation r = relocation();
        r.updates_configured = row.updates;
        r.bundle = row.bundle;
        RelocationState state;
        // The target must still be empty here. With the 1.0.4 copy in place, the decision would be
        // to hand off and no offer would be shown, which is why that copy is made only afterwards.
        EXPECT_FALSE(decide_and_act(r, state));
        ASSERT_EQ(offers.size(), 1u);
        EXPECT_EQ(offers[0], row.offer);

        // The alert after a hand-off that the new copy never acknowledged.
        make_bundle(target(), "1.0.4", testing::kIdentifier, "same build");
        fail = Fail::NoAck;
        r.bundle = row.bundle;
        // The false says that the copy is not newer. For a newer one the failure goes without an
        // alert, and there would be no text to compare.
        EXPECT_FALSE(hand_off(r, target(), Note{Note::Kind::OldCopyOpened, {}}, false, state));
        ASSERT_EQ(failure_messages.size(), 1u);
        EXPECT_EQ(failure_messages[0], row.failure);
        // Looks for the word itself in both texts, so a later rewording cannot bring updates back
        // in unnoticed.
        if (!row.updates) EXPECT_EQ((offers[0] + failure_messages[0]).find("update"), std::string::npos);
        fail = Fail::None;
        // The next row needs an empty target again, or it would get a hand-off and not an offer.
        fs::remove_all(target());
    }
}

TEST_F(LaunchGateSwap, UnacknowledgedHandOffIsCancelledAfterThirtySeconds)
{
    // A personal copy of the same version is opened without an offer, so this goes straight to the
    // waiting.
    make_bundle(target(), "1.0.4", testing::kIdentifier, "same build");
    fail = Fail::NoAck;
    RelocationState state;
    state.first_launch_asked = true;
    Relocation r = relocation();
    const auto started = clock;
    EXPECT_FALSE(decide_and_act(r, state));
    EXPECT_GE(clock - started, std::chrono::seconds(30));
    // The wait is made of steps, so it may run past the limit by less than 200 milliseconds of the
    // test's clock.
    EXPECT_LT(clock - started, std::chrono::milliseconds(30200));
    auto ticket = read_ticket(folder());
    ASSERT_TRUE(ticket);
    // The ticket is left in place with a new state and not deleted, so whoever reads it later can
    // see that it was withdrawn.
    EXPECT_EQ(ticket->state, TicketState::Cancelled);
    EXPECT_EQ(ticket->note, (Note{Note::Kind::OldCopyOpened, {}}));
    // The block names the running build, and a build with another version ignores it.
    EXPECT_EQ(load_relocation_state(folder()).open_blocked_for, "1.0.4");
    EXPECT_EQ(failures, std::vector<std::string>{"Corvane could not open the new copy"});
    auto lines = take_gate_lines();
    EXPECT_EQ(lines.back(), "handoff to " + target().string() + " failed: the new copy did not start");

    // The same build then starts without asking or handing off again.
    opened.clear();
    // Loaded from disk, as the next process would do. The block for 1.0.4 now matches the running
    // build, so the equal copy is passed over.
    state = load_relocation_state(folder());
    EXPECT_FALSE(decide_and_act(r, state));
    EXPECT_TRUE(opened.empty());
}

TEST_F(LaunchGateSwap, FailedHandOffToNewerCopyGoesOnToTheNewerDataScreen)
{
    make_bundle(target(), "1.0.5", testing::kIdentifier, "newer build");
    fail = Fail::NoAck;
    // Nothing has been asked yet, but a newer personal copy comes before the first-launch offer.
    RelocationState state;
    Relocation r = relocation();
    EXPECT_FALSE(decide_and_act(r, state));
    // No alert here, because the launch goes on to a screen of its own about the newer data.
    EXPECT_TRUE(failures.empty());
    // With no block saved, the next start tries the newer copy again.
    EXPECT_FALSE(load_relocation_state(folder()).open_blocked_for.has_value());
    auto lines = take_gate_lines();
    EXPECT_EQ(lines.back(),
              "handoff to newer copy " + target().string() + " failed: the new copy did not start; continuing to the newer-data screen");
}

} // namespace
} // namespace corvane::launch_gate
