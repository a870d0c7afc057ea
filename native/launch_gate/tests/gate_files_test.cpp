// The gate's small files: the ticket's strict reading, the state's lenient
// one, the pending log's bound, and the atomic writer under kill -9.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "app/tests/fresh_home.h"
#include "launch_gate/gate_files.h"
#include "launch_gate/gate_process.h"
#include "launch_gate/tests/gate_support.h"
#include "platform/atomic_file.h"

namespace corvane::launch_gate {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::write_text;

// This is the exact text ticket_json must produce, so member order and the absence of spaces
// count. The refused cases below are cut from it by searching for literal fragments, so a change
// here must be matched in those fragments.
const char* kGoodTicket =
    R"({"token":"0123456789abcdef0123456789abcdef","parentPid":42,"target":"/home/u/Applications/Corvane","note":{"kind":"updatedFromIt","version":"1.0.4"},"version":"1.0.4","state":"pending","createdAt":1700000000})";

TEST(LaunchGateFiles, TicketIsWrittenInItsMemberOrderAndReadsBack)
{
    Ticket ticket{"0123456789abcdef0123456789abcdef", 42, "/home/u/Applications/Corvane",
                  Note{Note::Kind::UpdatedFromIt, "1.0.4"}, "1.0.4", TicketState::Pending, 1700000000};
    EXPECT_EQ(ticket_json(ticket), kGoodTicket);
    EXPECT_EQ(parse_ticket(kGoodTicket), ticket);
}

// The name becomes part of the generated test's name, so it must be unique and hold only letters,
// digits and underscores.
struct BadTicket {
    const char* name;
    // Owned, because replaced() returns a temporary string that a plain pointer would outlive.
    std::string text;
};

class LaunchGateTicketRefused : public ::testing::TestWithParam<BadTicket> {};

TEST_P(LaunchGateTicketRefused, ReadsAsNoTicket) { EXPECT_FALSE(parse_ticket(GetParam().text).has_value()); }

// Replaces the first occurrence only. The fragment must be there: a failed find yields npos, and
// std::string::replace then throws std::out_of_range, so a stale fragment cannot quietly test the
// good ticket.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Most cases spoil the good ticket in one spot. 4294967296 is 2^32, which would turn into 0 if it
// were cut to 32 bits, so the range has to be checked before narrowing. The repeated state has the
// same value both times, so the repetition alone is what is refused. The fragment for
// missing_member ends in a comma and so matches the ticket's own version; the one inside the note
// is followed by a brace.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchGateTicketRefused,
    ::testing::Values(BadTicket{"missing_member", replaced(kGoodTicket, R"("version":"1.0.4",)", "")},
                      BadTicket{"member_twice", replaced(kGoodTicket, R"("state":"pending")", R"("state":"pending","state":"pending")")},
                      BadTicket{"pid_is_text", replaced(kGoodTicket, R"("parentPid":42)", R"("parentPid":"42")")},
                      BadTicket{"pid_too_large", replaced(kGoodTicket, R"("parentPid":42)", R"("parentPid":4294967296)")},
                      BadTicket{"pid_negative", replaced(kGoodTicket, R"("parentPid":42)", R"("parentPid":-1)")},
                      BadTicket{"unknown_state", replaced(kGoodTicket, R"("state":"pending")", R"("state":"done")")},
                      BadTicket{"unknown_note", replaced(kGoodTicket, R"("kind":"updatedFromIt")", R"("kind":"moved")")},
                      BadTicket{"note_without_version", replaced(kGoodTicket, R"(,"version":"1.0.4"},)", R"(},)")},
                      BadTicket{"trailing_characters", std::string(kGoodTicket) + "x"},
                      BadTicket{"not_an_object", "[1,2]"}, BadTicket{"empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchGateFiles, TicketIgnoresExtraMembers)
{
    // The unknown member holds an array and stands before a required one, so the reader has to
    // step over a nested value and still find state.
    auto ticket = parse_ticket(replaced(kGoodTicket, R"("state")", R"("extra":[1],"state")"));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->state, TicketState::Pending);
}

TEST(LaunchGateFiles, RelocationStateReadsLeniently)
{
    // The three members left unset show how defaults are written: false for flags, null for an
    // absent version.
    RelocationState all;
    all.first_launch_asked = true;
    all.pending_update = "1.0.5";
    all.open_blocked_for = "1.0.4";
    EXPECT_EQ(relocation_state_json(all),
              R"({"firstLaunchAsked":true,"askOnLaunch":false,"pendingUpdate":"1.0.5","launchSkippedFor":null,"openBlockedFor":"1.0.4","oldCopyNoteShown":false})");
    EXPECT_EQ(parse_relocation_state(relocation_state_json(all)), all);

    // Absent members keep their defaults and unknown ones are passed over, so only the one flag
    // differs from a fresh state.
    RelocationState partial;
    partial.ask_on_launch = true;
    EXPECT_EQ(parse_relocation_state(R"({"askOnLaunch":true,"future":{"x":1}})"), partial);
    EXPECT_EQ(parse_relocation_state("{not json"), RelocationState{});
    // One member of the wrong type discards the whole state: firstLaunchAsked is well formed here,
    // yet it is dropped too.
    EXPECT_EQ(parse_relocation_state(R"({"askOnLaunch":"yes","firstLaunchAsked":true})"), RelocationState{});
}

TEST(LaunchGateFiles, AtomicWriterUsesATemporaryNameBesideTheTarget)
{
    corvane::testing::FreshHome home;
    const fs::path target = home.root() / "relocation-state.json";
    auto temporary = platform::atomic_temporary_path(target);
    // A rename replaces a file in one step only within one file system, hence the same folder.
    EXPECT_EQ(temporary.parent_path(), home.root());
    EXPECT_TRUE(temporary.filename().string().starts_with("relocation-state.tmp-"));
    // The .json ending is gone: 21 characters of prefix and a 32-character suffix make 53.
    EXPECT_EQ(temporary.filename().string().size(), std::string("relocation-state.tmp-").size() + 32);
    ASSERT_TRUE(platform::write_file_atomically(target, "new"));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(home.root()), fs::directory_iterator()), 1) << "no temporary left";
}

