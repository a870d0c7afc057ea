/*
 * Converts the link's data plane and voice state to and from the words used for them, without
 * keeping any state.
 */
#include "ble_bridge/connection_record.h"

namespace corvane::ble_bridge {

DataPlane parse_data_plane(std::string_view word)
{
    if (word == "pending") return DataPlane::Pending;
    if (word == "gatt") return DataPlane::Gatt;
    if (word == "unavailable") return DataPlane::Unavailable;
    return DataPlane::Unknown;
}

std::optional<std::string_view> serialize_data_plane(DataPlane plane)
{
    switch (plane) {
    case DataPlane::Pending: return "pending";
    case DataPlane::Gatt: return "gatt";
    case DataPlane::Unavailable: return "unavailable";
    // Unknown has no word, so an unrecognised word parsed to Unknown does not come back out as
    // text.
    case DataPlane::Unknown: break;
    }
    return std::nullopt;
}

std::string_view voice_state_word(VoiceTransport::State state)
{
    switch (state) {
    case VoiceTransport::State::Recovering: return "recovering";
    case VoiceTransport::State::Unavailable: return "unavailable";
    case VoiceTransport::State::Ready: return "ready";
    // Shares the final return, so a value outside the enum also reads as disconnected.
    case VoiceTransport::State::Disconnected: break;
    }
    return "disconnected";
}

// Leaves out outage_connection_id, which therefore does not reach receivers of this JSON.
nlohmann::json serialize_voice_transport(const VoiceTransport& voice)
{
    return {{"state", voice_state_word(voice.state)},
            {"retrying", voice.retrying},
            {"revision", voice.revision},
            {"outage_id", voice.outage_id}};
}

} // namespace corvane::ble_bridge
