/*
 * Turns a ProtocolError into the one line of text by which it is known outside the protocol code.
 * A visitor with one lambda for each case picks the wording and appends it to the caller's string;
 * the overload that returns a string runs the same visitor on an empty one. Values go in as the
 * case carries them, so any quoting must be done before the error is built.
 */
#include "ble_protocol/protocol_error.h"

#include <iterator>

#include <fmt/format.h>

namespace corvane::ble_protocol {

namespace {

namespace pe = protocol_errors;

// Merges the lambdas into one callable. The using declaration puts their call operators in a
// single overload set; without it the call in std::visit would be ambiguous. A variant case with
// no matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

} // namespace

void protocol_error_text(const ProtocolError& error, std::string& sink)
{
    // The iterator appends to the same string that the plain cases extend with +=. It holds no
    // position, so the iterator returned by format_to can be dropped.
    auto out = std::back_inserter(sink);
    std::visit(
        Overloaded{
            [&](const pe::UnsupportedVersion& e) {
                // Both values are std::uint8_t, which fmt prints as numbers, not characters: "got
                // 1, expected 2".
                fmt::format_to(out, "unsupported protocol version: got {}, expected {}", e.got, e.expected);
            },
            [&](const pe::EmptyLabel&) { sink += "button label must not be empty"; },
            [&](const pe::EmptySessionToken&) { sink += "session_token must not be empty"; },
            [&](const pe::EmptyButtons&) { sink += "buttons array must not be empty"; },
            [&](const pe::LabelTooLong& e) { fmt::format_to(out, "label {} exceeds {} characters", e.label, e.limit); },
            [&](const pe::TooManyCustomLabels& e) {
                // The maximum is a static member of the case, so it is shared with code that
                // checks the limit and takes no part in comparing two errors.
                fmt::format_to(out, "{} carries {} custom labels; max {}", e.key, e.count, pe::TooManyCustomLabels::max);
            },
            [&](const pe::LabelWithoutAlphanumeric& e) { fmt::format_to(out, "label {} has no letters or digits", e.label); },
            [&](const pe::BadColor& e) { fmt::format_to(out, "color {} is not a 7-char hex string (#RRGGBB)", e.color); },
            [&](const pe::AbcBehaviorCount& e) { fmt::format_to(out, "ABC manifest must have 1..=5 behaviors, got {}", e.count); },
            [&](const pe::AbcTagCount& e) { fmt::format_to(out, "ABC {} tag count out of range (got {})", e.list, e.count); },
            [&](const pe::AbcTextTooLong& e) {
                fmt::format_to(out, "ABC {} is {} chars, max {}", e.key, e.chars, pe::AbcTextTooLong::max);
            },
            [&](const pe::DefinitionTooLong& e) {
                fmt::format_to(out, "definition is {} chars, max {}", e.chars, pe::DefinitionTooLong::max);
            },
            [&](const pe::ActivityOptionsCount& e) {
                // The 10 here and the 1..=5 for behaviors are part of the text. They do not follow
                // kActivityOptionLimit or kAbcBehaviorLimit, so a change to either limit must be
                // made here too.
                fmt::format_to(out, "activity_options count out of range (max 10, got {})", e.count);
            },
            [&](const pe::DegenerateIntervalTiming& e) {
                // A total of 0 can also mean that the session had none.
                fmt::format_to(out, "degenerate interval timing: interval_s={}, total_duration_s={}", e.interval_s,
                               e.total_duration_s);
            },
            [&](const pe::MissingStamp& e) { fmt::format_to(out, "scoring command missing required stamp field {}", e.key); },
            [&](const pe::CheckoutTokenMismatch&) { sink += "checkout packet token != manifest session_token"; },
            [&](const pe::BadManifestSha256& e) {
                fmt::format_to(out, "manifest_sha256 {} must be exactly 64 lowercase hex characters", e.value);
            },
            [&](const pe::PacketRawInvalid& e) { fmt::format_to(out, "checkout packet_raw invalid: {}", e.reason); },
            [&](const pe::PairingFieldInvalid& e) { fmt::format_to(out, "pairing field {} invalid: {}", e.key, e.reason); },
            [&](const pe::PairingCancelReason& e) { fmt::format_to(out, "pairing cancel reason {} must be {}", e.reason, e.accepted); },
            [&](const pe::Json& e) { fmt::format_to(out, "json error: {}", e.message); },
        },
        error);
}

std::string protocol_error_text(const ProtocolError& error)
{
    std::string text;
    protocol_error_text(error, text);
    return text;
}

} // namespace corvane::ble_protocol
