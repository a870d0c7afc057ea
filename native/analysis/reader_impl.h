/*
 * Turns JSON into records and records back into JSON, steered at compile time by the field list in
 * each record's Schema. The public functions wrap their input in a tree or tape source and hand it
 * to read_value, whose overload is picked by the type being filled. A record goes on to
 * read_object or read_array, which call read_field for a field, which calls read_value again. An
 * Error holding text means refusal and is passed up unchanged, ending the read. Sources only point
 * at the tree or tape, so that must outlive them.
 */
#pragma once
// The readers and the writer of reader.h, for the files that instantiate
// them for their records (CORVANE_ANALYSIS_RECORD at the end).
//
// One reading routine per kind, written once over a "source": a node of a
// parsed JSON tree or a value on a tape of the text (json_tape.h). A source
// tells its value's kind and value, walks an array's elements and an
// object's members (in the tree's order, or the text's), says whether it
// nests deeper than a limit, copies itself into a tree, and describes itself
// for a refusal.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/json_tape.h"
#include "analysis/reader.h"
#include "commands/json_reader.h"
#include "commands/json_writer.h"

namespace corvane::analysis::detail {

using Error = std::optional<std::string>;

// Other is for tree nodes with no JSON text form, such as binary values. Readers that want a
// particular kind refuse it as a type error.
enum class Kind { Null, Boolean, Integer, Floating, String, Array, Object, Other };

// An integer as written: its sign and its magnitude.
struct Integer {
    bool negative;
    // Keeping the sign apart lets one struct carry both the whole uint64 range and negatives: -5
    // is {true, 5}. Whether the number fits is decided later, by the integer overload of
    // read_value.
    std::uint64_t magnitude;
};

// The refusal texts (reader.cpp).
std::string type_error(std::string_view found, std::string_view expected);
std::string value_error(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string length_error(std::size_t count, std::string_view expected);
std::string not_utf8_error(std::string_view expected);
std::string too_deep_error(Kind kind);
std::string struct_expectation(std::string_view name);
std::string length_expectation(std::string_view name, std::size_t fields);

// A scalar has no levels and a flat array has one, so [[1]] nests deeper than 1 but not deeper
// than 2.
bool tree_nests_deeper_than(const Json& value, std::size_t levels);
Json tape_value_tree(const JsonTape& tape, std::uint32_t index);
// Arrays and objects are described by kind alone, so refusing a huge or deep one builds no tree.
// Scalars go through the same describe_found as tree nodes, which keeps the wording of both
// sources alike.
std::string describe_tape_value(const JsonTape& tape, std::uint32_t index);

// A node of a parsed JSON tree.
class TreeSource {
public:
    static constexpr bool kTextChecked = false; // strings may come from code, not only the parser

    // Needed for the array of sources in read_object. Such a source points at nothing and must be
    // assigned before its value is asked for.
    TreeSource() = default;
    explicit TreeSource(const Json* value) : value_(value) {}

    Kind kind() const
    {
        switch (value_->type()) {
        case Json::value_t::null: return Kind::Null;
        case Json::value_t::boolean: return Kind::Boolean;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return Kind::Integer;
        case Json::value_t::number_float: return Kind::Floating;
        case Json::value_t::string: return Kind::String;
        case Json::value_t::array: return Kind::Array;
        case Json::value_t::object: return Kind::Object;
        // Binary and discarded nodes end here.
        default: return Kind::Other;
        }
    }
    // This and the accessors below rely on the caller having checked kind() first; the JSON
    // library throws when the type does not match.
    bool boolean() const { return value_->get<bool>(); }
    Integer integer() const
    {
        // Unsigned nodes are taken first because a value above the int64 maximum would not survive
        // the signed read below.
        if (value_->is_number_unsigned()) return {false, value_->get<std::uint64_t>()};
        const auto v = value_->get<std::int64_t>();
        // The negation is done in unsigned arithmetic, so the lowest int64 gives the magnitude
        // 2^63 without signed overflow. For -5 the cast gives 2^64 - 5, and 0 minus that wraps to
        // 5.
        return v < 0 ? Integer{true, 0 - static_cast<std::uint64_t>(v)} : Integer{false, static_cast<std::uint64_t>(v)};
    }
    double number() const { return value_->get<double>(); }
    // A view into the node's own string, valid only while the tree lives unchanged; readers copy
    // it out.
    std::string_view text() const { return value_->get_ref<const std::string&>(); }
    std::size_t size() const { return value_->size(); }
    bool nests_deeper_than(std::size_t levels) const { return tree_nests_deeper_than(*value_, levels); }
    Json tree() const { return *value_; }
    std::string describe() const { return commands::json_text::describe_found(*value_); }

    // A forward cursor: value() and advance() may be called only while done() is false. The other
    // cursors below follow the same protocol, so the readers can loop over either source with the
    // same code.
    class Elements {
    public:
        explicit Elements(const Json::array_t& array) : it_(array.begin()), end_(array.end()) {}
        bool done() const { return it_ == end_; }
        TreeSource value() const { return TreeSource(&*it_); }
        void advance() { ++it_; }

    private:
        Json::array_t::const_iterator it_, end_;
    };
    Elements elements() const { return Elements(value_->get_ref<const Json::array_t&>()); }

    class Members {
    public:
        explicit Members(const Json::object_t& object) : it_(object.begin()), end_(object.end()) {}
        bool done() const { return it_ == end_; }
        std::string_view name() const { return it_->first; }
        TreeSource value() const { return TreeSource(&it_->second); }
        void advance() { ++it_; }

    private:
        Json::object_t::const_iterator it_, end_;
    };
    Members members() const { return Members(value_->get_ref<const Json::object_t&>()); }

private:
    // Borrowed, never freed here.
    const Json* value_ = nullptr;
};

// A value on a tape of the text.
class TapeSource {
public:
    static constexpr bool kTextChecked = true; // the tape checked every string

    TapeSource() = default;
    TapeSource(const JsonTape* tape, std::uint32_t index) : tape_(tape), index_(index) {}

    Kind kind() const
    {
        switch (node().type) {
        case JsonTape::Type::Null: return Kind::Null;
        case JsonTape::Type::False:
        case JsonTape::Type::True: return Kind::Boolean;
        case JsonTape::Type::Integer: return Kind::Integer;
        case JsonTape::Type::Float: return Kind::Floating;
        case JsonTape::Type::String: return Kind::String;
        case JsonTape::Type::Array: return Kind::Array;
        case JsonTape::Type::Object: return Kind::Object;
        }
        return Kind::Other;
    }
    bool boolean() const { return node().type == JsonTape::Type::True; }
    // On an integer node, flag is the sign and data the magnitude.
    Integer integer() const { return {node().flag, node().data}; }
    double number() const
    {
        // Floats are fetched through the tape, while integers are converted from their magnitude.
        // Negating after the conversion means a set flag with magnitude 0 yields -0.0. Magnitudes
        // above 2^53 may be rounded.
        if (node().type == JsonTape::Type::Float) return tape_->floating(index_);
        const auto magnitude = static_cast<double>(node().data);
        return node().flag ? -magnitude : magnitude;
    }
    std::string_view text() const { return tape_->string(index_); }
    // For an array or object, data is the number of elements or members, not of tape nodes; on
    // other kinds it means something else.
    std::size_t size() const { return static_cast<std::size_t>(node().data); }
    // The tape keeps the nesting in the node, so this is one comparison, where the tree source has
    // to walk its children.
    bool nests_deeper_than(std::size_t levels) const { return node().nesting > levels; }
    Json tree() const { return tape_value_tree(*tape_, index_); }
    std::string describe() const { return describe_tape_value(*tape_, index_); }

    // The first element sits right after the array's own node, and next() jumps over everything
    // inside an element. In [[1,2],3] the first advance goes from the inner array straight to the
    // 3. The end is found by counting down, not by position.
    class Elements {
    public:
        Elements(const JsonTape* tape, std::uint32_t first, std::uint64_t count)
            : tape_(tape), at_(first), left_(count)
        {
        }
        bool done() const { return left_ == 0; }
        TapeSource value() const { return TapeSource(tape_, at_); }
        void advance()
        {
            at_ = tape_->next(at_);
            --left_;
        }

    private:
        const JsonTape* tape_;
        std::uint32_t at_;
        std::uint64_t left_;
    };
    Elements elements() const { return Elements(tape_, index_ + 1, node().data); }

    // A member is a name node followed directly by its value, so advancing starts from the value
    // at at_ + 1. Members with equal names are all visited, which is how read_object comes to see
    // a repeat.
    class Members {
    public:
        Members(const JsonTape* tape, std::uint32_t first, std::uint64_t count)
            : tape_(tape), at_(first), left_(count)
        {
        }
        bool done() const { return left_ == 0; }
        std::string_view name() const { return tape_->string(at_); }
        TapeSource value() const { return TapeSource(tape_, at_ + 1); }
        void advance()
        {
            at_ = tape_->next(at_ + 1);
            --left_;
        }

    private:
        const JsonTape* tape_;
        std::uint32_t at_;
        std::uint64_t left_;
    };
    Members members() const { return Members(tape_, index_ + 1, node().data); }

private:
    const JsonTape::Node& node() const { return tape_->node(index_); }
    const JsonTape* tape_ = nullptr;
    std::uint32_t index_ = 0;
};

// What a field adds to its kind's reading.
struct Expect {
    // Optionals, vectors and maps hand this on to the integers inside them. A nested record
    // ignores it, since its own fields supply theirs.
    std::string_view integer_name; // empty: the integer type's own name
};

// ---- the reading of each kind (declared first: they call each other) ----

template <class S>
Error read_value(const S& src, std::string& out, Expect);
template <class S>
Error read_value(const S& src, double& out, Expect);
template <class S>
Error read_value(const S& src, bool& out, Expect);
template <class S, class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Error read_value(const S& src, T& out, Expect expect);
template <class S>
Error read_value(const S& src, Json& out, Expect);
template <class S, class T>
Error read_value(const S& src, std::optional<T>& out, Expect expect);
template <class S, class T>
Error read_value(const S& src, std::vector<T>& out, Expect expect);
template <class S>
Error read_value(const S& src, std::unordered_map<std::string, std::uint32_t>& out, Expect expect);
template <class S, AnalysisRecord R>
Error read_value(const S& src, R& out, Expect);

template <class S>
Error read_value(const S& src, std::string& out, Expect)
{
    if (src.kind() != Kind::String) return type_error(src.describe(), "a string");
    const std::string_view text = src.text();
    // Tree strings are checked here because nothing earlier vouches for them; for the tape the
    // check is compiled out.
    if constexpr (!S::kTextChecked) {
        if (!commands::is_valid_utf8(text)) return not_utf8_error("a string");
    }
    out.assign(text);
    return std::nullopt;
}

template <class S>
Error read_value(const S& src, double& out, Expect)
{
    const Kind kind = src.kind();
    // Whole numbers are accepted too, so 3 reads as 3.0. Limits such as non-negativity are left to
    // the field's check in read_field.
    if (kind != Kind::Integer && kind != Kind::Floating) return type_error(src.describe(), "f64");
    out = src.number();
    return std::nullopt;
}

template <class S>
Error read_value(const S& src, bool& out, Expect)
{
    if (src.kind() != Kind::Boolean) return type_error(src.describe(), "a boolean");
    out = src.boolean();
    return std::nullopt;
}

template <class S, class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Error read_value(const S& src, T& out, Expect expect)
{
    const std::string_view name =
        expect.integer_name.empty() ? commands::detail::integer_name<T>() : expect.integer_name;
    // A number of floating kind is refused even when it is whole, so 3.0 is a type error here,
    // while an integer that does not fit is a value error.
    if (src.kind() != Kind::Integer) return type_error(src.describe(), name);
    const Integer n = src.integer();
    if constexpr (std::is_unsigned_v<T>) {
        // A negative zero counts as 0. For uint32, 4294967295 is read, while 4294967296 and -1 are
        // refused.
        if ((n.negative && n.magnitude != 0) || n.magnitude > std::numeric_limits<T>::max())
            return value_error(src.describe(), name);
        out = static_cast<T>(n.magnitude);
    } else {
        static_assert(std::is_same_v<T, std::int64_t>, "signed whole numbers are 64-bit");
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // The negative side reaches one further: magnitude 9223372036854775808 is allowed with a
        // minus sign and refused without it.
        if (n.magnitude > kMax + (n.negative ? 1 : 0)) return value_error(src.describe(), name);
        // Subtracting before the cast keeps the lowest int64 free of signed overflow: 0 - 2^63 is
        // 2^63 again in unsigned arithmetic, and the cast makes it the minimum.
        out = n.negative ? static_cast<std::int64_t>(0 - n.magnitude) : static_cast<std::int64_t>(n.magnitude);
    }
    return std::nullopt;
}

template <class S>
Error read_value(const S& src, Json& out, Expect)
{
    const Kind kind = src.kind();
    // Must come before tree(), which on the tape recurses once for each level of nesting; this
    // limit is what bounds that recursion.
    if ((kind == Kind::Array || kind == Kind::Object) && src.nests_deeper_than(kMaxFreeNesting))
        return too_deep_error(kind);
    out = src.tree();
    return std::nullopt;
}

template <class S, class T>
Error read_value(const S& src, std::optional<T>& out, Expect expect)
{
    // Null means none for whatever type the optional holds, so the inner reader never sees it.
    if (src.kind() == Kind::Null) {
        out.reset();
        return std::nullopt;
    }
    // The value is read in place. On failure it is cleared again, so a half-read value is not left
    // looking like a real one.
    Error error = read_value(src, out.emplace(), expect);
    if (error) out.reset();
    return error;
}

template <class S, class T>
Error read_value(const S& src, std::vector<T>& out, Expect expect)
{
    if (src.kind() != Kind::Array) return type_error(src.describe(), "a sequence");
    out.clear();
    out.reserve(src.size());
    for (auto e = src.elements(); !e.done(); e.advance()) {
        // A fresh item each time, so members an element leaves out get their defaults and not the
        // previous element's values.
        T item{};
        if (Error error = read_value(e.value(), item, expect)) return error;
        out.push_back(std::move(item));
    }
    return std::nullopt;
}

template <class S>
Error read_value(const S& src, std::unordered_map<std::string, std::uint32_t>& out, Expect expect)
{
    if (src.kind() != Kind::Object) return type_error(src.describe(), "a map");
    out.clear();
    // Caps only the space set aside up front. A larger map is still read whole and grows as it
    // fills.
    out.reserve(std::min<std::size_t>(src.size(), 32768));
    for (auto m = src.members(); !m.done(); m.advance()) {
        const std::string_view name = m.name();
        if constexpr (!S::kTextChecked) {
            if (!commands::is_valid_utf8(name)) return not_utf8_error("a string");
        }
        std::uint32_t count = 0;
        if (Error error = read_value(m.value(), count, expect)) return error;
        // Of two equal names the last wins, as in tape_value_tree, but each count is still read
        // and can fail. {"a":1,"a":2} gives a = 2; {"a":-1,"a":2} is refused.
        out.insert_or_assign(std::string(name), count);
    }
    return std::nullopt;
}

// ---- records ----

template <AnalysisRecord R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Schema<R>::fields)>>;

// This and the arrays below are in declaration order, so one index i means the same field in all
// of them and in field_readers.
template <AnalysisRecord R>
inline constexpr auto field_keys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, Schema<R>::fields);

