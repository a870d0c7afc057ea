#pragma once
// The set-up of an observation session as the phone gets it (`Manifest`), and
// an observation handed to the phone for recording on its own
// (`CheckoutPacket`). The front end builds both; the desktop reads them by the
// companion's lenient rules (wire_record.h) and writes a live session's
// manifest again, canonically, before it is sealed for the phone. A checkout
// packet is never written again: the phone gets the front end's text.
//
// The body's keys stand in the manifest object itself, beside "v",
// "desktop_name", "observer_role" and "capabilities"; its "kind" chooses the
// recording mode and with it the keys that are read.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble_protocol/wire_record.h"

namespace corvane::ble_protocol {

enum class ObserverRole { Primary, Secondary };
enum class CompanionSessionKind { Interval, Abc, NarrativeVoice, Timed };
enum class IntervalMethod { PartialInterval, WholeInterval, MomentaryTime, Frequency };
enum class TimedMethod { Duration, Latency };
enum class ConsequenceCategory { Obtain, Escape };

template <>
struct WireEnum<ObserverRole> {
    static constexpr std::string_view type = "ObserverRole";
    static constexpr std::string_view names[] = {"primary", "secondary"};
    static constexpr std::pair<std::string_view, ObserverRole> accepted[] = {{"primary", ObserverRole::Primary},
                                                                            {"secondary", ObserverRole::Secondary}};
    static constexpr bool by_index = false;
};
template <>
struct WireEnum<CompanionSessionKind> {
    static constexpr std::string_view type = "CompanionSessionKind";
    static constexpr std::string_view names[] = {"interval", "abc", "narrative_voice", "timed"};
    static constexpr std::pair<std::string_view, CompanionSessionKind> accepted[] = {
        {"interval", CompanionSessionKind::Interval},
        {"abc", CompanionSessionKind::Abc},
        {"narrative_voice", CompanionSessionKind::NarrativeVoice},
        {"timed", CompanionSessionKind::Timed}};
    static constexpr bool by_index = true;
};
template <>
struct WireEnum<IntervalMethod> {
    static constexpr std::string_view type = "IntervalMethod";
    static constexpr std::string_view names[] = {"PARTIAL_INTERVAL", "WHOLE_INTERVAL", "MOMENTARY_TIME", "FREQUENCY"};
    static constexpr std::pair<std::string_view, IntervalMethod> accepted[] = {
        {"PARTIAL_INTERVAL", IntervalMethod::PartialInterval},
        {"WHOLE_INTERVAL", IntervalMethod::WholeInterval},
        {"MOMENTARY_TIME", IntervalMethod::MomentaryTime},
        {"MOMENTARY_TIME_SAMPLING", IntervalMethod::MomentaryTime},
        {"FREQUENCY", IntervalMethod::Frequency}};
    static constexpr bool by_index = true;
};
template <>
struct WireEnum<TimedMethod> {
    static constexpr std::string_view type = "TimedMethod";
    static constexpr std::string_view names[] = {"DURATION", "LATENCY"};
    static constexpr std::pair<std::string_view, TimedMethod> accepted[] = {{"DURATION", TimedMethod::Duration},
                                                                           {"LATENCY", TimedMethod::Latency}};
    static constexpr bool by_index = true;
};
template <>
struct WireEnum<ConsequenceCategory> {
    static constexpr std::string_view type = "ConsequenceCategory";
    static constexpr std::string_view names[] = {"obtain", "escape"};
    static constexpr std::pair<std::string_view, ConsequenceCategory> accepted[] = {
        {"obtain", ConsequenceCategory::Obtain}, {"escape", ConsequenceCategory::Escape}};
    static constexpr bool by_index = true;
};

// The names read for a manifest's "kind", an interval or timed body's
// "method" and a consequence tag's "category" (or their positions); any
// other name fails with the unknown-variant error that lists them.
std::expected<CompanionSessionKind, std::string> session_kind_id(const nlohmann::json& value);
std::expected<IntervalMethod, std::string> interval_method_id(const nlohmann::json& value);
std::expected<TimedMethod, std::string> timed_method_id(const nlohmann::json& value);
std::expected<ConsequenceCategory, std::string> consequence_category_id(const nlohmann::json& value);

struct Button {
    std::uint32_t id = 0;
    std::string label;
    std::optional<std::string> definition;
    static constexpr std::string_view record_name = "Button";
    static constexpr auto keys()
    {
        return std::tuple{required_key("id", &Button::id), required_key("label", &Button::label),
                          optional_key("definition", &Button::definition)};
    }
    bool operator==(const Button&) const = default;
};

struct Behavior {
    std::uint32_t id = 0;
    std::string label;
    std::string color; // #RRGGBB
    std::optional<std::string> definition;
    static constexpr std::string_view record_name = "Behavior";
    static constexpr auto keys()
    {
        return std::tuple{required_key("id", &Behavior::id), required_key("label", &Behavior::label),
                          required_key("color", &Behavior::color), optional_key("definition", &Behavior::definition)};
    }
    bool operator==(const Behavior&) const = default;
};

struct ActivityOption {
    std::string id;
    std::string label;
    std::string abbr; // the label's short form
    static constexpr std::string_view record_name = "ActivityOption";
    static constexpr auto keys()
    {
        return std::tuple{required_key("id", &ActivityOption::id), required_key("label", &ActivityOption::label),
                          required_key("abbr", &ActivityOption::abbr)};
    }
    bool operator==(const ActivityOption&) const = default;
};

struct AbcAntecedentTag {
    std::uint32_t id = 0;
    std::string label;
    bool exclusive = false;
    static constexpr std::string_view record_name = "AbcAntecedentTag";
    static constexpr auto keys()
    {
        return std::tuple{required_key("id", &AbcAntecedentTag::id), required_key("label", &AbcAntecedentTag::label),
                          defaulted_key("exclusive", &AbcAntecedentTag::exclusive)};
    }
    bool operator==(const AbcAntecedentTag&) const = default;
};

struct AbcConsequenceTag {
    std::uint32_t id = 0;
    std::string label;
    std::optional<ConsequenceCategory> category;
    bool exclusive = false;
    static constexpr std::string_view record_name = "AbcConsequenceTag";
    static constexpr auto keys()
    {
        return std::tuple{required_key("id", &AbcConsequenceTag::id), required_key("label", &AbcConsequenceTag::label),
                          optional_key("category", &AbcConsequenceTag::category),
                          defaulted_key("exclusive", &AbcConsequenceTag::exclusive)};
    }
    bool operator==(const AbcConsequenceTag&) const = default;
};

// The bodies, by "kind". Each lists "session_token" first: it is written
// right after "kind".
struct IntervalBody {
    std::string session_token;
    IntervalMethod method = IntervalMethod::PartialInterval;
    std::vector<Button> buttons;
    std::optional<std::uint32_t> total_duration_s; // absent: open-ended
    std::uint32_t interval_s = 0;
    std::optional<bool> prompt_each_interval;
    bool allow_flag = false;
    bool voice_notes = false;
    std::optional<std::uint32_t> peer_every_n;
    std::optional<bool> peer_simultaneous;
    std::optional<std::vector<ActivityOption>> activity_options;
    static constexpr std::string_view record_name = "IntervalBody";
    static constexpr auto keys()
    {
        return std::tuple{required_key("session_token", &IntervalBody::session_token),
                          required_key("method", &IntervalBody::method),
                          required_key("buttons", &IntervalBody::buttons),
                          optional_key("total_duration_s", &IntervalBody::total_duration_s),
                          required_key("interval_s", &IntervalBody::interval_s),
                          optional_key("prompt_each_interval", &IntervalBody::prompt_each_interval),
                          required_key("allow_flag", &IntervalBody::allow_flag),
                          defaulted_key("voice_notes", &IntervalBody::voice_notes),
                          optional_key("peer_every_n", &IntervalBody::peer_every_n),
                          optional_key("peer_simultaneous", &IntervalBody::peer_simultaneous),
                          optional_key("activity_options", &IntervalBody::activity_options)};
    }
    bool operator==(const IntervalBody&) const = default;
};

struct AbcBody {
    std::string session_token;
    std::vector<Behavior> behaviors;
    std::vector<AbcAntecedentTag> antecedent_tags;
    std::vector<AbcConsequenceTag> consequence_tags;
    bool allow_flag = false;
    bool voice_notes = false;
    std::optional<std::vector<ActivityOption>> activity_options;
    // The front end's follow-up questions, carried to the phone unread.
    std::optional<nlohmann::json> refinement;
    static constexpr std::string_view record_name = "AbcBody";
    static constexpr auto keys()
    {
        return std::tuple{required_key("session_token", &AbcBody::session_token),
                          required_key("behaviors", &AbcBody::behaviors),
                          required_key("antecedent_tags", &AbcBody::antecedent_tags),
                          required_key("consequence_tags", &AbcBody::consequence_tags),
                          required_key("allow_flag", &AbcBody::allow_flag),
                          defaulted_key("voice_notes", &AbcBody::voice_notes),
                          optional_key("activity_options", &AbcBody::activity_options),
                          optional_key("refinement", &AbcBody::refinement)};
    }
    bool operator==(const AbcBody&) const = default;
};

struct NarrativeVoiceBody {
    std::string session_token;
    bool allow_flag = false;
    std::optional<std::vector<ActivityOption>> activity_options;
    static constexpr std::string_view record_name = "NarrativeVoiceBody";
    static constexpr auto keys()
    {
        return std::tuple{required_key("session_token", &NarrativeVoiceBody::session_token),
                          defaulted_key("allow_flag", &NarrativeVoiceBody::allow_flag),
                          optional_key("activity_options", &NarrativeVoiceBody::activity_options)};
    }
    bool operator==(const NarrativeVoiceBody&) const = default;
};

struct TimedBody {
    std::string session_token;
    TimedMethod method = TimedMethod::Duration;
    std::vector<Button> buttons;
    bool allow_flag = false;
    bool voice_notes = false;
    std::optional<std::vector<ActivityOption>> activity_options;
    static constexpr std::string_view record_name = "TimedBody";
    static constexpr auto keys()
    {
        return std::tuple{required_key("session_token", &TimedBody::session_token),
                          required_key("method", &TimedBody::method),
                          required_key("buttons", &TimedBody::buttons),
                          required_key("allow_flag", &TimedBody::allow_flag),
                          defaulted_key("voice_notes", &TimedBody::voice_notes),
                          optional_key("activity_options", &TimedBody::activity_options)};
    }
    bool operator==(const TimedBody&) const = default;
};

// In the order of CompanionSessionKind.
using CompanionSessionBody = std::variant<IntervalBody, AbcBody, NarrativeVoiceBody, TimedBody>;

struct Manifest {
    std::uint8_t v = 0;
    std::optional<std::string> desktop_name;
    ObserverRole observer_role = ObserverRole::Primary;
    std::vector<std::string> capabilities;
    CompanionSessionBody body;

