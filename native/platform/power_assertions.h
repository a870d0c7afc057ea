#pragma once
// Keeping the display, or the whole computer, from going idle while something
// that must not be interrupted runs: the desktop's inhibitor behind a small
// interface. The code that decides when to hold one is tested against a
// recording double; the shell supplies the desktop's own.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::platform {

enum class AssertionKind {
    KeepDisplayAwake, // the screen stays on: no blanking, no screen lock, no idle suspend
    PreventIdleSleep, // the computer does not suspend; the screen may still blank
};

using AssertionId = std::uint32_t;

class PowerAssertions {
public:
    virtual ~PowerAssertions() = default;
    // Takes an assertion; `reason` is what the desktop shows as the cause.
    // Answers its id, or why the desktop refused it.
    virtual std::expected<AssertionId, std::string> create(AssertionKind kind, std::string_view reason) = 0;
    // Gives back an assertion taken with `create`.
    virtual void release(AssertionId id) = 0;
};

} // namespace corvane::platform
