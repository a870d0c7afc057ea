#pragma once
// Waiting for the phone's answer to a checkout offer or revoke. The entry is
// registered before its message is sealed and sent, so an answer that comes
// at once always finds it; the wait ends with the phone's outcome name, or
// with "no_response" ten seconds after it started, when a second wait for the
// same token and kind displaced it, or when its entry went away.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "ble_bridge/ble_bridge_state.h"
#include "ble_bridge/companion_session.h"

namespace corvane::ble_bridge {

inline constexpr std::chrono::seconds kAckWait{10};
inline constexpr std::string_view kNoResponse = "no_response";

// The receiving end of one registered wait.
struct AckHandle {
    std::shared_ptr<AckSlot> slot;
};

// Registers (token, kind), displacing an earlier wait under that key, then
// seals and sends `payload` as one session message of `line_type`. A failed
// send removes the entry again and returns the sender's failure.
std::expected<AckHandle, SealOutcome> send_with_pending_ack(BleBridgeState& bridge, std::string_view token,
                                                             AckKind kind, std::string_view line_type,
                                                             std::string_view payload);

// The phone's outcome name, or "no_response". Never fails. The entry is gone
// from the table when it returns.
asio::awaitable<std::string> await_ack(BleBridgeState& bridge, std::string token, AckKind kind, AckHandle handle);

// An authenticated "checkout_ack" (Checkout) or "revoke_ack" (Revoke): hands
// the outcome to the wait registered under (token, kind), or logs that none
// is there and drops it.
void deliver_ack(BleBridgeState& bridge, std::string_view token, AckKind kind, std::string outcome);

// Whether a wait of either kind is registered for the token.
bool has_pending_ack(BleBridgeState& bridge, std::string_view token);
std::size_t pending_ack_count(BleBridgeState& bridge);

} // namespace corvane::ble_bridge
