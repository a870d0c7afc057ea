/*
 * Carries out the phone's handshake with a paired desktop and then seals and opens frames under
 * the keys it yields. hello_command must come first, because receive_hello_ack needs its nonce; a
 * verified ack installs the keys, epoch and counters that seal_command and open_desktop_line
 * share. Both of those refuse to work until then. seal_clip stands apart: it derives its key from
 * the pairing key and needs no handshake.
 */
#include "phone_sim/phone_session.h"

#include <utility>

#include "ble_protocol/command.h"
#include "ble_protocol/companion_constants.h"
#include "phone_sim/phone_wire.h"

namespace corvane::phone_sim {

namespace bp = ble_protocol;
using Json = nlohmann::json;

PhoneSession::PhoneSession(bp::SecretKey k_pair, std::string pairing_id, pairing_ceremony::RandomSource rng)
    : k_pair_(std::move(k_pair)), pairing_id_(std::move(pairing_id)), rng_(std::move(rng))
{
}

std::string PhoneSession::hello_command()
{
    bp::HandshakeNonce nonce{};
    rng_(nonce);
    // A second hello replaces the pending nonce, so an ack made for the first no longer verifies.
    // A session already established keeps its keys until a new ack is accepted.
    phone_nonce_ = nonce;
    return wire::command_text(bp::commands::Hello{pairing_id_, wire::base64(nonce), bp::kProtocolVersion});
}

std::expected<std::string, std::string> PhoneSession::receive_hello_ack(std::string_view message)
{
    auto payload = wire::pair_msg_payload(message);
    if (!payload) return std::unexpected(payload.error());
    const Json& ack = *payload;
    // The unchecked dereference relies on pair_msg_payload passing only payloads with a text kind.
    if (*wire::text_member(ack, "kind") != "hello_ack") return std::unexpected(std::string("the message is no hello_ack"));
    if (!phone_nonce_) return std::unexpected(std::string("hello_ack without a hello"));
    const std::string* nonce_text = wire::text_member(ack, "nonce");
    const std::string* mac_text = wire::text_member(ack, "mac");
    auto epoch = ack.find("epoch");
    if (!nonce_text || !mac_text || epoch == ack.end() || !epoch->is_number_unsigned())
        return std::unexpected(std::string("hello_ack lacks its nonce, mac or epoch"));
    auto desktop_nonce = wire::decode_field<bp::kHandshakeNonceSize>("nonce", *nonce_text);
    if (!desktop_nonce) return std::unexpected(desktop_nonce.error());
    auto mac = wire::decode_field<16>("mac", *mac_text);
    if (!mac) return std::unexpected(mac.error());
    // Absence is allowed and stays distinct from 0; a value that is present must be an unsigned
    // integer.
    std::optional<std::uint64_t> last_seq;
    if (auto at = ack.find("last_seq_applied"); at != ack.end()) {
        if (!at->is_number_unsigned()) return std::unexpected(std::string("hello_ack has a malformed last_seq_applied"));
        last_seq = at->get<std::uint64_t>();
    }
    const std::uint64_t offered = epoch->get<std::uint64_t>();
    auto transcript = bp::handshake_transcript(*desktop_nonce, *phone_nonce_, offered);
    // The MAC is computed over the transcript, with both nonces and the offered epoch, and over
    // last_seq, so a change to one of these in transit is refused. Nothing has been stored yet:
    // after a failure the old session and the pending nonce remain.
    if (!bp::equal_in_constant_time(bp::hello_ack_mac(k_pair_, transcript, last_seq), *mac))
        return std::unexpected(std::string("hello_ack MAC does not verify"));
    auto keys = bp::derive_session_keys(k_pair_, transcript);
    key_d2p_ = keys.desktop_to_phone;
    key_p2d_ = keys.phone_to_desktop;
    epoch_ = offered;
    last_seq_applied_ = last_seq;
    // Frame numbers restart with the new keys. They are separate from the seq inside a command,
    // which PhoneLive carries on across handshakes.
    next_send_seq_ = 1;
    highest_recv_seq_ = 0;
    established_ = true;
    // The nonce is spent, so the same hello_ack arriving again is refused.
    phone_nonce_.reset();
    return wire::command_text(bp::commands::HelloConfirm{wire::base64(bp::hello_confirm_mac(k_pair_, transcript))});
}

std::optional<bp::Bytes> PhoneSession::seal_command(std::string_view command_json)
{
    if (!established_) return std::nullopt;
    return bp::seal_frame(key_p2d_, 1, epoch_, next_send_seq_++, bp::bytes_of(command_json));
}

bp::Bytes PhoneSession::seal_clip(std::string_view session_token, std::uint32_t clip_id, bp::ByteView audio) const
{
    // The key depends on the session token, so clips of different sessions are sealed under
    // different keys.
    auto key = bp::derive_companion_key(k_pair_, bp::bytes_of(bp::companion_constants::kClipKeyLabel),
                                        bp::bytes_of(session_token));
    // Clips travel on plane 3 with epoch 0, and the clip id takes the place of the sequence
    // number, so no counter moves and the method can be const.
    return bp::seal_frame(key ? *key : bp::SecretKey{}, 3, 0, clip_id, audio);
}

std::expected<DesktopMessage, std::string> PhoneSession::open_desktop_line(const Json& line)
{
    if (!established_) return std::unexpected(std::string("no session"));
    const std::string* type = wire::text_member(line, "type");
    const std::string* frame_text = wire::text_member(line, "payload_b64");
    if (!type || !frame_text) return std::unexpected(std::string("not a session message line"));
    auto frame = bp::decode_base64_canonical(*frame_text);
    if (!frame) return std::unexpected("payload_b64 is not base64: " + frame.error());
    auto opened = bp::open_frame(key_d2p_, *frame);
    if (!opened) return std::unexpected(std::string(bp::open_frame_error_name(opened.error())));
    if (opened->plane != 1) return std::unexpected(std::string("wrong plane"));
    if (opened->epoch != epoch_) return std::unexpected(std::string("wrong epoch"));
    // Gaps are accepted but going back is not: after 4, a frame numbered 7 opens, and then 5, 6
    // and 7 are refused. The mark starts at 0, so the first frame needs at least 1.
    if (opened->seq <= highest_recv_seq_) return std::unexpected(std::string("stale or repeated seq"));
    // Raised after the frame has opened and passed its checks, so a bad frame cannot push the mark
    // past good ones.
    highest_recv_seq_ = opened->seq;
    return DesktopMessage{*type, std::string(opened->payload.begin(), opened->payload.end()), opened->seq};
}

} // namespace corvane::phone_sim
