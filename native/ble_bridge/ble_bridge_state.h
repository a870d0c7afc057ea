#pragma once
// The companion bridge. Registered with no helper channel, nothing paired and
// no live session; the start after the databases open gives it the channel
// to the Bluetooth LE helper's writer, under this lock.
#include <functional>
#include <mutex>

namespace corvane::ble_bridge {

// What the bridge's writer task accepts from the rest of the application.
struct BridgeItem {
    enum class Kind { Shutdown } kind = Kind::Shutdown;
};

struct BleBridgeState {
    std::mutex lock;
    // The sending end of the channel to the helper's writer task, once the
    // bridge runs; false when the channel is closed.
    std::function<bool(BridgeItem)> helper_channel;
};

} // namespace corvane::ble_bridge