// Required: neither optional nor with a default.
template <AnalysisRecord R>
inline constexpr auto field_required = std::apply(
    [](const auto&... f) { return std::array<bool, sizeof...(f)>{(!f.defaulted && !f.optional)...}; },
    Schema<R>::fields);

// Decides what a short array may leave off. An optional field without a default may be missing
// from an object but not from an array.
template <AnalysisRecord R>
inline constexpr auto field_defaulted =
    std::apply([](const auto&... f) { return std::array<bool, sizeof...(f)>{f.defaulted...}; }, Schema<R>::fields);

// The fields in ascending byte order of their keys: the order in which an
// object's members are read.
template <AnalysisRecord R>
inline constexpr auto key_order = [] {
    // Holds field indices, not keys. BehaviorRate declares name, pct, count, which gives {2, 0,
    // 1}: count, name, pct. A byte is enough, as read_object allows at most 64 fields.
    std::array<std::uint8_t, field_count<R>> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint8_t>(i);
    std::sort(order.begin(), order.end(), [](std::uint8_t a, std::uint8_t b) { return field_keys<R>[a] < field_keys<R>[b]; });
    return order;
}();

// An exact, case-sensitive match by linear scan; -1 marks a name the record does not know.
template <AnalysisRecord R>
int field_index(std::string_view key)
{
    for (std::size_t i = 0; i < field_count<R>; ++i)
        if (field_keys<R>[i] == key) return static_cast<int>(i);
    return -1;
}

