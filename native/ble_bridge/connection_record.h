#pragma once
// What the BLE helper reports about the link to the phone, kept under the
// connection lock of the bridge state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::ble_bridge {

enum class DataPlane { Unknown, Pending, Gatt, Unavailable };

// "pending", "gatt", "unavailable"; anything else is unknown.
DataPlane parse_data_plane(std::string_view word);
// The word of a known data plane; none while it is unknown.
std::optional<std::string_view> serialize_data_plane(DataPlane plane);

// The state of the voice data plane, relayed as "companion:voice_transport".
struct VoiceTransport {
    enum class State { Disconnected, Recovering, Unavailable, Ready };
    State state = State::Disconnected;
    bool retrying = false;
    std::uint64_t revision = 0;
    std::uint64_t outage_id = 0;
    std::optional<std::string> outage_connection_id;

    // Back to disconnected and not retrying, as a new revision.
    void reset()
    {
        state = State::Disconnected;
        retrying = false;
        ++revision;
    }
};

std::string_view voice_state_word(VoiceTransport::State state);
// {"state", "retrying", "revision", "outage_id"}.
nlohmann::json serialize_voice_transport(const VoiceTransport& voice);

struct ConnectionRecord {
    std::string helper_state;
    std::optional<std::string> device_id;
    VoiceTransport voice;
    std::optional<std::string> connection_id;
    std::optional<std::string> forgotten_connection_id;
    std::uint64_t helper_generation = 0;
    bool connected = false;
    bool bridge_running = false;
    bool checkout_capable = false;
    bool transfer_capable = false;
    DataPlane data_plane = DataPlane::Unknown;
};

} // namespace corvane::ble_bridge
