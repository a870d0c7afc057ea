/*
 * Models a command as an envelope struct around a std::variant of body structs. Each body
 * describes itself with a tag and a fields() tuple that ties wire keys to member pointers, and
 * generic code reads and writes it from that description. The variant's order also defines the
 * numeric form of cmd, so inserting a kind in the middle would change the numbers of those after
 * it. A new kind needs a tag, fields(), equality and a place in CommandBody; stamp and content
 * rules are set separately by the checks behind parse_command.
 */
#pragma once
// The commands the phone companion sends: one JSON object per command, the
// envelope ("v", "session_token", "seq", "ts_ms") and, flattened beside it,
// a body chosen by its "cmd" tag (a name, or its index in the list below).
// parse_command reads one payload strictly and validates it; write_command
// writes a command back as compact JSON in its fixed key order.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "ble_protocol/protocol_error.h"

namespace corvane::ble_protocol {

// parse_command requires an exact match, so a lower v is refused just as a higher one is.
inline constexpr std::uint8_t kProtocolVersion = 2;

// These enumerations must count from 0 without gaps, because an enumerator's value is used as the
// index into its EnumNames list. A new enumerator needs its name at the same position there.
enum class YesNo { Yes, No };
enum class MarkSubject { Target, Peer };
enum class CheckoutAckOutcome { Accepted, CapFull, DuplicateToken, InvalidPacket };
enum class RevokeAckOutcome { Revoked, RefusedRunExists, NotFound };
enum class BundleErrorReason { UnknownToken, MissingMember, IoError, Busy };

// The wire names of each enumeration, in enumeration order.
template <class E>
struct EnumNames;
template <>
struct EnumNames<YesNo> {
    // Appears only in error texts, as in "enum YesNo", when the JSON value has the wrong shape.
    static constexpr std::string_view type = "YesNo";
    // Used in both directions: reading looks a name up and takes its position, and writing indexes
    // with the enumerator. Swapping two names would swap their meaning on the wire.
    static constexpr std::string_view names[] = {"yes", "no"};
};
template <>
struct EnumNames<MarkSubject> {
    static constexpr std::string_view type = "MarkSubject";
    static constexpr std::string_view names[] = {"target", "peer"};
};
template <>
struct EnumNames<CheckoutAckOutcome> {
    static constexpr std::string_view type = "CheckoutAckOutcome";
    // CapFull has the value 1 and is therefore "cap_full". A list shorter than the enumeration
    // would make the writer index past its end.
    static constexpr std::string_view names[] = {"accepted", "cap_full", "duplicate_token", "invalid_packet"};
};
template <>
struct EnumNames<RevokeAckOutcome> {
    static constexpr std::string_view type = "RevokeAckOutcome";
    static constexpr std::string_view names[] = {"revoked", "refused_run_exists", "not_found"};
};
template <>
struct EnumNames<BundleErrorReason> {
    static constexpr std::string_view type = "BundleErrorReason";
    static constexpr std::string_view names[] = {"unknown_token", "missing_member", "io_error", "busy"};
};

// One body field: its key, the member it fills, and whether an absent value
// means the member's default (a list that is empty when not given).
template <class Owner, class Member>
struct Field {
    // Written to JSON without escaping, so it must hold no quote, backslash or control character.
    // It is a view, and the string literals used for it live long enough.
    std::string_view key;
    // The type of this member decides how the value is read: a std::optional makes the key
    // optional, and any other type makes it required unless defaulted is set.
    Member Owner::* member;
    // Affects reading only. The writer puts the member out even when it is empty.
    bool defaulted = false;
};
// Lets the compiler deduce Owner and Member from the pointer, so the fields() tuples need not
// spell them out.
template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::* member, bool defaulted = false)
{
    return {key, member, defaulted};
}

