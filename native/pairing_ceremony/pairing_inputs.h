#pragma once
// What feeds the ceremony: the phone's pairing commands and the helper's
// pairing lines become events here, and the pairing timer tells when its
// Timeout is due. The bridge routes the inputs and runs the timer on its own
// clock; these are the rules only.
#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ble_protocol/command.h"
#include "pairing_ceremony/pairing_ceremony.h"

namespace corvane::pairing_ceremony {

// pair_response → PhoneKey (its key decodes to exactly 32 bytes), pair_commit
// → PhoneCommit (16 bytes), pair_cancel → AlreadyPaired for the reason
// "already_paired", else Cancel from the phone. Any other command, or a byte
// field of another length, gives none.
std::optional<PairingEvent> pairing_event_of(const ble_protocol::Command& command);

// {"type":"candidate","device_id":…,"name":…} → Candidate (a line missing
// either text gives none), "bond_refused", "pairing_failed" and
// "pairing_refused" → their events.
std::optional<PairingEvent> pairing_event_of_helper_line(const nlohmann::json& line);

// The pairing timer: armed by every accepted Start, due 120 s later on the
// monotonic clock, disarmed when the attempt ends.
inline constexpr std::chrono::milliseconds kPairingTimeout{120'000};
class PairingTimer {
public:
    using time_point = std::chrono::steady_clock::time_point;
    void arm(time_point now) { deadline_ = now + kPairingTimeout; }
    void disarm() { deadline_.reset(); }
    std::optional<time_point> deadline() const { return deadline_; }
    // Timeout once, when the deadline has come; the timer is then spent.
    std::optional<PairingEvent> poll(time_point now)
    {
        if (!deadline_ || now < *deadline_) return std::nullopt;
        deadline_.reset();
        return events::Timeout{};
    }

private:
    std::optional<time_point> deadline_;
};

} // namespace corvane::pairing_ceremony