// A process killed at any point of a write leaves the old or the new content,
// never a mix or an empty file.
TEST(LaunchGateFiles, AtomicWriterSurvivesKillAtAnyPoint)
{
    corvane::testing::FreshHome home;
    const fs::path target = home.root() / "relocation-state.json";
    // The two contents differ in both length and letter, so a cut, mixed or empty file equals
    // neither.
    const std::string old_content(20000, 'o');
    const std::string new_content(30000, 'n');
    // How long one whole write takes here (fork to exit), so that the kills
    // fall before, inside and after the writes on a fast or a slow disk.
    auto write_in_child = [&] {
        // The child leaves through _exit, so it runs none of the test program's exit handlers and
        // does not flush stdio buffers inherited from the parent.
        pid_t child = ::fork();
        if (child == 0) {
            auto written = platform::write_file_atomically(target, new_content);
            ::_exit(written ? 0 : 1);
        }
        return child;
    };
    ASSERT_TRUE(platform::write_file_atomically(target, old_content));
    const auto timing_start = std::chrono::steady_clock::now();
    pid_t timed = write_in_child();
    ASSERT_GE(timed, 0);
    int timed_status = 0;
    ASSERT_EQ(::waitpid(timed, &timed_status, 0), timed);
    ASSERT_TRUE(WIFEXITED(timed_status) && WEXITSTATUS(timed_status) == 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timing_start);
    // One and a half times the measured write: 400 microseconds give delays of 0 to 599, so about
    // a third of the kills come after a write of that length. The floor of 100 also keeps the
    // modulo below from dividing by zero.
    const long span = std::max<long>(whole.count() * 3 / 2, 100);

    // The fixed seed repeats the same draws on every run; the delays still vary with the measured
    // span.
    std::mt19937 random(12345);
    int saw_new = 0;
    for (int trial = 0; trial < 200; ++trial) {
        // Without this reset, one finished write would leave the new content in place and later
        // trials would show nothing.
        ASSERT_TRUE(platform::write_file_atomically(target, old_content));
        pid_t child = write_in_child();
        ASSERT_GE(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % span));
        ::kill(child, SIGKILL);
        int status = 0;
        // Reaping the child makes sure it has stopped writing before the target is read. Until
        // then its pid stays taken, so the kill cannot hit another process even if the child had
        // already finished.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string now = slurp(target);
        ASSERT_TRUE(now == old_content || now == new_content) << "trial " << trial << ": " << now.size() << " bytes";
        if (now == new_content) ++saw_new;
    }
    // Some writes got through before their kill: the new content is reachable.
    EXPECT_GT(saw_new, 0);
}

TEST(LaunchGateFiles, PendingLogIsAppendedAndEmptiedWhenOverItsBound)
{
    corvane::testing::FreshHome home;
    // Lines given in one call share its time and pid.
    append_pending_log(home.root(), {"first", "second"}, 1700000000, 7);
    EXPECT_EQ(slurp(home.root() / kPendingLogName), "unix=1700000000 pid=7 first\nunix=1700000000 pid=7 second\n");
    append_pending_log(home.root(), {"third"}, 1700000001, 8);
    EXPECT_EQ(slurp(home.root() / kPendingLogName),
              "unix=1700000000 pid=7 first\nunix=1700000000 pid=7 second\nunix=1700000001 pid=8 third\n");
    // 65537 bytes is one over the bound, so the old content goes before the new line is written.
    write_text(home.root() / kPendingLogName, std::string(65537, 'x'));
    append_pending_log(home.root(), {"fresh"}, 5, 9);
    EXPECT_EQ(slurp(home.root() / kPendingLogName), "unix=5 pid=9 fresh\n");
    // Exactly 65536 bytes is still within the bound. The size is judged before appending, so the
    // file ends at 65536 + 18 = 65554 bytes.
    write_text(home.root() / kPendingLogName, std::string(65536, 'x'));
    append_pending_log(home.root(), {"kept"}, 5, 9);
    EXPECT_EQ(slurp(home.root() / kPendingLogName).size(), 65536u + std::string("unix=5 pid=9 kept\n").size());
}

} // namespace
} // namespace corvane::launch_gate
