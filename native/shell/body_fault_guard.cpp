#include "shell/body_fault_guard.h"

#include <csetjmp>
#include <csignal>
#include <link.h>
#include <pthread.h>
#include <ucontext.h>

#include <array>
#include <atomic>
#include <mutex>

namespace corvane::shell {
namespace {

// Enough for any library's executable segments (one or two in practice).
constexpr std::size_t kMaxRanges = 16;

// Written once, before the handler is installed; read by the handler only.
std::array<CodeRange, kMaxRanges> g_library{};
std::size_t g_library_count = 0;
struct sigaction g_previous {};
std::atomic<bool> g_installed{false};

// The guarded call running on this thread: where a fault taken back returns to.
thread_local sigjmp_buf* t_guarded_exit = nullptr;

std::uintptr_t instruction_of(void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0; // unknown: no instruction lies in the library, nothing is taken back
#endif
}

void set_default_action(int signal)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

// Calls the handler installed before ours as the kernel would have called it.
void forward_to_previous(int signal, siginfo_t* info, void* context)
{
    const struct sigaction previous = g_previous;
    const bool sent = info->si_code <= 0; // kill(), raise(), sigqueue(): not a fault of an instruction
    const bool with_info = (previous.sa_flags & SA_SIGINFO) != 0;
    const bool default_action = with_info ? previous.sa_sigaction == nullptr : previous.sa_handler == SIG_DFL;
    const bool ignored = !with_info && previous.sa_handler == SIG_IGN;
    if (ignored && sent) return;
    if (default_action || ignored) {
        // A fault cannot be ignored: returning re-runs the instruction under
        // the default action, which ends the process. A sent signal is sent
        // again; it stays blocked until this handler returns.
        set_default_action(signal);
        if (sent) raise(signal);
        return;
    }

    // The mask the previous handler asked for, on top of the one the thread
    // had when the signal came.
    sigset_t mask = static_cast<const ucontext_t*>(context)->uc_sigmask;
    sigset_t asked = previous.sa_mask;
    sigorset(&mask, &mask, &asked);
    if ((previous.sa_flags & SA_NODEFER) != 0) sigdelset(&mask, signal);
    else sigaddset(&mask, signal);
    if ((previous.sa_flags & SA_RESETHAND) != 0) set_default_action(signal);
    sigset_t entry;
    pthread_sigmask(SIG_SETMASK, &mask, &entry);
    if (with_info) previous.sa_sigaction(signal, info, context);
    else previous.sa_handler(signal);
    pthread_sigmask(SIG_SETMASK, &entry, nullptr);
}

void on_fault(int signal, siginfo_t* info, void* context)
{
    sigjmp_buf* exit = t_guarded_exit;
    const bool fault = info->si_code > 0;
    if (fault && takes_back_fault(exit != nullptr, instruction_of(context), reinterpret_cast<std::uintptr_t>(info->si_addr),
                                  std::span<const CodeRange>(g_library.data(), g_library_count))) {
        t_guarded_exit = nullptr;
        siglongjmp(*exit, 1);
    }
    forward_to_previous(signal, info, context);
}

struct Search {
    std::uintptr_t address;
    std::vector<CodeRange> ranges;
};

int search_object(dl_phdr_info* info, std::size_t, void* data)
{
    auto* search = static_cast<Search*>(data);
    bool holds = false;
    std::vector<CodeRange> code;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const CodeRange range{info->dlpi_addr + segment.p_vaddr, info->dlpi_addr + segment.p_vaddr + segment.p_memsz};
        if (range.contains(search->address)) holds = true;
        if ((segment.p_flags & PF_X) != 0) code.push_back(range);
    }
    if (!holds) return 0;
    search->ranges = std::move(code);
    return 1;
}

} // namespace

std::vector<CodeRange> code_ranges_of_object_holding(const void* address)
{
    Search search{reinterpret_cast<std::uintptr_t>(address), {}};
    dl_iterate_phdr(search_object, &search);
    return search.ranges;
}

bool takes_back_fault(bool inside_guarded_call, std::uintptr_t instruction, std::uintptr_t fault_address,
                      std::span<const CodeRange> library)
{
    if (!inside_guarded_call || fault_address >= kNullPageEnd) return false;
    for (const CodeRange& range : library)
        if (range.contains(instruction)) return true;
    return false;
}

bool install_body_fault_guard(const void* function_in_library)
{
    static std::once_flag once;
    std::call_once(once, [function_in_library] {
        std::vector<CodeRange> ranges = code_ranges_of_object_holding(function_in_library);
        if (ranges.empty() || ranges.size() > kMaxRanges) return;
        std::copy(ranges.begin(), ranges.end(), g_library.begin());
        g_library_count = ranges.size();
        struct sigaction guard {};
        guard.sa_sigaction = on_fault;
        // On the alternate stack when the thread has one, as a handler before
        // ours may have counted on (a stack overflow faults too).
        guard.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&guard.sa_mask);
        if (sigaction(SIGSEGV, &guard, &g_previous) == 0) g_installed.store(true, std::memory_order_release);
    });
    return g_installed.load(std::memory_order_acquire);
}

bool run_guarded_call(void (*call)(void* data), void* data)
{
    if (!g_installed.load(std::memory_order_acquire)) {
        call(data);
        return true;
    }
    sigjmp_buf exit;
    if (sigsetjmp(exit, 1) == 0) {
        t_guarded_exit = &exit;
        call(data);
        t_guarded_exit = nullptr;
        return true;
    }
    return false;
}

} // namespace corvane::shell
