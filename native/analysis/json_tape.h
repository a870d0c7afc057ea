#pragma once
// A JSON text read once into a flat list of its values, in text order, for
// the analysis record readers to read straight from an argument's text.
//
// Parsing is a loop with a list of the open arrays and objects, never a
// recursion, so any nesting parses in memory proportional to the text; each
// array and object records how deeply it nests, so a reader can refuse a
// value that is too deep without walking it. Strings are checked as UTF-8
// here, once, and object members are kept as written, a repeated name
// included (the readers decide what a repeated name means).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::analysis {

class JsonTape {
public:
    enum class Type : std::uint8_t { Null, False, True, Integer, Float, String, Array, Object };

    // One value. An object is followed by its members (a string for the
    // name, then the value); an array by its elements.
    struct Node {
        Type type;
        // Integer: written with a minus sign. String: its text (escapes
        // resolved) is in the tape's own buffer instead of the parsed text.
        bool flag;
        // Array, Object: levels of arrays and objects, itself included;
        // past 65535 it stays 65535.
        std::uint16_t nesting;
        // Array, Object: the index after the value's last node.
        // String: byte length.
        std::uint32_t size;
        // Array, Object: element or member count. String: offset of its
        // text. Integer: magnitude. Float: the double's bits.
        std::uint64_t data;
    };
    static_assert(sizeof(Node) == 16);

    // Parses the whole text: one value, with only white space around it. A
    // refusal says what is wrong without quoting the text or naming a place.
    static std::expected<JsonTape, std::string> parse(std::string_view text);
    // The same; on a refusal `failed_at` is the byte offset where it was found
    // (for a reader of authored documents that may name the place).
    static std::expected<JsonTape, std::string> parse(std::string_view text, std::size_t& failed_at);

    // The tape refers to the text it was parsed from, which must outlive it.
    // The value of the whole text is at index 0.
    const Node& node(std::uint32_t index) const { return nodes_[index]; }
    // The index after the value at `index` and everything inside it.
    std::uint32_t next(std::uint32_t index) const
    {
        const Node& n = nodes_[index];
        return n.type == Type::Array || n.type == Type::Object ? n.size : index + 1;
    }
    std::string_view string(std::uint32_t index) const
    {
        const Node& n = nodes_[index];
        const std::string_view from = n.flag ? std::string_view(decoded_) : text_;
        return from.substr(static_cast<std::size_t>(n.data), n.size);
    }
    double floating(std::uint32_t index) const;

private:
    friend class TapeParser;
    std::string_view text_;
    std::vector<Node> nodes_;
    std::string decoded_;
};

} // namespace corvane::analysis
