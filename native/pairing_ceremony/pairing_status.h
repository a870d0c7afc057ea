#pragma once
// The pairing status the front end shows: the phase of the current attempt
// with a revision that grows on every change and the wall-clock time of the
// change. The bridge keeps it in a cell of its own, under its own mutex; the
// ceremony writes the phases it returns there before the bridge sees them.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace corvane::pairing_ceremony {

namespace phases {
struct Scanning {
    bool operator==(const Scanning&) const = default;
};
struct Code {
    std::string code; // six decimal digits
    bool operator==(const Code&) const = default;
};
struct Waiting {
    bool operator==(const Waiting&) const = default;
};
struct Paired {
    std::string device_name;
    bool operator==(const Paired&) const = default;
};
struct Committed {
    std::string device_name;
    bool operator==(const Committed&) const = default;
};
struct Failed {
    std::optional<std::string> failed_detail; // only ever logged
    std::string reason;
    bool operator==(const Failed&) const = default;
};
struct Incomplete {
    bool operator==(const Incomplete&) const = default;
};
} // namespace phases

using PairingPhase = std::variant<phases::Scanning, phases::Code, phases::Waiting, phases::Paired, phases::Committed,
                                  phases::Failed, phases::Incomplete>;

struct PairingStatus {
    std::optional<PairingPhase> phase;
    std::uint64_t revision = 0;
    std::uint64_t changed_at_ms = 0;
    bool operator==(const PairingStatus&) const = default;
};

// The status and its mutex. Lock order: the ceremony's mutex first, then
// this one, never the other way round.
class PairingStatusCell {
public:
    PairingStatus snapshot() const
    {
        std::lock_guard guard(lock_);
        return status_;
    }
    // Replaces the phase (none clears it): revision + 1, changed_at_ms = now_ms.
    PairingStatus set(std::optional<PairingPhase> phase, std::uint64_t now_ms)
    {
        std::lock_guard guard(lock_);
        status_.phase = std::move(phase);
        ++status_.revision;
        status_.changed_at_ms = now_ms;
        return status_;
    }

private:
    mutable std::mutex lock_;
    PairingStatus status_;
};

// "scanning", "code", "waiting", "paired", "committed", "failed", "incomplete".
std::string_view phase_name(const PairingPhase& phase);

// The status as "companion:pairing" carries it: {"revision":…,"changed_at_ms":…,
// "phase":null | {"phase":"code","code":"…"} …}, compact, keys in this order.
// A failure's detail is never part of it.
std::string pairing_status_json(const PairingStatus& status);

} // namespace corvane::pairing_ceremony
