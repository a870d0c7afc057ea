#pragma once
// Handing a prepared observation to the paired phone (a checkout) and
// withdrawing it: the offer is checked exactly as the phone will read it,
// the phone's ability to take it is checked, and the message goes out sealed
// inside the companion session; the command then waits up to ten seconds
// for the phone's answer. Neither command touches the database: the front end
// keeps the checkout rows.
//
// Every "checkout:" failure of companion_send_checkout is raised before
// anything left the desktop (no message was posted, no wait stays
// registered), so the front end may undo what it prepared for the send.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "ble_bridge/ble_bridge_state.h"
#include "ble_protocol/protocol_error.h"
#include "ble_protocol/session_manifest.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::ble_bridge {

namespace checkout_errors {
inline constexpr std::string_view kPacketInvalid = "checkout:packet-invalid";
inline constexpr std::string_view kNotConnected = "checkout:not-connected";
inline constexpr std::string_view kNotCapable = "checkout:not-capable";
inline constexpr std::string_view kPeerUnsupported = "checkout:peer-unsupported";
inline constexpr std::string_view kSerialization = "checkout:serialization";
inline constexpr std::string_view kSessionMissing = "checkout:session-missing";
inline constexpr std::string_view kDriverUnavailable = "checkout:driver-unavailable";
inline constexpr std::string_view kSendFailed = "checkout:send-failed";
// One of the codes the front end maps; the wait never fails, so no
// command raises it.
inline constexpr std::string_view kAckFailed = "checkout:ack-failed";
} // namespace checkout_errors

inline constexpr std::string_view kPhoneNotConnected = "phone not connected";
inline constexpr std::string_view kPhoneNotCheckoutCapable =
    "phone app does not support check-out — update the companion app";
inline constexpr std::string_view kPeerUnsupportedText =
    "This phone's Companion can't count a peer yet. Update Companion, or turn off peer comparison to send this "
    "session.";

// The desktop's checkout message to the phone, written compactly with its
// keys in this order: "v" (always 2), "kind" ("offer", "revoke" or
// "delete_ack"), then "packet_raw" (offers: base64 of the packet text) or
// "token" (revokes and deletion acknowledgements).
struct CheckoutControl {
    std::uint8_t v = 2;
    std::string kind;
    std::optional<std::string> packet_raw;
    std::optional<std::string> token;
};
CheckoutControl checkout_offer(std::string_view packet_text);
CheckoutControl checkout_revoke(std::string token);
CheckoutControl checkout_delete_ack(std::string token);
// The compact text, or the serialiser's message.
std::expected<std::string, std::string> write_checkout_control(const CheckoutControl& control);

// The offer read back the way the phone reads it.
std::expected<ble_protocol::CheckoutPacket, ble_protocol::ProtocolError> decode_checkout_offer(
    const CheckoutControl& control);
// The packet checks after decoding: token, label, token against the
// manifest's session token, then the manifest's limits.
std::optional<ble_protocol::ProtocolError> check_checkout_packet(const ble_protocol::CheckoutPacket& packet);
// An interval manifest that asks for simultaneous peer counting needs a phone
// that reported "frequency_peer"; the refusal text otherwise.
std::optional<std::string> check_peer_support(const ble_protocol::Manifest& manifest,
                                              const std::vector<std::string>& capabilities);

// The phone's answer ("accepted", "cap_full", "duplicate_token",
// "invalid_packet" or "no_response"), or a "checkout:" code.
asio::awaitable<std::expected<std::string, std::string>> companion_send_checkout(std::string packet_raw,
                                                                                BleBridgeState& bridge);
// The phone's answer ("revoked", "refused_run_exists", "not_found" or
// "no_response"), or a plain failure text.
asio::awaitable<std::expected<std::string, std::string>> companion_revoke_checkout(std::string token,
                                                                                  BleBridgeState& bridge);

void register_companion_checkout_commands(commands::CommandTable& table);

// The checkout owner in the bridge: the phone's acknowledgements go to the
// waits, a reconcile to the reconciliation on the blocking pool.
void install_checkout_seams(BleBridgeState& bridge);

} // namespace corvane::ble_bridge
