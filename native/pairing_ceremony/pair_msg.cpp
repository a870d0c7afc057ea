/*
 * Turns a typed message for the phone into one line of JSON for the helper, and maps ceremony
 * effects to such messages. pair_msg_of and pair_commit_ack put raw bytes into base64 and give a
 * PairMsg, and encode_pair_msg checks the form of its fields and wraps them as a payload. Nothing
 * here keeps state, so the calls depend only on their arguments.
 */
#include "pairing_ceremony/pair_msg.h"

#include <nlohmann/json.hpp>

#include "ble_protocol/command.h"
#include "ble_protocol/wire_text.h"

namespace corvane::pairing_ceremony {

namespace {

using Json = nlohmann::ordered_json;

// Joins one lambda for each message type into a single overload set; a PairMsg alternative without
// a lambda does not compile.
template <class... Ts>
struct PairMsgVisitor : Ts... {
    using Ts::operator()...;
};

std::string pair_msg_base64(std::span<const std::uint8_t> bytes) { return ble_protocol::encode_base64(bytes.data(), bytes.size()); }

} // namespace

std::expected<std::string, std::string> encode_pair_msg(const PairMsg& message)
{
    // The ordered JSON type writes keys in the order they are set, so "v" and "kind" lead the
    // payload.
    Json payload;
    payload["v"] = ble_protocol::kProtocolVersion;
    std::optional<ble_protocol::ProtocolError> failure = std::visit(
        PairMsgVisitor{
            [&](const pair_msgs::PairInit& m) {
                // A failed check does not stop the filling of the payload; the error is returned
                // from the visit and the payload is then dropped.
                auto check = ble_protocol::check_pairing_field_bytes("pub_key", m.pub_key, 32);
                payload["kind"] = "pair_init";
                payload["pub_key"] = m.pub_key;
                payload["protocol_version"] = m.protocol_version;
                return check;
            },
            [&](const pair_msgs::PairConfirm& m) {
                payload["kind"] = "pair_confirm";
                payload["mac"] = m.mac;
                return ble_protocol::check_pairing_field_bytes("mac", m.mac, 16);
            },
            [&](const pair_msgs::PairCommitAck& m) {
                payload["kind"] = "pair_commit_ack";
                payload["mac"] = m.mac;
                return ble_protocol::check_pairing_field_bytes("mac", m.mac, 16);
            },
            [&](const pair_msgs::PairCancel& m) {
                payload["kind"] = "pair_cancel";
                payload["reason"] = m.reason;
                return ble_protocol::check_pair_cancel_reason(m.reason, false);
            },
            [&](const pair_msgs::HelloAck& m) {
                payload["kind"] = "hello_ack";
                payload["nonce"] = m.nonce;
                payload["epoch"] = m.epoch;
                // An absent value leaves the key out, so the phone can tell it from a sequence
                // number of 0.
                if (m.last_seq_applied) payload["last_seq_applied"] = *m.last_seq_applied;
                payload["mac"] = m.mac;
                // When both fields are out of form, the nonce error is the one reported.
                auto check = ble_protocol::check_pairing_field_bytes("nonce", m.nonce, 16);
                return check ? check : ble_protocol::check_pairing_field_bytes("mac", m.mac, 16);
            },
        },
        message);
    if (failure) return std::unexpected(ble_protocol::protocol_error_text(*failure));
    Json line;
    line["type"] = "pair_msg";
    line["payload"] = std::move(payload);
    return line.dump();
}

std::optional<PairMsg> pair_msg_of(const PairingEffect& effect)
{
    if (const auto* init = std::get_if<effects::SendPairInit>(&effect))
        return pair_msgs::PairInit{pair_msg_base64(init->desktop_pub), ble_protocol::kProtocolVersion};
    if (const auto* confirm = std::get_if<effects::SendPairConfirm>(&effect)) return pair_msgs::PairConfirm{pair_msg_base64(confirm->mac)};
    if (const auto* cancel = std::get_if<effects::SendPairCancel>(&effect))
        return pair_msgs::PairCancel{cancel->timed_out ? "timeout" : "cancelled"};
    // PersistRecord also ends here although it carries a MAC for the phone: that one is sent
    // through pair_commit_ack.
    return std::nullopt;
}

PairMsg pair_commit_ack(const Tag16& ack_mac) { return pair_msgs::PairCommitAck{pair_msg_base64(ack_mac)}; }

} // namespace corvane::pairing_ceremony
