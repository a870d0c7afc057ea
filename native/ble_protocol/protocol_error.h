#pragma once
// The one error of the phone companion's wire vocabulary. A check returns one
// of these cases; outside the protocol code it travels only as its text.
// Every case carries exactly the values its text shows, printed as they are
// (no quotes, no escaping); counts are characters (Unicode scalar values).
// The manifest checks show a label or colour quoted and escaped, so they
// carry it in that form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace corvane::ble_protocol {

namespace protocol_errors {

struct UnsupportedVersion {
    std::uint8_t got = 0;
    std::uint8_t expected = 0;
    bool operator==(const UnsupportedVersion&) const = default;
};
struct EmptyLabel {
    bool operator==(const EmptyLabel&) const = default;
};
struct EmptySessionToken {
    bool operator==(const EmptySessionToken&) const = default;
};
struct EmptyButtons {
    bool operator==(const EmptyButtons&) const = default;
};
struct LabelTooLong {
    std::string label;
    std::size_t limit = 0;
    bool operator==(const LabelTooLong&) const = default;
};
struct TooManyCustomLabels {
    std::string key;
    std::size_t count = 0;
    static constexpr std::size_t max = 8;
    bool operator==(const TooManyCustomLabels&) const = default;
};
struct LabelWithoutAlphanumeric {
    std::string label;
    bool operator==(const LabelWithoutAlphanumeric&) const = default;
};
struct BadColor {
    std::string color;
    bool operator==(const BadColor&) const = default;
};
struct AbcBehaviorCount {
    std::size_t count = 0;
    bool operator==(const AbcBehaviorCount&) const = default;
};
struct AbcTagCount {
    std::string list; // "antecedent" or "consequence"
    std::size_t count = 0;
    bool operator==(const AbcTagCount&) const = default;
};
struct AbcTextTooLong {
    std::string key;
    std::size_t chars = 0;
    static constexpr std::size_t max = 200;
    bool operator==(const AbcTextTooLong&) const = default;
};
struct DefinitionTooLong {
    std::size_t chars = 0;
    static constexpr std::size_t max = 1000;
    bool operator==(const DefinitionTooLong&) const = default;
};
struct ActivityOptionsCount {
    std::size_t count = 0;
    bool operator==(const ActivityOptionsCount&) const = default;
};
struct DegenerateIntervalTiming {
    std::uint32_t interval_s = 0;
    std::uint32_t total_duration_s = 0; // 0 when the session has no total
    bool operator==(const DegenerateIntervalTiming&) const = default;
};
struct MissingStamp {
    std::string key;
    bool operator==(const MissingStamp&) const = default;
};
struct CheckoutTokenMismatch {
    bool operator==(const CheckoutTokenMismatch&) const = default;
};
struct BadManifestSha256 {
    std::string value;
    bool operator==(const BadManifestSha256&) const = default;
};
struct PacketRawInvalid {
    std::string reason;
    bool operator==(const PacketRawInvalid&) const = default;
};
struct PairingFieldInvalid {
    std::string key;
    std::string reason;
    bool operator==(const PairingFieldInvalid&) const = default;
};
struct PairingCancelReason {
    std::string reason;
    std::string accepted;
    bool operator==(const PairingCancelReason&) const = default;
};
struct Json {
    std::string message; // the JSON reader's description, with line and column
    bool operator==(const Json&) const = default;
};

} // namespace protocol_errors

// The 21 cases, in their fixed order.
using ProtocolError = std::variant<
    protocol_errors::UnsupportedVersion, protocol_errors::EmptyLabel, protocol_errors::EmptySessionToken,
    protocol_errors::EmptyButtons, protocol_errors::LabelTooLong, protocol_errors::TooManyCustomLabels,
    protocol_errors::LabelWithoutAlphanumeric, protocol_errors::BadColor, protocol_errors::AbcBehaviorCount,
    protocol_errors::AbcTagCount, protocol_errors::AbcTextTooLong, protocol_errors::DefinitionTooLong,
    protocol_errors::ActivityOptionsCount, protocol_errors::DegenerateIntervalTiming, protocol_errors::MissingStamp,
    protocol_errors::CheckoutTokenMismatch, protocol_errors::BadManifestSha256, protocol_errors::PacketRawInvalid,
    protocol_errors::PairingFieldInvalid, protocol_errors::PairingCancelReason, protocol_errors::Json>;

// The accepted-reason lists a pair-cancel reason is checked against: the
// phone may also answer that it is already paired; the desktop never does.
inline constexpr std::string_view kPhoneCancelReasons = R"("cancelled", "timeout", or "already_paired")";
inline constexpr std::string_view kDesktopCancelReasons = R"("cancelled" or "timeout")";

// Appends the error's text to `sink`.
void protocol_error_text(const ProtocolError& error, std::string& sink);
// The error's text as a value.
std::string protocol_error_text(const ProtocolError& error);

} // namespace corvane::ble_protocol
