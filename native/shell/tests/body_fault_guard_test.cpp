// The SIGSEGV guard around the engine's body read: one handler for the whole
// process, which takes back only a null read by the guarded library during
// a guarded call and hands every other fault on as it would have gone
// without the guard. A small shared object of our own stands in for the
// library; each whole-process case runs in a child process of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "shell/body_fault_guard.h"
#include "shell/tests/fault_fixture/fault_fixture.h"

namespace corvane::shell {
namespace {

const void* fixture_function() { return reinterpret_cast<const void*>(&corvane_fault_fixture_read); }

// A fault in our own code, not in the library.
[[gnu::noinline]] void read_in_test_code(const volatile int* pointer)
{
    volatile int value = *pointer;
    (void)value;
}

void library_reads_null(void*) { corvane_fault_fixture_read(nullptr); }
void library_reads_near_null(void*) { corvane_fault_fixture_read(reinterpret_cast<const volatile int*>(24)); }
void library_reads(void* pointer) { corvane_fault_fixture_read(static_cast<const volatile int*>(pointer)); }
void test_code_reads_null(void*) { read_in_test_code(nullptr); }
void nothing_faults(void* ran) { *static_cast<bool*>(ran) = true; }

// A page that faults on every read, far above the first page.
const volatile int* unreadable_page()
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : static_cast<const volatile int*>(page);
}

class BodyFaultGuard : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(BodyFaultGuardDecision, TakesBackOnlyANullReadOfTheLibraryDuringTheCall)
{
    const CodeRange library[] = {{0x1000, 0x2000}, {0x5000, 0x6000}};
    struct Row {
        const char* what;
        bool inside;
        std::uintptr_t instruction;
        std::uintptr_t address;
        bool taken;
    } rows[] = {
        {"null read by the library in the call", true, 0x1800, 0, true},
        {"read of a member through null", true, 0x1800, 24, true},
        {"last byte of the first page", true, 0x1000, kNullPageEnd - 1, true},
        {"second code segment", true, 0x5fff, 8, true},
        {"first byte past the first page", true, 0x1800, kNullPageEnd, false},
        {"a wild read by the library", true, 0x1800, 0x7f0012345678, false},
        {"our own code in the call", true, 0x3000, 0, false},
        {"just past the library's code", true, 0x2000, 0, false},
        {"just before it", true, 0x0fff, 0, false},
        {"the library outside a call", false, 0x1800, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(takes_back_fault(row.inside, row.instruction, row.address, library), row.taken);
    }
}

TEST(BodyFaultGuardDecision, FindsTheCodeOfTheObjectThatHoldsAnAddress)
{
    const auto fixture = code_ranges_of_object_holding(fixture_function());
    ASSERT_FALSE(fixture.empty());
    auto holds = [](const std::vector<CodeRange>& ranges, const void* address) {
        for (const auto& range : ranges)
            if (range.contains(reinterpret_cast<std::uintptr_t>(address))) return true;
        return false;
    };
    EXPECT_TRUE(holds(fixture, fixture_function()));
    EXPECT_FALSE(holds(fixture, reinterpret_cast<const void*>(&read_in_test_code)));

    const auto program = code_ranges_of_object_holding(reinterpret_cast<const void*>(&read_in_test_code));
    EXPECT_TRUE(holds(program, reinterpret_cast<const void*>(&read_in_test_code)));
    EXPECT_FALSE(holds(program, fixture_function()));

    int on_the_stack = 0;
    EXPECT_TRUE(code_ranges_of_object_holding(&on_the_stack).empty());
}

// Taken back every time, by the one handler installed with the first call,
// which stays installed between calls and during them.
TEST_F(BodyFaultGuard, ANullReadOfTheLibraryInACallIsTakenBackEveryTime)
{
    EXPECT_EXIT(
        {
            if (!install_body_fault_guard(fixture_function())) _exit(10);
            struct sigaction installed {};
            sigaction(SIGSEGV, nullptr, &installed);
            for (int i = 0; i < 3; ++i) {
                if (run_guarded_call(i % 2 ? library_reads_null : library_reads_near_null, nullptr)) _exit(11);
                struct sigaction now {};
                sigaction(SIGSEGV, nullptr, &now);
                if (now.sa_sigaction != installed.sa_sigaction) _exit(12);
            }
            // A second install changes nothing.
            if (!install_body_fault_guard(reinterpret_cast<const void*>(&read_in_test_code))) _exit(13);
            if (run_guarded_call(library_reads_null, nullptr)) _exit(14);
            bool ran = false;
            if (!run_guarded_call(nothing_faults, &ran) || !ran) _exit(15);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Per-request swapping would put the guard's handler in place of whatever
// the process has while each request is read.
TEST_F(BodyFaultGuard, TheProcessKeepsItsHandlerWhileACallRuns)
{
    EXPECT_EXIT(
        {
            if (!install_body_fault_guard(fixture_function())) _exit(10);
            struct sigaction outside {};
            sigaction(SIGSEGV, nullptr, &outside);
            struct Seen {
                struct sigaction during;
            } seen{};
            run_guarded_call([](void* data) { sigaction(SIGSEGV, nullptr, &static_cast<Seen*>(data)->during); }, &seen);
            _exit(seen.during.sa_sigaction == outside.sa_sigaction ? 0 : 20);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(BodyFaultGuard, FaultsThatAreNotTheLibrarysNullReadEndTheProcessWithSigsegv)
{
    struct Row {
        const char* what;
        void (*fault)();
    } rows[] = {
        {"our own null read inside a call", [] { run_guarded_call(test_code_reads_null, nullptr); }},
        {"a wild read by the library inside a call",
         [] { run_guarded_call(library_reads, const_cast<int*>(unreadable_page())); }},
        {"the library's null read outside a call", [] { corvane_fault_fixture_read(nullptr); }},
        {"a fault elsewhere", [] { read_in_test_code(nullptr); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EXIT(
            {
                if (!install_body_fault_guard(fixture_function())) _exit(10);
                row.fault();
                _exit(0);
            },
            ::testing::KilledBySignal(SIGSEGV), "");
    }
}

// What the previous handler saw, reported through its exit status: every
// check that holds adds its bit.
volatile std::uintptr_t g_expected_address = 0;
int observed_mask_bits(int signal, bool segv_blocked_expected)
{
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    int bits = 0;
    if (sigismember(&now, SIGUSR1) == 1) bits |= 1;
    if (sigismember(&now, SIGUSR2) == 1) bits |= 2;
    if ((sigismember(&now, SIGSEGV) == 1) == segv_blocked_expected) bits |= 4;
    if (signal == SIGSEGV) bits |= 8;
    return bits;
}

void previous_with_info(int signal, siginfo_t* info, void* context)
{
    int bits = observed_mask_bits(signal, true);
    if (reinterpret_cast<std::uintptr_t>(info->si_addr) == g_expected_address) bits |= 16;
    if (info->si_signo == SIGSEGV && info->si_code == SEGV_MAPERR && context != nullptr) bits |= 32;
    _exit(bits);
}

void previous_plain(int signal)
{
    int bits = observed_mask_bits(signal, false); // SA_NODEFER
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL) bits |= 16; // SA_RESETHAND
    _exit(bits);
}

void install_previous(bool with_info)
{
    struct sigaction previous {};
    sigemptyset(&previous.sa_mask);
    sigaddset(&previous.sa_mask, SIGUSR1);
    sigaddset(&previous.sa_mask, SIGUSR2);
    if (with_info) {
        previous.sa_sigaction = previous_with_info;
        previous.sa_flags = SA_SIGINFO;
    } else {
        previous.sa_handler = previous_plain;
        previous.sa_flags = SA_NODEFER | SA_RESETHAND;
    }
    sigaction(SIGSEGV, &previous, nullptr);
}

TEST_F(BodyFaultGuard, AHandlerInstalledBeforeGetsEveryOtherFaultAsItAskedForIt)
{
    // With its siginfo, the faulting address and its own mask (the signal
    // itself blocked, as without SA_NODEFER).
    for (bool inside_a_call : {false, true}) {
        SCOPED_TRACE(inside_a_call ? "inside a call" : "outside");
        EXPECT_EXIT(
            {
                install_previous(true);
                if (!install_body_fault_guard(fixture_function())) _exit(100);
                g_expected_address = 40;
                if (inside_a_call) run_guarded_call([](void*) { read_in_test_code(reinterpret_cast<const int*>(40)); }, nullptr);
                else read_in_test_code(reinterpret_cast<const int*>(40));
                _exit(101);
            },
            ::testing::ExitedWithCode(63), "");
    }
    // A plain handler, called with SA_NODEFER and SA_RESETHAND honoured.
    EXPECT_EXIT(
        {
            install_previous(false);
            if (!install_body_fault_guard(fixture_function())) _exit(100);
            read_in_test_code(nullptr);
            _exit(101);
        },
        ::testing::ExitedWithCode(31), "");
}

TEST_F(BodyFaultGuard, ASentSigsegvIsHandledAsBefore)
{
    // Ignored before the guard: still ignored.
    EXPECT_EXIT(
        {
            signal(SIGSEGV, SIG_IGN);
            if (!install_body_fault_guard(fixture_function())) _exit(10);
            raise(SIGSEGV);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Default before the guard: still the end of the process, also when sent
    // during a guarded call.
    EXPECT_EXIT(
        {
            if (!install_body_fault_guard(fixture_function())) _exit(10);
            run_guarded_call([](void*) { raise(SIGSEGV); }, nullptr);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

} // namespace
} // namespace corvane::shell
