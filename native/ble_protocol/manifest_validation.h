#pragma once
// The limits a manifest must keep before it goes to the phone: what the
// phone's recording screens can show. Every check is pure and reports only the
// first violation. A label or colour in a failure is shown quoted, with
// escapes, so that blanks and control characters can be seen in the text.
#include <optional>
#include <string_view>
#include <vector>

#include "ble_protocol/protocol_error.h"
#include "ble_protocol/session_manifest.h"

namespace corvane::ble_protocol {

inline constexpr std::uint8_t kManifestVersion = 2;
inline constexpr std::size_t kManifestLabelLimit = 40;
inline constexpr std::size_t kActivityAbbrLimit = 8;
inline constexpr std::size_t kActivityOptionLimit = 10;
inline constexpr std::size_t kAbcBehaviorLimit = 5;
inline constexpr std::size_t kAbcAntecedentTagLimit = 12;
inline constexpr std::size_t kAbcConsequenceTagLimit = 16;

std::optional<ProtocolError> validate_manifest(const Manifest& manifest);
// Empty, or longer than 40 characters (counted as Unicode scalar values).
std::optional<ProtocolError> check_label_length(std::string_view label);
// More than 1000 characters; an absent or empty definition passes.
std::optional<ProtocolError> check_definition_length(const std::optional<std::string>& definition);
// At most 10 options, each with an id, a label of 1 to 40 characters and an
// abbreviation of 1 to 8; an absent list passes.
std::optional<ProtocolError> check_activity_options(const std::optional<std::vector<ActivityOption>>& options);

} // namespace corvane::ble_protocol
