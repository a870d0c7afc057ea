/*
 * Carries a checkout or its withdrawal to the phone and brings the phone's answers back to whoever
 * waits. An offer goes from packet text through encoding, a decode of that same message, the
 * packet checks and the link checks to send_with_pending_ack, and then rests in await_ack; a
 * revoke skips the packet work. Traffic from the phone enters through the handler put in the
 * bridge's seams, which passes acknowledgements to the waits and moves a reconcile to a blocking
 * worker. Both directions meet in the waits keyed by token and kind. Shared bridge state is copied
 * out under its lock, so no lock taken here is held across a co_await.
 */
#include "ble_bridge/checkout_commands.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async_runtime.h"
#include "base/log.h"
#include "ble_bridge/checkout_acks.h"
#include "ble_bridge/checkout_reconcile.h"
#include "ble_protocol/command.h"
#include "ble_protocol/manifest_validation.h"
#include "ble_protocol/wire_text.h"
#include "commands/command_table.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;
namespace bp = ble_protocol;
namespace pe = ble_protocol::protocol_errors;

constexpr log::Target kCheckoutLog{"corvane_lib::ble_bridge::checkout"};

// Reached only with the error of send_with_pending_ack. A closed channel, like any outcome without
// a code of its own, ends as "checkout:send-failed"; Sent is listed so that the switch names it.
std::string checkout_send_code(SealOutcome outcome)
{
    switch (outcome) {
    case SealOutcome::NoSession: return std::string(checkout_errors::kSessionMissing);
    case SealOutcome::HelperNotRunning: return std::string(checkout_errors::kDriverUnavailable);
    case SealOutcome::HelperChannelClosed:
    case SealOutcome::Sent: break;
    }
    return std::string(checkout_errors::kSendFailed);
}

// Splits the outcomes as checkout_send_code does, but gives plain text, because
// companion_revoke_checkout reports no "checkout:" codes.
std::string revoke_send_text(SealOutcome outcome)
{
    switch (outcome) {
    case SealOutcome::NoSession: return std::string(kNoSessionText);
    case SealOutcome::HelperNotRunning: return "BLE driver not running";
    case SealOutcome::HelperChannelClosed:
    case SealOutcome::Sent: break;
    }
    return "Failed to send driver command: channel closed";
}

// A copy of one moment. The link can still drop after it was taken, so the callers also handle a
// failed send.
struct LinkFlags {
    bool connected = false;
    bool checkout_capable = false;
};

// Both flags are read under one lock, so they describe the same state of the connection.
LinkFlags link_flags(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.connection_lock);
    return {bridge.connection.connected, bridge.connection.checkout_capable};
}

// A phone that has reported nothing yet counts as having no capabilities, so an offer that needs
// "frequency_peer" is refused until a reconcile has stored the list.
std::vector<std::string> reported_capabilities(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.capabilities_lock);
    return bridge.phone_capabilities.value_or(std::vector<std::string>{});
}

// Uses the enumerator's value as an index, so the names must stand in the enum's order, counted
// from zero.
template <class Outcome>
std::string outcome_name(Outcome outcome)
{
    return std::string(bp::EnumNames<Outcome>::names[static_cast<std::size_t>(outcome)]);
}

// True means the command was consumed here; false tells the caller that it is none of the three
// checkout commands.
bool route_checkout_command(const BridgeApp& app, BleBridgeState& bridge, const bp::Command& command,
                            std::uint64_t generation)
{
    if (auto* ack = std::get_if<bp::commands::CheckoutAck>(&command.body)) {
        deliver_ack(bridge, ack->token, AckKind::Checkout, outcome_name(ack->outcome));
        return true;
    }
    if (auto* ack = std::get_if<bp::commands::RevokeAck>(&command.body)) {
        deliver_ack(bridge, ack->token, AckKind::Revoke, outcome_name(ack->outcome));
        return true;
    }
    if (auto* reconcile = std::get_if<bp::commands::Reconcile>(&command.body)) {
        // A missing token list is not the same as an empty one. Without it only the capabilities
        // are applied; an empty list says the phone holds no checkouts, and rows may then be
        // marked lost.
        std::optional<CheckoutInventory> inventory;
        if (reconcile->checkout_tokens)
            inventory = CheckoutInventory{*reconcile->checkout_tokens,
                                          reconcile->deleted_tokens.value_or(std::vector<std::string>{})};
        // The reconciliation waits on database locks, so it must not run on the thread that
        // delivers commands. The task owns copies of what it needs, and the generation it carries
        // lets it notice a pairing that changed before it ran.
        runtime::post_blocking(
            [app, capabilities = reconcile->capabilities, inventory = std::move(inventory), generation]() mutable {
                apply_reconcile(app, std::move(capabilities), std::move(inventory), generation);
            });
        return true;
    }
    return false;
}

} // namespace

