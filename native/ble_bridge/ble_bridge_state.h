#pragma once
// The companion bridge. Registered with no helper channel, nothing paired and
// no live session; the start after the databases open gives it the channel
// to the Bluetooth LE helper's writer, under this lock.
#include <mutex>

namespace corvane::ble_bridge {

struct BleBridgeState {
    std::mutex lock;
};

} // namespace corvane::ble_bridge
