/*
 * Runs the phone's half of the pairing as a state machine fed by desktop messages and by the
 * user's two choices. receive picks the handler by kind: pair_init agrees the keys and shows the
 * code, pair_confirm and the user's confirmation may come in either order, and the second of them
 * sends the commit. A verified pair_commit_ack then ends in Paired. The handlers share k_pair_ and
 * transcript_, which are set together in on_pair_init; cancelling or a failed MAC drops k_pair_.
 */
#include "phone_sim/phone_pairing.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ble_protocol/command.h"
#include "ble_protocol/companion_constants.h"
#include "ble_protocol/wire_text.h"
#include "phone_sim/phone_wire.h"

namespace corvane::phone_sim {

namespace {

namespace cc = ble_protocol::companion_constants;
using ble_protocol::bytes_of;
using Json = nlohmann::json;

using wire::base64;
using wire::command_text;
using wire::decode_field;
using wire::text_member;

} // namespace

std::string_view phone_pairing_state_name(PhonePairingState state)
{
    // Indexed by the enumerator's value, so the names must keep the order of PhonePairingState; a
    // new state needs its name at the same position.
    static constexpr std::string_view kNames[] = {"Idle",      "Responded", "ShowingCode", "DesktopConfirmed",
                                                  "Committed", "Paired",    "Cancelled"};
    return kNames[static_cast<std::size_t>(state)];
}

std::string pair_response_command(const PublicKey& phone_pub)
{
    return command_text(ble_protocol::commands::PairResponse{base64(phone_pub)});
}
std::string pair_commit_command(const ble_protocol::Tag16& mac) { return command_text(ble_protocol::commands::PairCommit{base64(mac)}); }
std::string pair_cancel_command(std::string_view reason)
{
    return command_text(ble_protocol::commands::PairCancel{std::string(reason)});
}

PhonePairing::PhonePairing(PhonePairingOptions options, pairing_ceremony::RandomSource rng)
    : options_(std::move(options)), rng_(std::move(rng))
{
}

std::expected<std::vector<std::string>, std::string> PhonePairing::receive(std::string_view message)
{
    auto payload = wire::pair_msg_payload(message);
    if (!payload) return std::unexpected(payload.error());
    // kind is dereferenced below without a check, which relies on pair_msg_payload passing only
    // payloads that have a text kind. The views that field returns point into this object, so a
    // handler must copy what it wants to keep.
    const Json& parsed = *payload;
    const std::string* kind = text_member(parsed, "kind");
    auto field = [&](const char* key) -> std::expected<std::string_view, std::string> {
        if (const std::string* text = text_member(parsed, key)) return std::string_view(*text);
        return std::unexpected(fmt::format("{} lacks its {}", *kind, key));
    };
    if (*kind == "pair_init") {
        auto pv = parsed.find("protocol_version");
        // A JSON number counts as unsigned here when it is written as a non-negative integer, so
        // 2.0 or "2" is refused just like a missing version.
        if (pv == parsed.end() || !pv->is_number_unsigned() || pv->get<std::uint64_t>() != ble_protocol::kProtocolVersion)
            return std::unexpected(std::string("pair_init offers another protocol version"));
        auto key = field("pub_key");
        if (!key) return std::unexpected(key.error());
        return on_pair_init(*key);
    }
    if (*kind == "pair_confirm") {
        auto mac = field("mac");
        if (!mac) return std::unexpected(mac.error());
        return on_pair_confirm(*mac);
    }
    if (*kind == "pair_commit_ack") {
        auto mac = field("mac");
        if (!mac) return std::unexpected(mac.error());
        return on_commit_ack(*mac);
    }
    if (*kind == "pair_cancel") {
        auto reason = field("reason");
        if (!reason) return std::unexpected(reason.error());
        // The desktop may cancel in whatever state the phone is in, Paired included. The code and
        // pairing id stay readable afterwards; the key does not.
        cancel_reason_ = std::string(*reason);
        state_ = PhonePairingState::Cancelled;
        k_pair_.reset();
        return std::vector<std::string>{};
    }
    return std::unexpected(fmt::format("{} is not a pairing message", *kind));
}

std::expected<std::vector<std::string>, std::string> PhonePairing::on_pair_init(std::string_view pub_key_b64)
{
    // A cancelled pairing may start over, but a running or finished one refuses a second
    // pair_init, so its keys are not replaced midway.
    if (state_ != PhonePairingState::Idle && state_ != PhonePairingState::Cancelled)
        return std::unexpected(fmt::format("pair_init while {}", phone_pairing_state_name(state_)));
    auto desktop_pub = decode_field<32>("pub_key", pub_key_b64);
    if (!desktop_pub) return std::unexpected(desktop_pub.error());
    // The key is decoded first, so a malformed one is an error even on a paired phone. This answer
    // leaves the state as it was.
    if (options_.already_paired) return std::vector<std::string>{pair_cancel_command("already_paired")};
    if (options_.forced_public_key) {
        // No secret or transcript is derived on this path, so a later pair_confirm is refused for
        // its state before k_pair_ would be read.
        state_ = PhonePairingState::Responded;
        return std::vector<std::string>{pair_response_command(*options_.forced_public_key)};
    }
    SecretKey ephemeral;
    rng_({ephemeral.data(), SecretKey::size});
    auto phone_pub = ble_protocol::x25519_public_key(ephemeral);
    if (!phone_pub) return std::unexpected(std::string("the phone could not make its key pair"));
    PublicKey seen = *desktop_pub;
    // X25519 ignores the top bit of the last byte but not the lowest, so the flip, say 0x40 to
    // 0x41, does give another key.
    if (options_.other_code) seen.back() ^= 0x01; // what a man in the middle would hand on instead
    auto shared = ble_protocol::x25519_shared_secret(ephemeral, seen);
    if (!shared) return std::unexpected(std::string("the desktop's key gives no shared secret"));
    // The transcript takes the key as seen, not as received, so with other_code the comparison
    // code and the MACs both differ from the desktop's. Members change from here on, after the
    // steps that can fail, so an error above leaves the earlier state whole.
    transcript_ = ble_protocol::pairing_transcript(seen, *phone_pub);
    ble_protocol::PairingSecrets secrets = ble_protocol::derive_pairing_secrets(*shared, *transcript_);
    k_pair_.emplace(secrets.k_pair);
    code_ = std::move(secrets.comparison_code);
    pairing_id_ = std::move(secrets.pairing_id);
    cancel_reason_.reset();
    // A confirmation given before this code was shown must not commit the new pairing.
    user_confirmed_ = false;
    state_ = PhonePairingState::ShowingCode;
    return std::vector<std::string>{pair_response_command(*phone_pub)};
}

// Gives an error, with nothing changed, for a wrong state or a mac that does not decode, and false
// for a well-formed MAC that does not match. Callers pass ShowingCode or Committed, the states in
// which k_pair_ and transcript_ are both set, so they can be dereferenced.
std::expected<bool, std::string> PhonePairing::desktop_mac_verifies(std::string_view kind, PhonePairingState expected_state,
                                                                   std::string_view label, std::string_view mac_b64)
{
    if (state_ != expected_state) return std::unexpected(fmt::format("{} while {}", kind, phone_pairing_state_name(state_)));
    auto mac = decode_field<16>("mac", mac_b64);
    if (!mac) return std::unexpected(mac.error());
    const auto expected = ble_protocol::pairing_mac16(*k_pair_, bytes_of(label), *transcript_);
    if (ble_protocol::equal_in_constant_time(expected, *mac)) return true;
    // Whoever sent it does not hold the agreed key: the pairing is over.
    state_ = PhonePairingState::Cancelled;
    k_pair_.reset();
    return false;
}

std::expected<std::vector<std::string>, std::string> PhonePairing::on_pair_confirm(std::string_view mac_b64)
{
    if (options_.other_code && state_ == PhonePairingState::ShowingCode) {
        // Taken on trust: this phone never learns that the codes differed.
        state_ = PhonePairingState::DesktopConfirmed;
        if (user_confirmed_) return commit_now();
        return std::vector<std::string>{};
    }
    auto verified = desktop_mac_verifies("pair_confirm", PhonePairingState::ShowingCode, cc::kPairConfirmMacLabel, mac_b64);
    if (!verified) return std::unexpected(verified.error());
    // The state is already Cancelled by now; the desktop still has to be told.
    if (!*verified) return std::vector<std::string>{pair_cancel_command("cancelled")};
    state_ = PhonePairingState::DesktopConfirmed;
    if (user_confirmed_) return commit_now();
    return std::vector<std::string>{};
}

std::expected<std::vector<std::string>, std::string> PhonePairing::on_commit_ack(std::string_view mac_b64)
{
    // other_code makes no exception here: the acknowledgement must verify under the phone's own
    // key.
    auto verified = desktop_mac_verifies("pair_commit_ack", PhonePairingState::Committed, cc::kPairCommitAckMacLabel, mac_b64);
    if (!verified) return std::unexpected(verified.error());
    if (!*verified) return std::unexpected(std::string("the commit acknowledgement does not verify"));
    state_ = PhonePairingState::Paired;
    return std::vector<std::string>{};
}

std::vector<std::string> PhonePairing::user_confirms()
{
    // Remembered even when the desktop has not confirmed yet, so that on_pair_confirm can commit
    // at once. Confirming again after the commit sends nothing, since the state has moved on.
    user_confirmed_ = true;
    if (state_ == PhonePairingState::DesktopConfirmed) return commit_now();
    return {};
}

std::vector<std::string> PhonePairing::user_cancels()
{
    state_ = PhonePairingState::Cancelled;
    k_pair_.reset();
    return {pair_cancel_command("cancelled")};
}

std::vector<std::string> PhonePairing::commit_now()
{
    state_ = PhonePairingState::Committed;
    // The dereference holds because DesktopConfirmed is reached from ShowingCode alone, with key
    // and transcript set.
    return {*commit_command()};
}

std::optional<std::string> PhonePairing::commit_command(bool corrupt_last_byte) const
{
    // Nothing can be computed before keys are agreed or after a cancel has dropped k_pair_.
    if (!k_pair_ || !transcript_) return std::nullopt;
    auto mac = ble_protocol::pairing_mac16(*k_pair_, bytes_of(cc::kPairCommitMacLabel), *transcript_);
    // One flipped bit, say 0x3a to 0x3b, keeps the length and encoding valid while the MAC no
    // longer matches.
    if (corrupt_last_byte) mac.back() ^= 0x01;
    return pair_commit_command(mac);
}

} // namespace corvane::phone_sim