template <AnalysisRecord R>
const std::string& struct_name()
{
    // Built on the first refusal that needs it and then shared; initialising a local static is
    // thread-safe.
    static const std::string text = struct_expectation(Schema<R>::name);
    return text;
}

// The elements a short array form must hold: every field, or, for a record
// whose later fields were added with defaults, the fields it had before
// (`Schema<R>::array_elements`).
template <AnalysisRecord R>
constexpr std::size_t array_elements()
{
    if constexpr (requires { Schema<R>::array_elements; }) return Schema<R>::array_elements;
    else return field_count<R>;
}

// Only the text of a refusal. read_array decides from field_defaulted whether an array is too
// short, so a record that sets array_elements must keep it in step with its defaults.
template <AnalysisRecord R>
const std::string& struct_length()
{
    static const std::string text = length_expectation(Schema<R>::name, array_elements<R>());
    return text;
}

// Reads the value first and checks it afterwards, so a check sees only a value of the right kind
// and range. When the check refuses, the member has already been written.
template <AnalysisRecord R, class S, std::size_t I>
Error read_field(const S& src, R& record)
{
    constexpr const auto& f = std::get<I>(Schema<R>::fields);
    auto& out = record.*(f.member);
    if (Error error = read_value(src, out, Expect{f.integer_name})) return error;
    if constexpr (f.check != nullptr) {
        // A check takes the plain value, so an optional is unwrapped and one holding none skips
        // it. For BehaviorRate, a null pct passes, while -1 gives "pct must be finite and
        // non-negative, got -1".
        if constexpr (!f.optional) return f.check(f.key, out);
        else if (out) return f.check(f.key, *out);
    }
    return std::nullopt;
}

