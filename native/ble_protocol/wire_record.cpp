/*
 * Cuts accepted JSON text into slices and supplies the matching pieces for errors and output.
 * `wire_document_value` checks a whole text and returns the slice of its value; `wire_members` and
 * `wire_items` split such a slice one level down, and `wire_tree` turns one into a value. The
 * slices are views, so the original text must outlive them. Working on text keeps member order and
 * repeated keys, which a tree would lose. The write helpers append to the caller's string.
 */
#include "ble_protocol/wire_record.h"

#include <cmath>

#include "ble_protocol/wire_json.h"

namespace corvane::ble_protocol {

namespace {

// Walks an accepted object or array, handing each value's piece (and, for
// an object, its key) to `take`.
template <class Take>
void walk_accepted(std::string_view piece, Take take)
{
    // The piece must already have passed the reader, so the results of the skips and reads are not
    // checked here.
    WireJsonReader reader(piece);
    reader.skip_space();
    const bool object = reader.peek() == '{';
    reader.advance();
    reader.skip_space();
    if (reader.peek() == '}' || reader.peek() == ']') return;
    for (;;) {
        reader.skip_space();
        std::string key;
        if (object) {
            key = reader.read_string().value_or(std::string());
            reader.skip_space();
            reader.advance(); // ':'
            reader.skip_space();
        }
        // The value is read just to find where it ends, and its tree is dropped. For `{"a": [1, 2]
        // }` the slice handed on is `[1, 2]`, without the space around it.
        const std::size_t start = reader.offset();
        (void)reader.read_value(1);
        take(std::move(key), piece.substr(start, reader.offset() - start));
        reader.skip_space();
        // In accepted text a value is followed by a comma or the closing bracket, so anything but
        // a comma ends the walk.
        const char next = reader.peek();
        reader.advance();
        if (next != ',') return;
    }
}

} // namespace

std::string WireDocument::at_end_of(std::string_view piece, std::string_view description) const
{
    // A piece that does not lie inside this document's text is reported at the end of the whole
    // text.
    std::size_t end = text_.size();
    if (piece.data() >= text_.data() && piece.data() + piece.size() <= text_.data() + text_.size())
        end = static_cast<std::size_t>(piece.data() - text_.data()) + piece.size();
    WirePosition where;
    // Recounts from the start, skipping UTF-8 continuation bytes so that columns agree with the
    // reader's one per character.
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++where.line;
            where.column = 0;
        } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
            ++where.column;
        }
    }
    return WireJsonReader::at(description, where);
}

std::vector<WireMember> wire_members(std::string_view object)
{
    std::vector<WireMember> members;
    walk_accepted(object, [&](std::string key, std::string_view value) { members.push_back({std::move(key), value}); });
    return members;
}

std::vector<std::string_view> wire_items(std::string_view array)
{
    std::vector<std::string_view> items;
    walk_accepted(array, [&](std::string, std::string_view value) { items.push_back(value); });
    return items;
}

// A piece that cannot be read gives null, which looks the same as a piece that says `null`.
nlohmann::json wire_tree(std::string_view piece)
{
    WireJsonReader reader(piece);
    return reader.read_value().value_or(nlohmann::json());
}

std::expected<std::string_view, std::string> wire_document_value(std::string_view text)
{
    WireJsonReader reader(text);
    if (!reader.skip_space()) return std::unexpected(reader.fault("EOF while parsing a value"));
    const std::size_t start = reader.offset();
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    // Taken before the trailing white space is skipped, so that space is not part of the returned
    // slice.
    const std::size_t end = reader.offset();
    if (reader.skip_space()) return std::unexpected(reader.fault("trailing characters"));
    return text.substr(start, end - start);
}

std::expected<const WireMember*, std::string> wire_tag_member(const WireDocument& document,
                                                             std::span<const WireMember> members,
                                                             std::string_view object, std::string_view key)
{
    // The search runs through all members instead of stopping at the first match, since a later
    // duplicate must be refused. The returned pointer refers into `members` and is valid only as
    // long as that storage.
    const WireMember* tag = nullptr;
    for (const auto& member : members) {
        if (member.key != key) continue;
        if (tag) return std::unexpected(document.at_end_of(member.value, fmt::format("duplicate field `{}`", key)));
        tag = &member;
    }
    if (!tag) return std::unexpected(document.at_end_of(object, fmt::format("missing field `{}`", key)));
    return tag;
}

void write_wire_string(std::string& out, std::string_view text)
{
    // Adds the quotes and escapes but keeps non-ASCII characters as they are. Invalid UTF-8 is
    // replaced with U+FFFD, where the default handling would throw.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_wire_double(std::string& out, double value)
{
    // The shortest digits that read back to the same double, with a fraction kept: 25 is written
    // as `25.0`.
    out += std::isfinite(value) ? nlohmann::json(value).dump() : std::string("null");
}

std::string wire_expected_names(std::span<const std::string_view> names)
{
    // Two names read "`target` or `peer`"; any other number becomes a list after "one of".
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) text += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    return text;
}

} // namespace corvane::ble_protocol
