/*
 * Reads manifests and checkout packets from JSON text and writes manifests back.
 * Manifest::read_wire takes the top-level keys itself and collects the other members;
 * parse_session_body finds "kind" among those and reads them all into the matching body type. From
 * then on the kind is held only as the index of the body variant, which write_wire turns back into
 * a name. Errors come back as strings, and the limits on counts and lengths are left to
 * validate_manifest.
 */
#include "ble_protocol/session_manifest.h"

#include <fmt/format.h>

namespace corvane::ble_protocol {

namespace {

template <class Body>
std::expected<CompanionSessionBody, std::string> read_manifest_body(const WireDocument& document,
                                                                    std::span<const WireMember> members,
                                                                    std::string_view object)
{
    Body body{};
    // "kind" is not a key of any body: it is skipped like every unlisted key.
    if (auto filled = read_record_members(document, members, object, body); !filled)
        return std::unexpected(std::move(filled.error()));
    // Storing the body as its own type sets the variant's index, which is what Manifest::kind()
    // reports.
    return CompanionSessionBody{std::move(body)};
}

} // namespace

std::expected<CompanionSessionKind, std::string> session_kind_id(const nlohmann::json& value)
{
    return wire_detail::read_enum<CompanionSessionKind>(value);
}
std::expected<IntervalMethod, std::string> interval_method_id(const nlohmann::json& value)
{
    return wire_detail::read_enum<IntervalMethod>(value);
}
std::expected<TimedMethod, std::string> timed_method_id(const nlohmann::json& value)
{
    return wire_detail::read_enum<TimedMethod>(value);
}
std::expected<ConsequenceCategory, std::string> consequence_category_id(const nlohmann::json& value)
{
    return wire_detail::read_enum<ConsequenceCategory>(value);
}

const std::string& Manifest::session_token() const
{
    // The spelled-out return type matters: without it the lambda would return a copy. The
    // reference points into the body and is good only until that body is replaced or destroyed.
    // Each body type must have a session_token for this to compile.
    return std::visit([](const auto& b) -> const std::string& { return b.session_token; }, body);
}

std::expected<CompanionSessionBody, std::string> parse_session_body(const WireDocument& document,
                                                                    std::span<const WireMember> members,
                                                                    std::string_view object)
{
    // "kind" may stand anywhere among the members, so it is looked up before any of them is read
    // into a body.
    auto kind = wire_tag_member(document, members, object, "kind");
    if (!kind) return std::unexpected(std::move(kind.error()));
    auto which = session_kind_id(wire_tree((*kind)->value));
    if (!which) return std::unexpected(document.at_end_of((*kind)->value, which.error()));
    switch (*which) {
    case CompanionSessionKind::Interval: return read_manifest_body<IntervalBody>(document, members, object);
    case CompanionSessionKind::Abc: return read_manifest_body<AbcBody>(document, members, object);
    case CompanionSessionKind::NarrativeVoice: return read_manifest_body<NarrativeVoiceBody>(document, members, object);
    // Timed leaves the switch for the return below it, which gives the function a result on every
    // path.
    case CompanionSessionKind::Timed: break;
    }
    return read_manifest_body<TimedBody>(document, members, object);
}

std::expected<Manifest, std::string> Manifest::read_wire(const WireDocument& document, std::string_view object)
{
    // front() needs at least one character, so `object` must not be empty.
    if (object.front() != '{')
        return std::unexpected(
            document.at_end_of(object, corvane::commands::json_text::invalid_type(wire_tree(object), "struct Manifest")));
    Manifest manifest;
    bool have_v = false, have_name = false, have_role = false, have_capabilities = false;
    std::vector<WireMember> body;
    for (auto& member : wire_members(object)) {
        // Reads one top-level member into its field, with the type to read deduced from the field.
        // The duplicate test comes before the value is read, so a second "v" is reported as a
        // duplicate even if its value is also bad.
        auto take = [&]<class T>(bool& have, T& slot) -> std::expected<void, std::string> {
            if (have) return std::unexpected(document.at_end_of(member.value, fmt::format("duplicate field `{}`", member.key)));
            have = true;
            auto value = ble_protocol::read_wire<T>(document, member.value);
            if (!value) return std::unexpected(std::move(value.error()));
            slot = std::move(*value);
            return {};
        };
        std::expected<void, std::string> taken;
        // Members with other names, "kind" among them, move on to the body in the order they came.
        // For those `taken` keeps its initial success value.
        if (member.key == "v") taken = take(have_v, manifest.v);
        else if (member.key == "desktop_name") taken = take(have_name, manifest.desktop_name);
        else if (member.key == "observer_role") taken = take(have_role, manifest.observer_role);
        else if (member.key == "capabilities") taken = take(have_capabilities, manifest.capabilities);
        else body.push_back(std::move(member));
        if (!taken) return std::unexpected(std::move(taken.error()));
    }
    // Only "v" is required at this level; the other three fields keep their defaults. Because this
    // is tested before the body is read, a missing "v" is reported ahead of a missing "kind".
    if (!have_v) return std::unexpected(document.at_end_of(object, "missing field `v`"));
    auto read_body = parse_session_body(document, body, object);
    if (!read_body) return std::unexpected(std::move(read_body.error()));
    manifest.body = std::move(*read_body);
    return manifest;
}

void Manifest::write_wire(std::string& out, const Manifest& manifest)
{
    // "v" is written unconditionally and first, so each later member can start with a comma. The
    // doubled brace is fmt's escape for a single one.
    fmt::format_to(std::back_inserter(out), "{{\"v\":{}", manifest.v);
    if (manifest.desktop_name) {
        out += ",\"desktop_name\":";
        write_wire_string(out, *manifest.desktop_name);
    }
    // The literal repeats the name in WireEnum<ObserverRole>, so the two must change together.
    if (manifest.observer_role == ObserverRole::Secondary) out += ",\"observer_role\":\"secondary\"";
    if (!manifest.capabilities.empty()) {
        out += ",\"capabilities\":";
        ble_protocol::write_wire(out, manifest.capabilities);
    }
    out += ",\"kind\":";
    // The variant index serves as the position in the name list: an AbcBody has index 1 and gives
    // "abc". The variant, the enum and the names must therefore keep the same order.
    write_wire_string(out, WireEnum<CompanionSessionKind>::names[manifest.body.index()]);
    // The body's members go into the object that is already open, not into a nested one, so they
    // must bring their own leading comma.
    std::visit([&](const auto& body) { write_record_members(out, body); }, manifest.body);
    out += '}';
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) { return read_wire_text<Manifest>(text); }

// The replace handler puts U+FFFD in place of invalid UTF-8, where nlohmann's default handler
// would throw. Positions in an error refer to the dumped text, not to what the caller first
// received.
std::expected<Manifest, std::string> read_manifest_value(const nlohmann::json& value)
{
    // A parsed value holds no repeated keys; its text reads by the same rules.
    return parse_manifest(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The packet's token is not compared with the manifest's session_token here.
std::expected<CheckoutPacket, std::string> parse_checkout_packet(std::string_view text)
{
    return read_wire_text<CheckoutPacket>(text);
}

std::string write_manifest(const Manifest& manifest) { return write_wire_text(manifest); }

} // namespace corvane::ble_protocol
