/*
 * Renders a status as JSON text, with the phase's name and at most one field taken from the phase
 * itself.
 */
#include "pairing_ceremony/pairing_status.h"

#include <nlohmann/json.hpp>

namespace corvane::pairing_ceremony {

std::string_view phase_name(const PairingPhase& phase)
{
    // Indexed by variant position, so the order must match PairingPhase: Code is alternative 1 and
    // gives "code".
    static constexpr std::string_view kNames[] = {"scanning", "code", "waiting", "paired", "committed", "failed", "incomplete"};
    return kNames[phase.index()];
}

std::string pairing_status_json(const PairingStatus& status)
{
    // Keeps insertion order; a plain json object would sort changed_at_ms ahead of revision.
    nlohmann::ordered_json out;
    out["revision"] = status.revision;
    out["changed_at_ms"] = status.changed_at_ms;
    if (!status.phase) {
        out["phase"] = nullptr;
        return out.dump();
    }
    nlohmann::ordered_json phase;
    phase["phase"] = phase_name(*status.phase);
    // At most one of these four matches; scanning, waiting and incomplete carry the name alone.
    if (const auto* code = std::get_if<phases::Code>(&*status.phase)) phase["code"] = code->code;
    if (const auto* paired = std::get_if<phases::Paired>(&*status.phase)) phase["deviceName"] = paired->device_name;
    if (const auto* committed = std::get_if<phases::Committed>(&*status.phase)) phase["deviceName"] = committed->device_name;
    if (const auto* failed = std::get_if<phases::Failed>(&*status.phase)) phase["reason"] = failed->reason;
    out["phase"] = std::move(phase);
    return out.dump();
}

} // namespace corvane::pairing_ceremony
