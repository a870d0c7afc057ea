#pragma once
// A guard around one call into a library that is known to fault on some
// input: WebKitGTK reads through a null pointer when it hands a blob body to
// a scheme handler (it can resolve blobs only in its network process).
//
// One SIGSEGV handler is installed for the whole process, once, and never
// swapped afterwards. It takes a fault back only when all of these hold: the
// faulting thread is inside a guarded call, the faulting instruction lies in
// the guarded library's code, and the address read lies in the first page
// (a null dereference). Every other fault goes to the handler that was
// installed before ours, called as that handler asked to be called (its own
// signal mask, SA_SIGINFO or not, SA_RESETHAND, SA_NODEFER); when there was
// none, the default action ends the process as it would have without us.
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::shell {

// A half-open range of code addresses [begin, end).
struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool contains(std::uintptr_t address) const { return address >= begin && address < end; }
};

// The executable segments of the loaded object (the main program or a shared
// library) that holds `address`; empty when no loaded object holds it.
std::vector<CodeRange> code_ranges_of_object_holding(const void* address);

// Reads below this address are null dereferences.
inline constexpr std::uintptr_t kNullPageEnd = 4096;

// The decision the handler makes for one fault.
bool takes_back_fault(bool inside_guarded_call, std::uintptr_t instruction, std::uintptr_t fault_address,
                      std::span<const CodeRange> library);

// Installs the process's one handler (the first call does; later calls do
// nothing) for faults of the library that holds `function_in_library`.
// False when the handler could not be installed: guarded calls then run
// unguarded.
bool install_body_fault_guard(const void* function_in_library);

// Runs `call(data)` on this thread as a guarded call. False when a fault of
// the library was taken back: `call` did not return, and whatever it had
// begun is left as it was (a small leak).
bool run_guarded_call(void (*call)(void* data), void* data);

} // namespace corvane::shell
