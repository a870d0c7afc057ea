/*
 * Checks a manifest that has already been read against the limits of the recording screens.
 * validate_manifest tests the version, then lets the type of the body choose a check_manifest_body
 * overload, which tests its own fields and ends with the shared activity options. Each helper
 * returns nullopt for a pass, and callers hand the first failure straight back, so the order of
 * the checks decides which error is seen when several apply. Nothing is changed or stored.
 */
#include "ble_protocol/manifest_validation.h"

#include "ble_protocol/wire_text.h"
#include "commands/json_reader.h"

namespace corvane::ble_protocol {

namespace {

namespace pe = protocol_errors;
using corvane::commands::json_text::quote_text;

bool is_colour_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<ProtocolError> check_behavior_color(const std::string& color)
{
    // The size is tested before color[0] is read, so an empty string fails without being indexed.
    // The loop stops at the first character that is not a hex digit: "#12G456" ends at index 3.
    bool good = color.size() == 7 && color[0] == '#';
    for (std::size_t i = 1; good && i < color.size(); ++i) good = is_colour_digit(color[i]);
    if (good) return std::nullopt;
    return pe::BadColor{quote_text(color)};
}

std::optional<ProtocolError> check_manifest_buttons(const std::vector<Button>& buttons)
{
    // At least one button is needed, but this check sets no upper count.
    if (buttons.empty()) return pe::EmptyButtons{};
    for (const auto& button : buttons) {
        if (auto failure = check_label_length(button.label)) return failure;
        if (auto failure = check_definition_length(button.definition)) return failure;
    }
    return std::nullopt;
}

template <class Tag>
std::optional<ProtocolError> check_manifest_tags(const std::vector<Tag>& tags, std::size_t limit, const char* list)
{
    // An empty list and an overlong one give the same error; the count in it tells them apart.
    // `list` is only used to name the list in that error.
    if (tags.empty() || tags.size() > limit) return pe::AbcTagCount{list, tags.size()};
    for (const auto& tag : tags)
        if (auto failure = check_label_length(tag.label)) return failure;
    return std::nullopt;
}

std::optional<ProtocolError> check_manifest_body(const IntervalBody& body)
{
    // A total equal to the interval passes, since one interval fits; with interval_s 30, a total
    // of 20 fails and 45 passes, as no whole multiple is asked for. An absent total is open-ended
    // and passes unless the interval is 0, in which case it is reported as 0.
    if (body.interval_s == 0 || (body.total_duration_s && *body.total_duration_s < body.interval_s))
        return pe::DegenerateIntervalTiming{body.interval_s, body.total_duration_s.value_or(0)};
    if (auto failure = check_manifest_buttons(body.buttons)) return failure;
    return check_activity_options(body.activity_options);
}

std::optional<ProtocolError> check_manifest_body(const AbcBody& body)
{
    // The count comes first, so a list of six behaviors is refused for its size before any label
    // in it is looked at.
    if (body.behaviors.empty() || body.behaviors.size() > kAbcBehaviorLimit) return pe::AbcBehaviorCount{body.behaviors.size()};
    for (const auto& behavior : body.behaviors) {
        if (auto failure = check_label_length(behavior.label)) return failure;
        if (auto failure = check_behavior_color(behavior.color)) return failure;
        if (auto failure = check_definition_length(behavior.definition)) return failure;
    }
    if (auto failure = check_manifest_tags(body.antecedent_tags, kAbcAntecedentTagLimit, "antecedent")) return failure;
    if (auto failure = check_manifest_tags(body.consequence_tags, kAbcConsequenceTagLimit, "consequence")) return failure;
    return check_activity_options(body.activity_options);
}

std::optional<ProtocolError> check_manifest_body(const NarrativeVoiceBody& body)
{
    if (body.session_token.empty()) return pe::EmptySessionToken{};
    return check_activity_options(body.activity_options);
}

std::optional<ProtocolError> check_manifest_body(const TimedBody& body)
{
    if (body.session_token.empty()) return pe::EmptySessionToken{};
    if (auto failure = check_manifest_buttons(body.buttons)) return failure;
    return check_activity_options(body.activity_options);
}

} // namespace

std::optional<ProtocolError> check_label_length(std::string_view label)
{
    if (label.empty()) return pe::EmptyLabel{};
    // The limit counts characters, not bytes: forty two-byte letters pass although they take 80
    // bytes.
    if (scalar_count(label) > kManifestLabelLimit) return pe::LabelTooLong{quote_text(label), kManifestLabelLimit};
    return std::nullopt;
}

std::optional<ProtocolError> check_definition_length(const std::optional<std::string>& definition)
{
    if (!definition) return std::nullopt;
    const auto chars = scalar_count(*definition);
    if (chars > pe::DefinitionTooLong::max) return pe::DefinitionTooLong{chars};
    return std::nullopt;
}

std::optional<ProtocolError> check_activity_options(const std::optional<std::vector<ActivityOption>>& options)
{
    if (!options) return std::nullopt;
    // A present but empty list passes here, unlike buttons and tags, which need at least one
    // entry.
    if (options->size() > kActivityOptionLimit) return pe::ActivityOptionsCount{options->size()};
    for (const auto& option : *options) {
        if (option.id.empty()) return pe::EmptyLabel{};
        if (auto failure = check_label_length(option.label)) return failure;
        if (option.abbr.empty()) return pe::EmptyLabel{};
        // The text names the label limit, whichever limit was passed.
        if (scalar_count(option.abbr) > kActivityAbbrLimit) return pe::LabelTooLong{quote_text(option.abbr), kManifestLabelLimit};
    }
    return std::nullopt;
}

std::optional<ProtocolError> validate_manifest(const Manifest& manifest)
{
    // The body is only looked at once the version matches, so a manifest of another version gets
    // the version error whatever else it holds.
    if (manifest.v != kManifestVersion) return pe::UnsupportedVersion{manifest.v, kManifestVersion};
    // The overload is picked at compile time for each alternative, so a new body type needs its
    // own check_manifest_body before this compiles.
    return std::visit([](const auto& body) { return check_manifest_body(body); }, manifest.body);
}

} // namespace corvane::ble_protocol
