/*
 * Reads and writes StateBody as JSON text in which the "state" member names the alternative. Two
 * constexpr tables, one of tags and one of readers, are built from the variant itself and share
 * its index order, so a tag's position picks its reader and body.index() picks its tag. Reading
 * goes from the text to one object piece, then to the tag, then to the matching reader; every
 * failure comes back as a string. Writing opens the object in one shared helper and leaves closing
 * it to the caller, which lets an update append its token and revision.
 */
#include "ble_protocol/state_update.h"

#include <limits>

#include <fmt/format.h>

namespace corvane::ble_protocol {

namespace {

template <std::size_t... I>
constexpr auto state_tags(std::index_sequence<I...>)
{
    return std::array<std::string_view, sizeof...(I)>{std::variant_alternative_t<I, StateBody>::tag...};
}
constexpr auto kStateTags = state_tags(std::make_index_sequence<std::variant_size_v<StateBody>>{});

using StateReader = std::expected<StateBody, std::string> (*)(const WireDocument&, std::span<const WireMember>,
                                                              std::string_view);

// One instance exists per alternative, all with the StateReader signature so that they fit in one
// table. Members start from the struct's own defaults before the record reader fills them.
template <class Variant>
std::expected<StateBody, std::string> read_state_variant(const WireDocument& document, std::span<const WireMember> members,
                                                         std::string_view object)
{
    Variant variant{};
    if (auto filled = read_record_members(document, members, object, variant); !filled)
        return std::unexpected(std::move(filled.error()));
    return StateBody{std::move(variant)};
}

template <std::size_t... I>
constexpr auto state_readers(std::index_sequence<I...>)
{
    return std::array<StateReader, sizeof...(I)>{&read_state_variant<std::variant_alternative_t<I, StateBody>>...};
}
constexpr auto kStateReaders = state_readers(std::make_index_sequence<std::variant_size_v<StateBody>>{});

std::expected<StateBody, std::string> read_state_object(const WireDocument& document, std::string_view object)
{
    namespace jt = corvane::commands::json_text;
    // Looks at the first character, so the piece must not be empty.
    if (object.front() != '{')
        return std::unexpected(document.at_end_of(object, jt::invalid_type(wire_tree(object), "internally tagged enum StateBody")));
    const auto members = wire_members(object);
    auto found = wire_tag_member(document, members, object, "state");
    if (!found) return std::unexpected(std::move(found.error()));
    const WireMember* tag = *found;
    const auto name = wire_tree(tag->value);
    if (!name.is_string())
        return std::unexpected(document.at_end_of(tag->value, jt::invalid_type(name, "variant identifier")));
    // A reference into name, which has to stay alive through the lookup and the error message
    // below.
    const auto& text = name.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kStateTags.size(); ++i)
        if (kStateTags[i] == text) return kStateReaders[i](document, members, object);
    return std::unexpected(document.at_end_of(
        tag->value, fmt::format("unknown variant `{}`, expected {}", text, wire_expected_names(kStateTags))));
}

// "v", then "state" and the variant's members; the caller closes the object.
void open_state_object(std::string& out, const StateBody& body, std::uint8_t version)
{
    // The doubled brace is fmt's escape for a literal one. No closing brace is written here, so a
    // caller may still add members.
    fmt::format_to(std::back_inserter(out), "{{\"v\":{},\"state\":\"{}\"", version, kStateTags[body.index()]);
    std::visit([&](const auto& variant) { write_record_members(out, variant); }, body);
}

} // namespace

std::expected<StateBody, std::string> parse_state_body_text(std::string_view text)
{
    auto piece = wire_document_value(text);
    if (!piece) return std::unexpected(std::move(piece.error()));
    return read_state_object(WireDocument(text), *piece);
}

// With the replace handler, a string holding invalid UTF-8 is dumped with replacement characters
// instead of throwing.
std::expected<StateBody, std::string> parse_state_body(const nlohmann::json& body)
{
    // A parsed value holds no repeated members; its text reads by the same rules.
    return parse_state_body_text(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::expected<std::string, std::string> write_state_body(const StateBody& body, std::uint8_t version)
{
    std::string out;
    open_state_object(out, body, version);
    out += '}';
    return out;
}

std::string write_state_update(const StateUpdate& update)
{
    std::string out;
    open_state_object(out, update.body, update.v);
    if (update.session_token) {
        out += ",\"session_token\":";
        write_wire_string(out, *update.session_token);
    }
    if (update.state_revision) fmt::format_to(std::back_inserter(out), ",\"state_revision\":{}", *update.state_revision);
    out += '}';
    return out;
}

std::expected<std::string, std::string> encode_state_update(const std::optional<std::string>& session_token,
                                                            StateRevisionCounter& counter, const StateBody& body,
                                                            std::uint8_t version)
{
    if (!session_token) return write_state_body(body, version);
    std::lock_guard lock(counter.lock);
    // Tested before the increment, so a full counter keeps its value instead of wrapping to 0 and
    // repeating revisions.
    if (counter.value == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(std::string("state revision exhausted"));
    // Raised before use: the counter starts at 0, so the first update carries revision 1.
    ++counter.value;
    // Written under the lock, so no two updates carry one revision.
    return write_state_update(StateUpdate{version, body, *session_token, counter.value});
}

// value() can't throw here, because write_state_body returns a string on its only path.
std::string encode_ended_body() { return write_state_body(state_bodies::Ended{}, 2).value(); }

} // namespace corvane::ble_protocol
