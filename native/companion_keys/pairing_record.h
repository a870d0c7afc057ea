#pragma once
// The record of the one paired phone: the pairing key k_pair with the phone's
// identity. It lives only in the keychain, as the password of one generic
// item, written as one compact JSON object. Its text carries the key, so it
// is a SecretText (wiped when dropped) and no failure text ever quotes any
// of its values.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ble_protocol/companion_crypto.h"
#include "base/key_material.h"

namespace corvane::companion_keys {

// The keychain item of the record.
inline constexpr std::string_view kPairingService = "Corvane Companion";
inline constexpr std::string_view kPairingAccount = "pairing-v2";

struct PairingRecord {
    db::SecretText k_pair_b64; // standard base64 of the 32-byte k_pair
    std::string pairing_id;    // 64 lower-case hexadecimal characters
    std::string device_id;     // the helper's identifier of the phone
    std::string device_name;
    std::uint64_t epoch = 0;   // epoch of the latest session handshake
    bool confirmed = false;    // the phone completed a session handshake after pairing

    bool operator==(const PairingRecord& other) const
    {
        return k_pair_b64.view() == other.k_pair_b64.view() && pairing_id == other.pairing_id &&
               device_id == other.device_id && device_name == other.device_name && epoch == other.epoch &&
               confirmed == other.confirmed;
    }
};

// The record as a new pairing saves it: epoch 0, not yet confirmed.
PairingRecord new_pairing_record(const ble_protocol::SecretKey& k_pair, std::string pairing_id, std::string device_id,
                                 std::string device_name);

// k_pair, when k_pair_b64 decodes to exactly 32 bytes.
std::optional<ble_protocol::SecretKey> pairing_key_of(const PairingRecord& record);

// The stored text: compact JSON with the keys k_pair_b64, pairing_id,
// device_id, device_name, epoch, confirmed in this order.
db::SecretText pairing_record_text(const PairingRecord& record);

// Reads a stored text: a JSON object (keys in any order, unknown keys
// ignored, a repeated key refused, `confirmed` may be absent and reads as
// false) or an array of the values in field order, followed by nothing but
// white space. The failure is the reader's message.
std::expected<PairingRecord, std::string> parse_pairing_record(std::string_view text);

} // namespace corvane::companion_keys