namespace commands {

// Defines a body with no fields. The reader ignores extra keys beside cmd for such a kind, and two
// values of the same kind always compare equal. The closing semicolon is left to the place of use,
// and the macro is undefined after the last body.
#define CORVANE_UNIT_COMMAND(Name, tag_text)                                                                           \
    struct Name {                                                                                                      \
        static constexpr std::string_view tag = tag_text;                                                              \
        static constexpr auto fields() { return std::tuple{}; }                                                        \
        bool operator==(const Name&) const = default;                                                                  \
    }

// First in CommandBody, so a default-constructed Command holds this kind. It needs a session token
// but no seq or ts_ms.
CORVANE_UNIT_COMMAND(RequestState, "request_state");
// Only target is required. {"cmd":"mark","target":3} fills target and leaves interval, value and
// subject empty, though the envelope must also carry its stamps.
struct Mark {
    static constexpr std::string_view tag = "mark";
    // The zero applies to values built in code. When read from JSON, an absent target is an error
    // and does not become 0.
    std::uint32_t target = 0;
    std::optional<std::uint32_t> interval;
    std::optional<YesNo> value;
    std::optional<MarkSubject> subject;
    static constexpr auto fields()
    {
        return std::tuple{field("target", &Mark::target), field("interval", &Mark::interval), field("value", &Mark::value),
                          field("subject", &Mark::subject)};
    }
    bool operator==(const Mark&) const = default;
};
// Unlike in Mark, value and interval are both required here; the initial Yes and 0 never fill a
// gap in the JSON.
struct MarkMts {
    static constexpr std::string_view tag = "mark_mts";
    YesNo value = YesNo::Yes;
    std::uint32_t interval = 0;
    static constexpr auto fields() { return std::tuple{field("value", &MarkMts::value), field("interval", &MarkMts::interval)}; }
    bool operator==(const MarkMts&) const = default;
};
struct FinishMts {
    static constexpr std::string_view tag = "finish_mts";
    std::uint32_t interval = 0;
    static constexpr auto fields() { return std::tuple{field("interval", &FinishMts::interval)}; }
    bool operator==(const FinishMts&) const = default;
};
// This kind and the five after it carry no data of their own, but count as scoring and so need
// seq, ts_ms and a session token.
CORVANE_UNIT_COMMAND(Flag, "flag");
CORVANE_UNIT_COMMAND(NotePing, "note_ping");
CORVANE_UNIT_COMMAND(Pause, "pause");
CORVANE_UNIT_COMMAND(Resume, "resume");
CORVANE_UNIT_COMMAND(End, "end");
CORVANE_UNIT_COMMAND(Undo, "undo");
// Needs no envelope stamps. Its contents are checked in the order pairing_id, then nonce.
struct Hello {
    static constexpr std::string_view tag = "hello";
    // Must be exactly 64 lowercase hex characters.
    std::string pairing_id;
    std::string nonce; // base64 of 16 bytes
    // Read as a plain number. The version test in parse_command uses the envelope's v and not this
    // member.
    std::uint32_t protocol_version = 0;
    static constexpr auto fields()
    {
        return std::tuple{field("pairing_id", &Hello::pairing_id), field("nonce", &Hello::nonce),
                          field("protocol_version", &Hello::protocol_version)};
    }
    bool operator==(const Hello&) const = default;
};
// Holds the largest set of fields and has its own check for text lengths, label counts and label
// contents. Ids are checked for type and range only.
struct AbcTag {
    static constexpr std::string_view tag = "abc_tag";
    std::string entry_id;
    std::uint64_t frozen_ts_ms = 0;
    std::uint32_t behavior_id = 0;
    // Absent and empty stay distinct: without the key this is nullopt and is left out when
    // written, while [] is kept and written as [].
    std::optional<std::vector<std::uint32_t>> behavior_ids;
    // This list and the next may be empty but must be given; a payload without the key fails with
    // a missing field error.
    std::vector<std::uint32_t> antecedent_tag_ids;
    std::vector<std::uint32_t> consequence_tag_ids;
    // In both custom label lists the number of entries is capped, and each label must be
    // non-blank, at most 40 scalars long and contain a letter or digit.
    std::optional<std::vector<std::string>> antecedent_custom_labels;
    std::optional<std::vector<std::string>> consequence_custom_labels;
    // The three texts share one length limit, counted in scalars. An empty text is accepted.
    std::optional<std::string> antecedent_text;
    std::optional<std::string> behavior_text;
    std::optional<std::string> consequence_text;
    // Required in JSON in spite of its initial value, as it is neither optional nor marked as
    // defaulted.
    bool draft = false;
    static constexpr auto fields()
    {
        return std::tuple{field("entry_id", &AbcTag::entry_id),
                          field("frozen_ts_ms", &AbcTag::frozen_ts_ms),
                          field("behavior_id", &AbcTag::behavior_id),
                          field("behavior_ids", &AbcTag::behavior_ids),
                          field("antecedent_tag_ids", &AbcTag::antecedent_tag_ids),
                          field("consequence_tag_ids", &AbcTag::consequence_tag_ids),
                          field("antecedent_custom_labels", &AbcTag::antecedent_custom_labels),
                          field("consequence_custom_labels", &AbcTag::consequence_custom_labels),
                          field("antecedent_text", &AbcTag::antecedent_text),
                          field("behavior_text", &AbcTag::behavior_text),
                          field("consequence_text", &AbcTag::consequence_text),
                          field("draft", &AbcTag::draft)};
    }
    bool operator==(const AbcTag&) const = default;
};
// Not a scoring kind, so the envelope may come without seq, ts_ms and token. The press time is
// carried in the body instead.
struct VoiceClipStart {
    static constexpr std::string_view tag = "voice_clip_start";
    std::string clip_id;
    std::uint64_t press_ts_ms = 0;
    static constexpr auto fields()
    {
        return std::tuple{field("clip_id", &VoiceClipStart::clip_id), field("press_ts_ms", &VoiceClipStart::press_ts_ms)};
    }
    bool operator==(const VoiceClipStart&) const = default;
};
struct VoiceClipSent {
    static constexpr std::string_view tag = "voice_clip_sent";
    std::string clip_id;
    // Limited by its type: 4294967295 is the largest count accepted, and a larger number fails as
    // an invalid u32.
    std::uint32_t byte_count = 0;
    static constexpr auto fields()
    {
        return std::tuple{field("clip_id", &VoiceClipSent::clip_id), field("byte_count", &VoiceClipSent::byte_count)};
    }
    bool operator==(const VoiceClipSent&) const = default;
};
// Counts as scoring, so the stamps are required along with target.
struct TimedToggle {
    static constexpr std::string_view tag = "timed_toggle";
    std::uint32_t target = 0;
    static constexpr auto fields() { return std::tuple{field("target", &TimedToggle::target)}; }
    bool operator==(const TimedToggle&) const = default;
};
CORVANE_UNIT_COMMAND(LatencyPresent, "latency_present");
struct LatencyResponse {
    static constexpr std::string_view tag = "latency_response";
    std::uint32_t target = 0;
    static constexpr auto fields() { return std::tuple{field("target", &LatencyResponse::target)}; }
    bool operator==(const LatencyResponse&) const = default;
};
CORVANE_UNIT_COMMAND(LatencyNoResponse, "latency_no_response");
// activity must hold 1 to 40 scalars. activity_text may be left out, and is held to the same upper
// limit when present.
struct ActivityChange {
    static constexpr std::string_view tag = "activity_change";
    std::string activity;
    std::optional<std::string> activity_text;
    static constexpr auto fields()
    {
        return std::tuple{field("activity", &ActivityChange::activity), field("activity_text", &ActivityChange::activity_text)};
    }
    bool operator==(const ActivityChange&) const = default;
};
// outcome must be one of the listed wire names; any other name fails the parse and does not fall
// back to the initial Accepted.
struct CheckoutAck {
    static constexpr std::string_view tag = "checkout_ack";
    std::string token;
    CheckoutAckOutcome outcome = CheckoutAckOutcome::Accepted;
    static constexpr auto fields() { return std::tuple{field("token", &CheckoutAck::token), field("outcome", &CheckoutAck::outcome)}; }
    bool operator==(const CheckoutAck&) const = default;
};
struct RevokeAck {
    static constexpr std::string_view tag = "revoke_ack";
    std::string token;
    RevokeAckOutcome outcome = RevokeAckOutcome::Revoked;
    static constexpr auto fields() { return std::tuple{field("token", &RevokeAck::token), field("outcome", &RevokeAck::outcome)}; }
    bool operator==(const RevokeAck&) const = default;
};
// The four fields are required. Both sizes use the full 64 bit range, so large totals are not cut
// off at 4 GiB.
struct BundleAvailable {
    static constexpr std::string_view tag = "bundle_available";
    std::string token;
    std::uint64_t total_bytes = 0;
    std::uint64_t manifest_size = 0;
    std::string manifest_sha256;
    static constexpr auto fields()
    {
        return std::tuple{field("token", &BundleAvailable::token), field("total_bytes", &BundleAvailable::total_bytes),
                          field("manifest_size", &BundleAvailable::manifest_size),
                          field("manifest_sha256", &BundleAvailable::manifest_sha256)};
    }
    bool operator==(const BundleAvailable&) const = default;
};
struct BundleError {
    static constexpr std::string_view tag = "bundle_error";
    std::string token;
    std::string member_id;
    // The wire key is "code" and the value is a name such as "io_error". The initial value is not
    // used for an absent key.
    BundleErrorReason code = BundleErrorReason::UnknownToken;
    static constexpr auto fields()
    {
        return std::tuple{field("token", &BundleError::token), field("member_id", &BundleError::member_id),
                          field("code", &BundleError::code)};
    }
    bool operator==(const BundleError&) const = default;
};
struct PairResponse {
    static constexpr std::string_view tag = "pair_response";
    std::string pub_key; // base64 of 32 bytes
    static constexpr auto fields() { return std::tuple{field("pub_key", &PairResponse::pub_key)}; }
    bool operator==(const PairResponse&) const = default;
};
struct PairCommit {
    static constexpr std::string_view tag = "pair_commit";
    std::string mac; // base64 of 16 bytes
    static constexpr auto fields() { return std::tuple{field("mac", &PairCommit::mac)}; }
    bool operator==(const PairCommit&) const = default;
};
// The reason stays a string, so an unlisted one parses and is then refused with
// PairingCancelReason, which carries the text received, and not with a JSON error.
struct PairCancel {
    static constexpr std::string_view tag = "pair_cancel";
    std::string reason;
    static constexpr auto fields() { return std::tuple{field("reason", &PairCancel::reason)}; }
    bool operator==(const PairCancel&) const = default;
};
struct HelloConfirm {
    static constexpr std::string_view tag = "hello_confirm";
    std::string mac; // base64 of 16 bytes
    static constexpr auto fields() { return std::tuple{field("mac", &HelloConfirm::mac)}; }
    bool operator==(const HelloConfirm&) const = default;
};
// Mixes three rules for absent keys: device_id and app_version are errors, the two token lists
// become nullopt, and capabilities becomes an empty list.
struct Reconcile {
    static constexpr std::string_view tag = "reconcile";
    std::string device_id;
    std::string app_version;
    std::optional<std::vector<std::string>> checkout_tokens;
    std::optional<std::vector<std::string>> deleted_tokens;
    // The only field marked as defaulted. "capabilities": null is still refused, and an empty list
    // is written out as [].
    std::vector<std::string> capabilities;
    static constexpr auto fields()
    {
        return std::tuple{field("device_id", &Reconcile::device_id), field("app_version", &Reconcile::app_version),
                          field("checkout_tokens", &Reconcile::checkout_tokens),
                          field("deleted_tokens", &Reconcile::deleted_tokens),
                          field("capabilities", &Reconcile::capabilities, true)};
    }
    bool operator==(const Reconcile&) const = default;
};

#undef CORVANE_UNIT_COMMAND

} // namespace commands

