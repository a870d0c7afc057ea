#pragma once
// The computer kept from idle sleep through systemd-logind: an "Inhibit" lock
// taken over the system bus (D-Bus, through GDBus) and held as the file
// descriptor logind hands back; closing that descriptor gives it back. Where
// there is no system bus or no logind (a container, a CI runner) the request
// fails with the bus's own message.
#include <memory>
#include <optional>
#include <string>

#include "platform/power_assertions.h"

namespace corvane::platform {

// What the lock is taken for and how.
inline constexpr const char* kLogindInhibitWhat = "idle:sleep";
inline constexpr const char* kLogindInhibitMode = "block";
inline constexpr const char* kLogindInhibitWho = "Corvane";

// On the system bus; or on the bus at `bus_address` (a test's own bus).
// Only PreventIdleSleep is taken: the display is the shell's business.
std::shared_ptr<PowerAssertions> logind_power_assertions(std::optional<std::string> bus_address = std::nullopt);

} // namespace corvane::platform
