#pragma once
// The phone's side of the companion session, for the phone simulator: the
// hello under the pairing key, the check of the desktop's hello_ack, the
// hello_confirm, and the sealed frames both ways with their epoch and
// sequence numbers. No input or output: messages go in and come out as text
// and bytes, on the same cryptography and labels as the desktop.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ble_protocol/companion_crypto.h"
#include "ble_protocol/handshake.h"
#include "pairing_ceremony/pairing_ceremony.h"

namespace corvane::phone_sim {

struct DesktopMessage {
    std::string type;    // "open_session", "update_state", …
    std::string payload; // the message's JSON text
    std::uint64_t seq = 0;
};

class PhoneSession {
public:
    PhoneSession(ble_protocol::SecretKey k_pair, std::string pairing_id,
                 pairing_ceremony::RandomSource rng = pairing_ceremony::system_random_source());

    // A hello with a fresh nonce (replacing any handshake under way).
    std::string hello_command();
    // The desktop's hello_ack (its pair_msg payload or the whole line): its
    // MAC checked, the keys derived, and the hello_confirm to send back.
    std::expected<std::string, std::string> receive_hello_ack(std::string_view message);

    bool established() const { return established_; }
    const ble_protocol::SecretKey& pairing_key() const { return k_pair_; }
    std::uint64_t epoch() const { return epoch_; }
    // The last_seq_applied the desktop reported in its hello_ack.
    std::optional<std::uint64_t> last_seq_applied() const { return last_seq_applied_; }

    // One phone command as a sealed frame with the next sequence number (none
    // before the session is established).
    std::optional<ble_protocol::Bytes> seal_command(std::string_view command_json);
    // A voice clip as the phone sends it on the data plane: one frame of plane
    // 3, epoch 0, the clip id as its number, sealed under the clip key of the
    // live session `session_token`.
    ble_protocol::Bytes seal_clip(std::string_view session_token, std::uint32_t clip_id, ble_protocol::ByteView audio) const;
    // A desktop session line {"type":…,"payload_b64":…}: opened under the
    // desktop's key, of this epoch and with a newer sequence number.
    std::expected<DesktopMessage, std::string> open_desktop_line(const nlohmann::json& line);

private:
    ble_protocol::SecretKey k_pair_;
    std::string pairing_id_;
    pairing_ceremony::RandomSource rng_;
    std::optional<ble_protocol::HandshakeNonce> phone_nonce_;
    bool established_ = false;
    std::uint64_t epoch_ = 0;
    std::optional<std::uint64_t> last_seq_applied_;
    ble_protocol::SecretKey key_d2p_;
    ble_protocol::SecretKey key_p2d_;
    std::uint64_t next_send_seq_ = 1;
    std::uint64_t highest_recv_seq_ = 0;
};

} // namespace corvane::phone_sim