// The 28 kinds, in their fixed order: the index of a kind is its position.
using CommandBody = std::variant<
    commands::RequestState, commands::Mark, commands::MarkMts, commands::FinishMts, commands::Flag, commands::NotePing,
    commands::Pause, commands::Resume, commands::End, commands::Undo, commands::Hello, commands::AbcTag,
    commands::VoiceClipStart, commands::VoiceClipSent, commands::TimedToggle, commands::LatencyPresent,
    commands::LatencyResponse, commands::LatencyNoResponse, commands::ActivityChange, commands::CheckoutAck,
    commands::RevokeAck, commands::BundleAvailable, commands::BundleError, commands::PairResponse, commands::PairCommit,
    commands::PairCancel, commands::HelloConfirm, commands::Reconcile>;

// Derived from the variant, so the tag and reader tables and the range check on numeric tags grow
// with it. At 28 kinds the valid numbers are 0 to 27.
inline constexpr std::size_t kCommandKinds = std::variant_size_v<CommandBody>;

// The three stamps are optional in the type because their need depends on the body. A Command
// built in code gets the current version by default, but nothing checks its stamps or contents
// until it is parsed.
struct Command {
    std::uint8_t v = kProtocolVersion;
    std::optional<std::string> session_token;
    std::optional<std::uint64_t> seq;
    std::optional<std::uint64_t> ts_ms;
    CommandBody body;
    bool operator==(const Command&) const = default;
};

// The tag name of a body.
std::string_view command_tag(const CommandBody& body);

// Reads and validates one payload (the whole JSON text of one command).
std::expected<Command, ProtocolError> parse_command(std::span<const std::uint8_t> payload);
// Does the parsing itself; the span overload forwards to it. The payload must be a single object,
// with nothing but whitespace allowed around it.
std::expected<Command, ProtocolError> parse_command(std::string_view payload);

// Compact JSON: "v", then "seq", "ts_ms" and "session_token" when present,
// then "cmd" and the body's fields in declaration order; absent optional
// fields are left out and enumerations are written as their names.
std::string write_command(const Command& command);

// A base64 pairing field must decode to exactly `expected_bytes` bytes.
std::optional<ProtocolError> check_pairing_field_bytes(std::string_view key, std::string_view text, std::size_t expected_bytes);
// A pair-cancel reason is "cancelled" or "timeout", or, when the phone sends
// it, "already_paired".
std::optional<ProtocolError> check_pair_cancel_reason(std::string_view reason, bool admit_already_paired);

} // namespace corvane::ble_protocol
