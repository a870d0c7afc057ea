/*
 * Stateless translation of a parsed phone command or helper line into at most one PairingEvent;
 * input that is unknown or malformed gives nullopt instead of an event.
 */
#include "pairing_ceremony/pairing_inputs.h"

#include <algorithm>

#include "ble_protocol/wire_text.h"

namespace corvane::pairing_ceremony {

namespace {

// Points into the line's own string, so the result is good only while the line lives unchanged.
// Null covers both a missing key and a value that is not a string.
const std::string* helper_line_text(const nlohmann::json& line, const char* key)
{
    auto at = line.find(key);
    return at != line.end() && at->is_string() ? &at->get_ref<const std::string&>() : nullptr;
}

} // namespace

std::optional<PairingEvent> pairing_event_of(const ble_protocol::Command& command)
{
    namespace bc = ble_protocol::commands;
    if (const auto* response = std::get_if<bc::PairResponse>(&command.body)) {
        if (auto key = ble_protocol::decode_base64_exactly<32>(response->pub_key)) return events::PhoneKey{*key};
        return std::nullopt;
    }
    if (const auto* commit = std::get_if<bc::PairCommit>(&command.body)) {
        if (auto mac = ble_protocol::decode_base64_exactly<16>(commit->mac)) return events::PhoneCommit{*mac};
        return std::nullopt;
    }
    if (const auto* cancel = std::get_if<bc::PairCancel>(&command.body)) {
        if (cancel->reason == "already_paired") return events::AlreadyPaired{};
        // False marks the phone as the side that cancelled; by_desktop is true by default.
        return events::Cancel{false};
    }
    return std::nullopt;
}

std::optional<PairingEvent> pairing_event_of_helper_line(const nlohmann::json& line)
{
    if (!line.is_object()) return std::nullopt;
    const std::string* type = helper_line_text(line, "type");
    if (!type) return std::nullopt;
    if (*type == "candidate") {
        const std::string* device_id = helper_line_text(line, "device_id");
        const std::string* name = helper_line_text(line, "name");
        if (!device_id || !name) return std::nullopt;
        // Both texts are copied, so the event may outlive the line. Empty texts are accepted; only
        // missing or non-string ones are refused above.
        return events::Candidate{*device_id, *name};
    }
    if (*type == "bond_refused") return events::BondRefused{};
    if (*type == "pairing_failed") return events::PairingFailed{};
    if (*type == "pairing_refused") return events::PairingRefused{};
    return std::nullopt;
}

} // namespace corvane::pairing_ceremony