template <AnalysisRecord R, class S>
using FieldReader = Error (*)(const S&, R&);

// Makes one function per field, each with its index fixed at compile time. The table lets the
// loops below pick a field by a run-time index although the members differ in type.
template <AnalysisRecord R, class S, std::size_t... I>
constexpr std::array<FieldReader<R, S>, sizeof...(I)> make_field_readers(std::index_sequence<I...>)
{
    return {&read_field<R, S, I>...};
}

template <AnalysisRecord R, class S>
inline constexpr auto field_readers = make_field_readers<R, S>(std::make_index_sequence<field_count<R>>{});

// Works in two passes: the first only notes where each known member's value is, the second reads
// them in key order. The refusal therefore does not depend on the order of members in the text,
// and both sources agree on it.
template <AnalysisRecord R, class S>
Error read_object(const S& src, R& out)
{
    constexpr std::size_t count = field_count<R>;
    // given and repeated hold one bit for each field, so 64 is the most they can track.
    static_assert(count <= 64, "a record has at most 64 fields");
    std::array<S, count> values{};
    std::uint64_t given = 0;
    std::uint64_t repeated = 0;
    for (auto m = src.members(); !m.done(); m.advance()) {
        const int i = field_index<R>(m.name());
        if (i < 0) continue;
        const std::uint64_t bit = std::uint64_t{1} << i;
        // The first value stays the one to read; later ones are only marked, never read.
        if (given & bit) {
            repeated |= bit;
            continue;
        }
        given |= bit;
        values[static_cast<std::size_t>(i)] = m.value();
    }
    for (const std::size_t i : key_order<R>) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (!(given & bit)) continue;
        if (Error error = field_readers<R, S>[i](values[i], out)) return error;
        // Reported only after the first value was read, so a bad first value takes precedence.
        // {"pct":1,"name":"a","pct":2} reads name, then pct as 1, then fails as a duplicate of
        // pct.
        if (repeated & bit) return duplicate_field(field_keys<R>[i]);
    }
    // Runs last, so a bad value among the given members is reported ahead of a missing one.
    for (std::size_t i = 0; i < count; ++i)
        if (field_required<R>[i] && !(given & (std::uint64_t{1} << i))) return missing_field(field_keys<R>[i]);
    return std::nullopt;
}

