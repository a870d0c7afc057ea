#pragma once
// The desktop's pairing and handshake messages to the phone, as the helper
// carries them: {"type":"pair_msg","payload":{"v":2,"kind":…,…}}. Byte
// fields travel as standard base64 and are checked before anything is
// written, so a malformed message never leaves the desktop.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "pairing_ceremony/pairing_ceremony.h"

namespace corvane::pairing_ceremony {

namespace pair_msgs {
struct PairInit {
    std::string pub_key; // base64 of 32 bytes
    std::uint64_t protocol_version = 2;
};
struct PairConfirm {
    std::string mac; // base64 of 16 bytes
};
struct PairCommitAck {
    std::string mac; // base64 of 16 bytes
};
struct PairCancel {
    std::string reason; // "cancelled" or "timeout"
};
struct HelloAck {
    std::string nonce; // base64 of 16 bytes
    std::uint64_t epoch = 0;
    std::optional<std::uint64_t> last_seq_applied; // left out when absent
    std::string mac;   // base64 of 16 bytes
};
} // namespace pair_msgs
using PairMsg = std::variant<pair_msgs::PairInit, pair_msgs::PairConfirm, pair_msgs::PairCommitAck, pair_msgs::PairCancel,
                             pair_msgs::HelloAck>;

// The helper line, or the text of the first field that is out of form.
std::expected<std::string, std::string> encode_pair_msg(const PairMsg& message);

// The message an effect sends to the phone, for SendPairInit,
// SendPairConfirm and SendPairCancel; none for the other effects.
std::optional<PairMsg> pair_msg_of(const PairingEffect& effect);
// pair_commit_ack with the MAC of a saved pairing.
PairMsg pair_commit_ack(const Tag16& ack_mac);

// The helper lines of the pairing mode.
inline constexpr std::string_view kStartPairingLine = R"({"type":"start_pairing"})";
inline constexpr std::string_view kCancelPairingLine = R"({"type":"cancel_pairing"})";

} // namespace corvane::pairing_ceremony