CheckoutControl checkout_offer(std::string_view packet_text)
{
    CheckoutControl control;
    control.kind = "offer";
    control.packet_raw = bp::encode_base64(reinterpret_cast<const std::uint8_t*>(packet_text.data()), packet_text.size());
    return control;
}

CheckoutControl checkout_revoke(std::string token)
{
    CheckoutControl control;
    control.kind = "revoke";
    control.token = std::move(token);
    return control;
}

// Sent by the reconciliation for each deleted token it has settled.
CheckoutControl checkout_delete_ack(std::string token)
{
    CheckoutControl control;
    control.kind = "delete_ack";
    control.token = std::move(token);
    return control;
}

std::expected<std::string, std::string> write_checkout_control(const CheckoutControl& control)
{
    try {
        // The object is assembled by hand because the JSON library's default object sorts its
        // keys. Each string passes through dump(), which quotes and escapes it and throws on
        // invalid UTF-8. A revoke of "t1" becomes {"v":2,"kind":"revoke","token":"t1"}.
        std::string out = fmt::format(R"({{"v":{},"kind":{})", control.v, Json(control.kind).dump());
        if (control.packet_raw) out += ",\"packet_raw\":" + Json(*control.packet_raw).dump();
        if (control.token) out += ",\"token\":" + Json(*control.token).dump();
        out += '}';
        return out;
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// A wrong kind, a missing field and bad base64 come back as PacketRawInvalid; bytes that decode
// but do not parse come back as a Json error.
std::expected<bp::CheckoutPacket, bp::ProtocolError> decode_checkout_offer(const CheckoutControl& control)
{
    if (control.kind != "offer") return std::unexpected(pe::PacketRawInvalid{"not an offer"});
    if (!control.packet_raw) return std::unexpected(pe::PacketRawInvalid{"missing field `packet_raw`"});
    auto bytes = bp::decode_base64_canonical(*control.packet_raw);
    if (!bytes) return std::unexpected(pe::PacketRawInvalid{bytes.error()});
    auto packet = bp::parse_checkout_packet(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!packet) return std::unexpected(pe::Json{packet.error()});
    return std::move(*packet);
}

// An empty result means the packet passed; otherwise it holds the first failure found.
std::optional<bp::ProtocolError> check_checkout_packet(const bp::CheckoutPacket& packet)
{
    if (packet.token.empty()) return pe::EmptySessionToken{};
    if (auto failure = bp::check_label_length(packet.label)) return failure;
    if (packet.token != packet.manifest.session_token()) return pe::CheckoutTokenMismatch{};
    return bp::validate_manifest(packet.manifest);
}

// An empty result means the phone can take the manifest. Other manifest kinds, and interval ones
// without the peer flag, pass whatever the phone reported.
std::optional<std::string> check_peer_support(const bp::Manifest& manifest, const std::vector<std::string>& capabilities)
{
    auto* interval = std::get_if<bp::IntervalBody>(&manifest.body);
    if (!interval || !interval->peer_simultaneous.value_or(false)) return std::nullopt;
    if (std::find(capabilities.begin(), capabilities.end(), "frequency_peer") != capabilities.end()) return std::nullopt;
    return std::string(kPeerUnsupportedText);
}

asio::awaitable<std::expected<std::string, std::string>> companion_send_checkout(std::string packet_raw,
                                                                                BleBridgeState& bridge)
{
    using Reply = std::expected<std::string, std::string>;
    // The message that is checked here is the one written out below, so the phone gets just what
    // passed. The packet is judged before the link: a bad packet gives "checkout:packet-invalid"
    // even with no phone connected.
    const CheckoutControl offer = checkout_offer(packet_raw);
    auto packet = decode_checkout_offer(offer);
    if (!packet || check_checkout_packet(*packet)) co_return Reply(std::unexpect, checkout_errors::kPacketInvalid);
    const LinkFlags flags = link_flags(bridge);
    if (!flags.connected) co_return Reply(std::unexpect, checkout_errors::kNotConnected);
    if (!flags.checkout_capable) co_return Reply(std::unexpect, checkout_errors::kNotCapable);
    if (check_peer_support(packet->manifest, reported_capabilities(bridge)))
        co_return Reply(std::unexpect, checkout_errors::kPeerUnsupported);
    auto text = write_checkout_control(offer);
    if (!text) co_return Reply(std::unexpect, checkout_errors::kSerialization);
    // The last step that can give a "checkout:" code. Once it succeeds, a silent phone shows up as
    // the answer "no_response", not as a failure.
    auto handle = send_with_pending_ack(bridge, packet->token, AckKind::Checkout, "send_checkout", *text);
    if (!handle) co_return Reply(std::unexpect, checkout_send_code(handle.error()));
    std::string token = packet->token;
    AckHandle waiting = std::move(*handle);
    std::string outcome = co_await await_ack(bridge, std::move(token), AckKind::Checkout, std::move(waiting));
    co_return Reply(std::move(outcome));
}

asio::awaitable<std::expected<std::string, std::string>> companion_revoke_checkout(std::string token,
                                                                                  BleBridgeState& bridge)
{
    using Reply = std::expected<std::string, std::string>;
    const LinkFlags flags = link_flags(bridge);
    if (!flags.connected) co_return Reply(std::unexpect, kPhoneNotConnected);
    if (!flags.checkout_capable) co_return Reply(std::unexpect, kPhoneNotCheckoutCapable);
    auto text = write_checkout_control(checkout_revoke(token));
    if (!text) co_return Reply(std::unexpect, std::move(text.error()));
    // The token is used three times, in the message, as the key of the wait and in await_ack, so
    // it is moved only in the last of these.
    auto handle = send_with_pending_ack(bridge, token, AckKind::Revoke, "revoke_checkout", *text);
    if (!handle) co_return Reply(std::unexpect, revoke_send_text(handle.error()));
    AckHandle waiting = std::move(*handle);
    std::string outcome = co_await await_ack(bridge, std::move(token), AckKind::Revoke, std::move(waiting));
    co_return Reply(std::move(outcome));
}

void register_companion_checkout_commands(commands::CommandTable& table)
{
    using namespace commands;
    // The lambdas return the coroutine without being one. The string is moved into a by-value
    // parameter and so lives in the coroutine's frame; a reference would dangle once the lambda
    // had returned.
    table.bind("companion_send_checkout", Mode::Task, arg<std::string>("packetRaw"), state<BleBridgeState>("state"),
               [](std::string packet_raw, BleBridgeState& bridge) {
                   return companion_send_checkout(std::move(packet_raw), bridge);
               });
    table.bind("companion_revoke_checkout", Mode::Task, arg<std::string>("token"), state<BleBridgeState>("state"),
               [](std::string token, BleBridgeState& bridge) { return companion_revoke_checkout(std::move(token), bridge); });
}

void install_checkout_seams(BleBridgeState& bridge)
{
    std::lock_guard guard(bridge.seams_lock);
    // The handler refers to the bridge that stores it, so a copy of it must not outlive that
    // bridge.
    bridge.seams.checkout_command = [&bridge](const BridgeApp& app, const bp::Command& command, std::uint64_t generation) {
        return route_checkout_command(app, bridge, command, generation);
    };
}

} // namespace corvane::ble_bridge