    CompanionSessionKind kind() const { return static_cast<CompanionSessionKind>(body.index()); }
    const std::string& session_token() const;

    // Always an object: the top-level keys as they come, everything else to
    // the body.
    static std::expected<Manifest, std::string> read_wire(const WireDocument& document, std::string_view object);
    static void write_wire(std::string& out, const Manifest& manifest);
    bool operator==(const Manifest&) const = default;
};

struct CheckoutPacket {
    std::string token;
    std::string label;
    std::uint64_t checked_out_at_ms = 0;
    Manifest manifest;
    static constexpr std::string_view record_name = "CheckoutPacket";
    static constexpr auto keys()
    {
        return std::tuple{required_key("token", &CheckoutPacket::token), required_key("label", &CheckoutPacket::label),
                          required_key("checked_out_at_ms", &CheckoutPacket::checked_out_at_ms),
                          required_key("manifest", &CheckoutPacket::manifest)};
    }
    bool operator==(const CheckoutPacket&) const = default;
};

// A manifest from its JSON text (the one inside a checkout packet).
std::expected<Manifest, std::string> parse_manifest(std::string_view text);
// A manifest the live-session command got as an already parsed argument.
std::expected<Manifest, std::string> read_manifest_value(const nlohmann::json& value);
// The body of a manifest from the members the top level did not take.
std::expected<CompanionSessionBody, std::string> parse_session_body(const WireDocument& document,
                                                                    std::span<const WireMember> members,
                                                                    std::string_view object);
// A checkout packet: the whole of the front end's "packetRaw".
std::expected<CheckoutPacket, std::string> parse_checkout_packet(std::string_view text);
// Compact canonical text; a primary role, empty capabilities, false
// defaulted booleans and absent values are left out.
std::string write_manifest(const Manifest& manifest);

} // namespace corvane::ble_protocol
