#pragma once
// The phone's side of the pairing ceremony, for the phone simulator that the
// companion tests drive. No input or output: the desktop's pair messages go
// in as JSON text, the phone's commands come out as JSON text, ready for
// whatever carries them. It uses the same cryptography and the same fixed
// labels as the desktop, so a pairing with it proves both ends agree.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble_protocol/companion_crypto.h"
#include "pairing_ceremony/pairing_ceremony.h"

namespace corvane::phone_sim {

using ble_protocol::PublicKey;
using ble_protocol::SecretKey;

enum class PhonePairingState {
    Idle,             // waiting for the desktop's pair_init
    Responded,        // answered with a key it holds no secret for (a test's forced key)
    ShowingCode,      // keys agreed, the code is on the screen
    DesktopConfirmed, // the desktop's confirmation checked, the user has not confirmed yet
    Committed,        // pair_commit sent, waiting for the desktop's acknowledgement
    Paired,           // the acknowledgement checked: k_pair is this phone's pairing key
    Cancelled,        // ended by either side
};
std::string_view phone_pairing_state_name(PhonePairingState state);

struct PhonePairingOptions {
    // The phone still holds another pairing: it answers pair_init with
    // pair_cancel "already_paired".
    bool already_paired = false;
    // Answer pair_init with this public key instead of a fresh one (a
    // low-order point, say); the phone then derives nothing.
    std::optional<PublicKey> forced_public_key;
    // The phone agrees its keys with another key than the desktop's, as one
    // whose pair_init came through a man in the middle: its code differs
    // from the desktop's, and when its user confirms anyway it commits under
    // its own keys without checking the desktop's confirmation.
    bool other_code = false;
};

class PhonePairing {
public:
    explicit PhonePairing(PhonePairingOptions options = {},
                          pairing_ceremony::RandomSource rng = pairing_ceremony::system_random_source());

    // One message from the desktop: the pair_msg payload object, or the
    // whole helper line {"type":"pair_msg","payload":…}. Answers the phone
    // commands to send back, in order, or why the message was refused.
    std::expected<std::vector<std::string>, std::string> receive(std::string_view message);

    // The phone's user confirms the code: pair_commit once the desktop has
    // confirmed too (at once, or when its pair_confirm arrives).
    std::vector<std::string> user_confirms();
    // The phone's user cancels: pair_cancel "cancelled".
    std::vector<std::string> user_cancels();

    // A pair_commit with the right MAC whatever the state, and one with its
    // last byte changed: for tests of a phone that misbehaves.
    std::optional<std::string> commit_command(bool corrupt_last_byte = false) const;

    PhonePairingState state() const { return state_; }
    // Once keys are agreed.
    const std::optional<std::string>& comparison_code() const { return code_; }
    const std::optional<SecretKey>& k_pair() const { return k_pair_; }
    const std::optional<std::string>& pairing_id() const { return pairing_id_; }
    // The reason of the desktop's pair_cancel, when it sent one.
    const std::optional<std::string>& cancel_reason() const { return cancel_reason_; }

private:
    std::expected<std::vector<std::string>, std::string> on_pair_init(std::string_view pub_key_b64);
    std::expected<std::vector<std::string>, std::string> on_pair_confirm(std::string_view mac_b64);
    std::expected<std::vector<std::string>, std::string> on_commit_ack(std::string_view mac_b64);
    std::vector<std::string> commit_now();
    // The desktop's MAC under `label`, in the state it belongs to; a MAC that
    // does not verify ends the pairing (false).
    std::expected<bool, std::string> desktop_mac_verifies(std::string_view kind, PhonePairingState expected_state,
                                                          std::string_view label, std::string_view mac_b64);

    PhonePairingOptions options_;
    pairing_ceremony::RandomSource rng_;
    PhonePairingState state_ = PhonePairingState::Idle;
    bool user_confirmed_ = false;
    std::optional<ble_protocol::PairingTranscript> transcript_;
    std::optional<SecretKey> k_pair_;
    std::optional<std::string> code_;
    std::optional<std::string> pairing_id_;
    std::optional<std::string> cancel_reason_;
};

// The phone's pairing commands as JSON text.
std::string pair_response_command(const PublicKey& phone_pub);
std::string pair_commit_command(const ble_protocol::Tag16& mac);
std::string pair_cancel_command(std::string_view reason);

} // namespace corvane::phone_sim
