/*
 * Holds checkout packets in the order they were accepted and turns desktop messages into the
 * command text that answers them. on_desktop_message parses the payload and passes it to
 * answer_offer or answer_revoke, while a deletion acknowledgement shortens the list of deleted
 * tokens without an answer. A token enters held_ through an accepted offer and leaves it by a
 * revoke or by delete_checkout; the latter also records it in deleted_, where it stays until
 * acknowledged. reconcile_command reports both lists as they stand.
 */
#include "phone_sim/phone_checkouts.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ble_protocol/command.h"
#include "ble_protocol/manifest_validation.h"
#include "ble_protocol/session_manifest.h"
#include "phone_sim/phone_wire.h"

namespace corvane::phone_sim {

namespace bp = ble_protocol;
using Json = nlohmann::json;

namespace {

std::string checkout_ack(std::string token, bp::CheckoutAckOutcome outcome)
{
    return wire::command_text(bp::commands::CheckoutAck{std::move(token), outcome});
}

// The phone's own reading of a packet: the desktop's rules, the same library.
bool packet_usable(const bp::CheckoutPacket& packet)
{
    // check_label_length and validate_manifest give a result that tests true when they object,
    // hence the negations. The packet's own token must equal the manifest's session token, because
    // held packets are looked up by the former.
    return !packet.token.empty() && !bp::check_label_length(packet.label) &&
           packet.token == packet.manifest.session_token() && !bp::validate_manifest(packet.manifest);
}

} // namespace

std::optional<std::string> PhoneCheckouts::on_desktop_message(std::string_view type, std::string_view payload)
{
    // With exceptions turned off, text that is not JSON parses to a discarded value, which
    // is_object() refuses along with arrays and scalars.
    Json control = Json::parse(payload, nullptr, false);
    if (!control.is_object()) return std::nullopt;
    const std::string* token = wire::text_member(control, "token");
    if (type == "send_checkout") {
        const std::string* packet_raw = wire::text_member(control, "packet_raw");
        if (wire::text_member(control, "kind") == nullptr || *wire::text_member(control, "kind") != "offer" || !packet_raw)
            return std::nullopt;
        return answer_offer(*packet_raw);
    }
    if (type == "revoke_checkout" && token) return answer_revoke(*token);
    if (type == "checkout_delete_ack" && token) std::erase(deleted_, *token);
    return std::nullopt;
}

std::string PhoneCheckouts::answer_offer(std::string_view packet_raw)
{
    auto bytes = bp::decode_base64_canonical(packet_raw);
    // The token is known once the packet has parsed, so this failure and the next are acknowledged
    // with an empty one.
    if (!bytes) return checkout_ack("", bp::CheckoutAckOutcome::InvalidPacket);
    const std::string text(bytes->begin(), bytes->end());
    auto packet = bp::parse_checkout_packet(text);
    if (!packet) return checkout_ack("", bp::CheckoutAckOutcome::InvalidPacket);
    if (!packet_usable(*packet)) return checkout_ack(packet->token, bp::CheckoutAckOutcome::InvalidPacket);
    // Looking for the token before checking capacity lets the desktop repeat an offer: with 8 of 8
    // places taken, the same bytes for a held token are Accepted again, other bytes get
    // DuplicateToken, and a new token gets CapFull.
    auto same = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.token == packet->token; });
    if (same != held_.end())
        return checkout_ack(packet->token, same->packet_text == text ? bp::CheckoutAckOutcome::Accepted
                                                                     : bp::CheckoutAckOutcome::DuplicateToken);
    if (held_.size() >= capacity_) return checkout_ack(packet->token, bp::CheckoutAckOutcome::CapFull);
    held_.push_back({packet->token, text, false});
    return checkout_ack(packet->token, bp::CheckoutAckOutcome::Accepted);
}

std::string PhoneCheckouts::answer_revoke(const std::string& token)
{
    auto found = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.token == token; });
    bp::RevokeAckOutcome outcome = bp::RevokeAckOutcome::NotFound;
    if (found != held_.end() && found->run_started) {
        outcome = bp::RevokeAckOutcome::RefusedRunExists;
    } else if (found != held_.end()) {
        // A revoked checkout does not go into deleted_, so reconcile does not report it as a
        // deletion made on the phone.
        held_.erase(found);
        outcome = bp::RevokeAckOutcome::Revoked;
    }
    return wire::command_text(bp::commands::RevokeAck{token, outcome});
}

bool PhoneCheckouts::delete_checkout(std::string_view token)
{
    auto found = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.token == token; });
    if (found == held_.end()) return false;
    // run_started is not consulted here: a started run blocks the desktop's revoke, not a deletion
    // on the phone.
    held_.erase(found);
    deleted_.emplace_back(token);
    return true;
}

bool PhoneCheckouts::start_run(std::string_view token)
{
    auto found = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.token == token; });
    if (found == held_.end()) return false;
    found->run_started = true;
    return true;
}

std::string PhoneCheckouts::reconcile_command(const std::vector<std::string>& capabilities) const
{
    bp::commands::Reconcile reconcile;
    reconcile.device_id = "sim-phone";
    reconcile.app_version = "sim";
    reconcile.checkout_tokens = held();
    reconcile.deleted_tokens = deleted_;
    reconcile.capabilities = capabilities;
    return wire::command_text(std::move(reconcile));
}

std::optional<std::string> PhoneCheckouts::packet_text(std::string_view token) const
{
    auto found = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.token == token; });
    if (found == held_.end()) return std::nullopt;
    return found->packet_text;
}

std::vector<std::string> PhoneCheckouts::held() const
{
    std::vector<std::string> tokens;
    for (const auto& h : held_) tokens.push_back(h.token);
    return tokens;
}

} // namespace corvane::phone_sim