template <AnalysisRecord R, class S>
Error read_array(const S& src, R& out)
{
    auto e = src.elements();
    for (std::size_t i = 0; i < field_count<R>; ++i) {
        if (e.done()) {
            // The field keeps the value it has in a default-constructed record. For BehaviorRate,
            // ["a"] passes over pct, which has a default, and then fails at count with length 2.
            if (field_defaulted<R>[i]) continue;
            return length_error(i, struct_length<R>());
        }
        if (Error error = field_readers<R, S>[i](e.value(), out)) return error;
        e.advance();
    }
    // Surplus elements are noticed only once every field has been read, so a bad field is reported
    // first. The length given is that of the whole array.
    if (!e.done()) return length_error(src.size(), "fewer elements in array");
    return std::nullopt;
}

template <class S, AnalysisRecord R>
Error read_value(const S& src, R& out, Expect)
{
    switch (src.kind()) {
    case Kind::Object: return read_object(src, out);
    case Kind::Array: return read_array(src, out);
    default: return type_error(src.describe(), struct_name<R>());
    }
}

template <class T, class S>
std::expected<T, std::string> read_whole(const S& src)
{
    // Value-initialised, so fields that the JSON leaves out hold their defaults. On failure the
    // partly filled result is dropped and only the text is returned.
    T out{};
    if (Error error = read_value(src, out, Expect{})) return std::unexpected(std::move(*error));
    return out;
}

template <class T>
std::expected<T, std::string> read_whole_text(std::string_view json_text)
{
    auto tape = JsonTape::parse(json_text);
    if (!tape) return std::unexpected(std::move(tape.error()));
    // Index 0 is the outermost value. The tape lives until this returns, and the readers copy
    // strings out of it, so the result does not refer to it.
    return read_whole<T>(TapeSource(&*tape, 0));
}

// ---- writing ----

inline void write_value(commands::JsonWriter& out, const std::string& value) { out.string(value); }
inline void write_value(commands::JsonWriter& out, double value) { out.number(value); }
inline void write_value(commands::JsonWriter& out, bool value) { out.boolean(value); }
inline void write_value(commands::JsonWriter& out, const Json& value) { out.value(value); }
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void write_value(commands::JsonWriter& out, T value)
{
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
        // The cast below would turn values above the int64 maximum negative, so those, such as
        // 9223372036854775808, are written through a Json value. Narrower unsigned types always
        // fit and skip the test.
        if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
            out.value(Json(static_cast<std::uint64_t>(value)));
            return;
        }
    }
    out.integer(static_cast<std::int64_t>(value));
}
// Declared ahead of their bodies because they nest in one another, as in an optional vector of
// records. Lookup by argument type would not search this namespace for standard containers.
template <class T>
void write_value(commands::JsonWriter& out, const std::optional<T>& value);
template <class T>
void write_value(commands::JsonWriter& out, const std::vector<T>& value);
template <AnalysisRecord R>
void write_value(commands::JsonWriter& out, const R& record);

template <class T>
void write_value(commands::JsonWriter& out, const std::optional<T>& value)
{
    if (value) write_value(out, *value);
    else out.null();
}

template <class T>
void write_value(commands::JsonWriter& out, const std::vector<T>& value)
{
    out.begin_array();
    for (const auto& item : value) write_value(out, item);
    out.end_array();
}

template <AnalysisRecord R>
void write_value(commands::JsonWriter& out, const R& record)
{
    out.begin_object();
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                const auto& value = record.*(field.member);
                if constexpr (std::remove_cvref_t<decltype(field)>::optional) {
                    // Leaves only the lambda for this field; the next one is still written.
                    // Without the mark, an optional holding none keeps its key and is written as
                    // null.
                    if (field.left_out_when_none && !value) return;
                }
                out.key(field.key);
                write_value(out, value);
            };
            (one(f), ...);
        },
        Schema<R>::fields);
    out.end_object();
}

} // namespace corvane::analysis::detail

namespace corvane::analysis {

template <AnalysisRecord R>
std::expected<R, std::string> read_record(const Json& value)
{
    return detail::read_whole<R>(detail::TreeSource(&value));
}

// A null is refused as an invalid type and not taken for an empty list. One bad element fails the
// whole list.
template <AnalysisRecord R>
std::expected<std::vector<R>, std::string> read_list(const Json& value)
{
    return detail::read_whole<std::vector<R>>(detail::TreeSource(&value));
}

template <AnalysisRecord R>
std::expected<R, std::string> read_record_text(std::string_view json_text)
{
    // The error may come from parsing the text or from reading the record; the caller gets either
    // as plain text.
    return detail::read_whole_text<R>(json_text);
}

template <AnalysisRecord R>
std::expected<std::vector<R>, std::string> read_list_text(std::string_view json_text)
{
    return detail::read_whole_text<std::vector<R>>(json_text);
}

// CORVANE_ANALYSIS_RECORD instantiates the four readers but not this, so a caller needs the
// definition here or an instantiation of its own.
template <AnalysisRecord R>
void write_record(commands::JsonWriter& out, const R& record)
{
    detail::write_value(out, record);
}

} // namespace corvane::analysis

// The readers of record R, made once in the file that includes this header.
#define CORVANE_ANALYSIS_RECORD(R)                                                                                     \
    template std::expected<R, std::string> read_record<R>(const Json&);                                               \
    template std::expected<std::vector<R>, std::string> read_list<R>(const Json&);                                    \
    template std::expected<R, std::string> read_record_text<R>(std::string_view);                                     \
    template std::expected<std::vector<R>, std::string> read_list_text<R>(std::string_view)
