/*
 * Turns a JSON payload from the phone into a Command and a Command back into JSON. parse_command
 * first has read_command build the whole value, then checks the version, the envelope stamps and
 * the body's contents, and returns the first failure. While reading, envelope keys fill the
 * Command at once, and other members wait in a list with their end positions until the cmd tag is
 * known. The tag's index then picks a read_body instantiation from a table that follows the order
 * of CommandBody. Reader and writer both work from each body's fields() tuple, so a field declared
 * there is handled in both directions.
 */
#include "ble_protocol/command.h"

#include <array>
#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ble_protocol/wire_json.h"
#include "ble_protocol/wire_record.h"
#include "ble_protocol/wire_text.h"
#include "commands/json_reader.h"

namespace corvane::ble_protocol {

namespace {

using Json = nlohmann::json;
namespace pe = protocol_errors;
namespace jt = corvane::commands::json_text;

// Counted in Unicode scalars through scalar_count, not in bytes, and applied to custom labels and
// to both activity texts.
constexpr std::size_t kLabelLimit = 40;

using wire_detail::IsOptional;
using wire_detail::IsVector;
// Holds only for types with an EnumNames specialization, since the primary template is declared
// but never defined.
template <class T>
concept NamedEnum = requires { EnumNames<T>::names; };

template <std::size_t N>
std::string expected_names(const std::string_view (&names)[N])
{
    return wire_expected_names(names);
}

// The position found is cast straight to the enumerator by read_typed, so it has to mean the same
// thing in both lists.
template <std::size_t N>
std::optional<std::size_t> find_name(const std::string_view (&names)[N], std::string_view name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return i;
    return std::nullopt;
}

// Gives the type name used in error texts. The commands hold only 8, 32 and 64 bit unsigned
// fields; another width would need its own branch, as everything else is called u64.
template <class T>
constexpr std::string_view unsigned_name()
{
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
}

// Converts one JSON value to the member's type without coercion: a number in quotes is not a
// number, and 1 is not a boolean. The branch is chosen at compile time, and bool must come before
// the unsigned branch because std::is_unsigned_v<bool> is true.
template <class T>
std::expected<T, std::string> read_typed(const Json& value)
{
    if constexpr (IsOptional<T>::value) {
        // Null gives an empty optional, so an explicit null and an absent key end up the same.
        if (value.is_null()) return T{};
        auto inner = read_typed<typename T::value_type>(value);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return T{std::move(*inner)};
    } else if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean()) return value.get<bool>();
        return std::unexpected(jt::invalid_type(value, "a boolean"));
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (value.is_string()) return value.get_ref<const std::string&>();
        return std::unexpected(jt::invalid_type(value, "a string"));
    } else if constexpr (std::is_unsigned_v<T>) {
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            // For the u8 field v, 255 passes here and 256 is refused as an invalid value instead
            // of wrapping to 0.
            if (v <= std::numeric_limits<T>::max()) return static_cast<T>(v);
            return std::unexpected(jt::invalid_value(value, unsigned_name<T>()));
        }
        // Unsigned numbers have returned already, so this catches negative ones: -1 has the right
        // type but a bad value. Fractions and non-numbers fall through to the type error.
        if (value.is_number_integer()) return std::unexpected(jt::invalid_value(value, unsigned_name<T>()));
        return std::unexpected(jt::invalid_type(value, unsigned_name<T>()));
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) return std::unexpected(jt::invalid_type(value, "a sequence"));
        T out;
        out.reserve(value.size());
        for (const auto& element : value) {
            auto item = read_typed<typename T::value_type>(element);
            // The first bad element fails the whole list; no partial list is returned.
            if (!item) return std::unexpected(std::move(item.error()));
            out.push_back(std::move(*item));
        }
        return out;
    } else {
        // A member type with no branch above and no EnumNames stops the build here.
        static_assert(NamedEnum<T>);
        // A name, or an object with the name as its one key and null as its value.
        const Json* name = &value;
        std::string key;
        if (value.is_object()) {
            // For YesNo, {"yes": null} is accepted like "yes", while {"yes": 1}, {} and an object
            // with two keys are refused.
            if (value.size() != 1 || !value.begin().value().is_null())
                return std::unexpected(jt::invalid_type(value, fmt::format("enum {}", EnumNames<T>::type)));
            key = value.begin().key();
        } else if (name->is_string()) {
            key = name->get_ref<const std::string&>();
        } else {
            return std::unexpected(jt::invalid_type(value, fmt::format("enum {}", EnumNames<T>::type)));
        }
        // The cast relies on enumerators counting from 0 in the order of names: "peer" is found at
        // 1 and becomes MarkSubject::Peer.
        if (auto index = find_name(EnumNames<T>::names, key)) return static_cast<T>(*index);
        return std::unexpected(fmt::format("unknown variant `{}`, expected {}", key, expected_names(EnumNames<T>::names)));
    }
}

// A member set aside for the body: its key, its value and where it ended.
struct Entry {
    std::string key;
    Json value;
    WirePosition end;
};

pe::Json json_fault(std::string message) { return pe::Json{std::move(message)}; }

// The counterpart of read_typed, with bool again tested before the unsigned types. It has no
// branch for optionals, so the caller must unwrap them first.
template <class T>
void write_value(std::string& out, const T& value)
{
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        // The JSON library adds the quotes and escapes. With the replace handler, invalid UTF-8
        // becomes the replacement character, where the default handler would throw.
        out += Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    } else if constexpr (std::is_unsigned_v<T>) {
        out += fmt::format("{}", value);
    } else if constexpr (IsVector<T>::value) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ',';
            write_value(out, value[i]);
        }
        out += ']';
    } else {
        out += '"';
        out += EnumNames<T>::names[static_cast<std::size_t>(value)];
        out += '"';
    }
}

// Fills one body type from the members set aside. Entries are taken in wire order and matched
// against fields(); a key that matches none, including cmd itself, is skipped. For a body without
// fields the entries are not looked at.
template <class Body>
std::expected<CommandBody, ProtocolError> read_body(const std::vector<Entry>& entries, WirePosition object_end)
{
    Body body;
    constexpr auto fields = Body::fields();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    if constexpr (count > 0) {
        std::array<bool, count> seen{};
        for (const auto& entry : entries) {
            std::optional<ProtocolError> failure;
            // The fold over || runs through the fields and stops at the first with this key. The
            // inner lambda's return only leaves that field's handling, so a fault is carried out
            // through failure and tested after the fold.
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                (void)((entry.key == std::get<I>(fields).key
                            ? ([&] {
                                   const auto& f = std::get<I>(fields);
                                   // Tested before the value is read, so a repeated key is
                                   // reported as a duplicate even when its second value is also
                                   // malformed.
                                   if (seen[I]) {
                                       failure = json_fault(
                                           WireJsonReader::at(fmt::format("duplicate field `{}`", f.key), entry.end));
                                       return;
                                   }
                                   seen[I] = true;
                                   using Member = std::remove_cvref_t<decltype(body.*(f.member))>;
                                   // The default stands in for an absent key only; an explicit
                                   // null is refused as not being a sequence.
                                   if (f.defaulted && entry.value.is_null()) {
                                       failure = json_fault(
                                           WireJsonReader::at(jt::invalid_type(entry.value, "a sequence"), entry.end));
                                       return;
                                   }
                                   auto read = read_typed<Member>(entry.value);
                                   if (!read) {
                                       // Faults found after parsing carry the position where the
                                       // entry's value ended, not the reader's present position.
                                       failure = json_fault(WireJsonReader::at(read.error(), entry.end));
                                       return;
                                   }
                                   body.*(f.member) = std::move(*read);
                               }(),
                               true)
                            : false) ||
                       ...);
            }(std::make_index_sequence<count>{});
            if (failure) return std::unexpected(std::move(*failure));
        }
        // Only the first gap in fields() order is reported, placed at the end of the object.
        // Optional and defaulted members may be absent and keep their initial value.
        std::optional<ProtocolError> missing;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((!seen[I] && !std::get<I>(fields).defaulted &&
                            !IsOptional<std::remove_cvref_t<decltype(body.*(std::get<I>(fields).member))>>::value
                        ? (missing = json_fault(WireJsonReader::at(
                               fmt::format("missing field `{}`", std::get<I>(fields).key), object_end)),
                           true)
                        : false) ||
                   ...);
        }(std::make_index_sequence<count>{});
        if (missing) return std::unexpected(std::move(*missing));
    }
    return CommandBody{std::move(body)};
}

using BodyReader = std::expected<CommandBody, ProtocolError> (*)(const std::vector<Entry>&, WirePosition);

// Expands the variant's alternatives into two arrays in the same order. Index 3, for example,
// gives the tag "finish_mts" and the reader for FinishMts.
template <std::size_t... I>
constexpr auto make_tables(std::index_sequence<I...>)
{
    return std::pair{std::array<std::string_view, kCommandKinds>{std::variant_alternative_t<I, CommandBody>::tag...},
                     std::array<BodyReader, kCommandKinds>{&read_body<std::variant_alternative_t<I, CommandBody>>...}};
}
// Built at compile time. command_tag also looks up kTags with the variant's index(), so both
// tables must stay aligned with CommandBody.
constexpr auto kTables = make_tables(std::make_index_sequence<kCommandKinds>{});
constexpr auto& kTags = kTables.first;
constexpr auto& kBodyReaders = kTables.second;

// Lists the tags for the unknown variant error; the separator is left out before the first, giving
// "one of `request_state`, `mark`" and so on.
std::string all_tags_text()
{
    std::string text = "one of ";
    for (std::size_t i = 0; i < kTags.size(); ++i) text += fmt::format("{}`{}`", i ? ", " : "", kTags[i]);
    return text;
}

// Gives the variant index for a cmd value. "mark" and the number 1 both give 1. With 28 kinds, 27
// is the last number accepted and 28 is an invalid value; negative numbers and fractions are a
// type error.
std::expected<std::size_t, std::string> read_tag(const Json& value)
{
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        for (std::size_t i = 0; i < kTags.size(); ++i)
            if (kTags[i] == name) return i;
        return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, all_tags_text()));
    }
    if (value.is_number_unsigned()) {
        const auto index = value.get<std::uint64_t>();
        if (index < kCommandKinds) return static_cast<std::size_t>(index);
        return std::unexpected(jt::invalid_value(value, fmt::format("variant index 0 <= i < {}", kCommandKinds)));
    }
    return std::unexpected(jt::invalid_type(value, "variant identifier"));
}

// Reads the object: the envelope as its keys come, the rest set aside.
std::expected<Command, ProtocolError> read_command(std::string_view text)
{
    WireJsonReader reader(text);
    // An empty payload, or one of whitespace alone, ends here.
    if (!reader.skip_space()) return std::unexpected(json_fault(reader.fault("EOF while parsing a value")));
    if (reader.peek() != '{') {
        // The value is read in full first, so broken JSON is reported as a syntax fault, and only
        // a well-formed value of another kind gets the type error.
        auto value = reader.read_value();
        if (!value) return std::unexpected(json_fault(std::move(value.error())));
        return std::unexpected(json_fault(reader.fault(jt::invalid_type(*value, "struct Command"))));
    }
    reader.advance();

    Command command;
    // These flags are needed beside the optionals: "seq": null leaves command.seq empty, yet a
    // second seq must still count as a duplicate.
    bool have_v = false, have_token = false, have_seq = false, have_ts = false;
    std::vector<Entry> entries;
    // Handles an envelope key as soon as its value is read. A fault in one is therefore reported
    // before any body fault, even when the body's key came first.
    auto envelope = [&](std::string_view key, const Json& value, WirePosition end) -> std::optional<ProtocolError> {
        auto duplicate = [&] { return json_fault(WireJsonReader::at(fmt::format("duplicate field `{}`", key), end)); };
        auto take = [&]<class T>(bool& have, T& slot) -> std::optional<ProtocolError> {
            if (have) return duplicate();
            have = true;
            auto read = read_typed<T>(value);
            if (!read) return json_fault(WireJsonReader::at(read.error(), end));
            slot = std::move(*read);
            return std::nullopt;
        };
        if (key == "v") return take(have_v, command.v);
        if (key == "session_token") return take(have_token, command.session_token);
        if (key == "seq") return take(have_seq, command.seq);
        // Whatever is not one of the three keys above is taken as ts_ms, so the caller must pass
        // only the four envelope keys.
        return take(have_ts, command.ts_ms);
    };

    if (!reader.skip_space()) return std::unexpected(json_fault(reader.fault("EOF while parsing an object")));
    if (reader.peek() == '}') {
        reader.advance();
    } else {
        for (;;) {
            // Each round needs a key, including the one after a comma, so {"v":2,} fails with "key
            // must be a string".
            if (!reader.skip_space()) return std::unexpected(json_fault(reader.fault("EOF while parsing an object")));
            if (reader.peek() != '"') return std::unexpected(json_fault(reader.fault("key must be a string")));
            auto key = reader.read_string();
            if (!key) return std::unexpected(json_fault(std::move(key.error())));
            if (!reader.skip_space()) return std::unexpected(json_fault(reader.fault("EOF while parsing an object")));
            if (reader.peek() != ':') return std::unexpected(json_fault(reader.fault("expected `:`")));
            reader.advance();
            auto value = reader.read_value(1);
            if (!value) return std::unexpected(json_fault(std::move(value.error())));
            if (*key == "v" || *key == "session_token" || *key == "seq" || *key == "ts_ms") {
                if (auto failure = envelope(*key, *value, reader.position())) return std::unexpected(std::move(*failure));
            } else {
                // The body type is unknown until cmd is found, and cmd may come last, so the
                // member is kept with its position. The tag itself is kept here too.
                entries.push_back({std::move(*key), std::move(*value), reader.position()});
            }
            if (!reader.skip_space()) return std::unexpected(json_fault(reader.fault("EOF while parsing an object")));
            if (reader.peek() == ',') {
                reader.advance();
                continue;
            }
            if (reader.peek() == '}') {
                reader.advance();
                break;
            }
            return std::unexpected(json_fault(reader.fault("expected `,` or `}`")));
        }
    }
    const WirePosition object_end = reader.position();
    // Only v is required at this stage. Whether the other stamps are needed depends on the body,
    // which check_stamps decides.
    if (!have_v) return std::unexpected(json_fault(WireJsonReader::at("missing field `v`", object_end)));

    // The pointer into entries stays valid because nothing is added to the vector after the loop
    // above.
    const Entry* tag = nullptr;
    for (const auto& entry : entries) {
        if (entry.key != "cmd") continue;
        // A repeated cmd has to be caught here, since read_body passes over keys that are not
        // fields of the body.
        if (tag) return std::unexpected(json_fault(WireJsonReader::at("duplicate field `cmd`", entry.end)));
        tag = &entry;
    }
    if (!tag) return std::unexpected(json_fault(WireJsonReader::at("missing field `cmd`", object_end)));
    auto index = read_tag(tag->value);
    if (!index) return std::unexpected(json_fault(WireJsonReader::at(index.error(), tag->end)));
    auto body = kBodyReaders[*index](entries, object_end);
    if (!body) return std::unexpected(std::move(body.error()));
    command.body = std::move(*body);

    // Looked at last, so a fault inside the object is reported ahead of stray text behind it.
    // Trailing whitespace is accepted.
    if (reader.skip_space()) return std::unexpected(json_fault(reader.fault("trailing characters")));
    return command;
}

// Selects the bodies that must carry seq, ts_ms and session_token. A new kind counts as not
// scoring until it is listed here, and its stamps are then not demanded.
bool is_scoring(const CommandBody& body)
{
    using namespace commands;
    return std::visit(
        []<class T>(const T&) {
            return std::is_same_v<T, Mark> || std::is_same_v<T, MarkMts> || std::is_same_v<T, FinishMts> ||
                   std::is_same_v<T, Flag> || std::is_same_v<T, NotePing> || std::is_same_v<T, Pause> ||
                   std::is_same_v<T, Resume> || std::is_same_v<T, End> || std::is_same_v<T, Undo> ||
                   std::is_same_v<T, AbcTag> || std::is_same_v<T, TimedToggle> || std::is_same_v<T, LatencyPresent> ||
                   std::is_same_v<T, LatencyResponse> || std::is_same_v<T, LatencyNoResponse> ||
                   std::is_same_v<T, ActivityChange>;
        },
        body);
}

// request_state needs a non-empty session token but neither seq nor ts_ms. Scoring bodies need all
// three, and the first one absent, in the order seq, ts_ms, token, is reported. Other bodies pass
// without stamps. Only presence is tested, so a seq of 0 is accepted.
std::optional<ProtocolError> check_stamps(const Command& command)
{
    if (std::holds_alternative<commands::RequestState>(command.body)) {
        if (!command.session_token) return pe::MissingStamp{"session_token"};
        if (command.session_token->empty()) return pe::EmptySessionToken{};
        return std::nullopt;
    }
    if (!is_scoring(command.body)) return std::nullopt;
    if (!command.seq) return pe::MissingStamp{"seq"};
    if (!command.ts_ms) return pe::MissingStamp{"ts_ms"};
    if (!command.session_token) return pe::MissingStamp{"session_token"};
    if (command.session_token->empty()) return pe::EmptySessionToken{};
    return std::nullopt;
}

// Exactly 40 scalars pass and 41 fail. An empty text passes too, so callers that need content test
// for it first.
std::optional<ProtocolError> check_short_text(const std::string& text)
{
    if (scalar_count(text) > kLabelLimit) return pe::LabelTooLong{text, kLabelLimit};
    return std::nullopt;
}

// Checks the three free texts first and then the two label lists, stopping at the first problem.
// The key kept beside each pointer names the offending field in length and count errors.
std::optional<ProtocolError> check_abc_tag(const commands::AbcTag& tag)
{
    const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
        {"antecedent_text", &tag.antecedent_text}, {"behavior_text", &tag.behavior_text}, {"consequence_text", &tag.consequence_text}};
    for (const auto& [key, text] : texts) {
        // The outer pointer is never null; this tests the optional behind it. An absent text has
        // nothing to check, and a present one may be empty.
        if (!*text) continue;
        const auto chars = scalar_count(**text);
        if (chars > pe::AbcTextTooLong::max) return pe::AbcTextTooLong{std::string(key), chars};
    }
    const std::pair<std::string_view, const std::optional<std::vector<std::string>>*> lists[] = {
        {"antecedent_custom_labels", &tag.antecedent_custom_labels},
        {"consequence_custom_labels", &tag.consequence_custom_labels}};
    for (const auto& [key, labels] : lists) {
        if (!*labels) continue;
        // The count is tested before the labels, so an overlong list is refused without looking at
        // its contents.
        if ((*labels)->size() > pe::TooManyCustomLabels::max) return pe::TooManyCustomLabels{std::string(key), (*labels)->size()};
        for (const auto& label : **labels) {
            // The order decides which error is given: a blank label is reported as empty, not as
            // lacking a letter or digit, and a label that is too long is reported for its length
            // first.
            if (is_blank(label)) return pe::EmptyLabel{};
            if (auto too_long = check_short_text(label)) return too_long;
            if (!has_letter_or_digit(label)) return pe::LabelWithoutAlphanumeric{label};
        }
    }
    return std::nullopt;
}

// Applies rules that a field's type cannot express. Kinds without a branch here are accepted as
// soon as their fields have the right types.
std::optional<ProtocolError> check_body(const CommandBody& body)
{
    using namespace commands;
    if (const auto* tag = std::get_if<AbcTag>(&body)) return check_abc_tag(*tag);
    if (const auto* change = std::get_if<ActivityChange>(&body)) {
        if (change->activity.empty()) return pe::EmptyLabel{};
        if (auto too_long = check_short_text(change->activity)) return too_long;
        // activity must not be empty, but activity_text may be absent or empty; only its length is
        // limited.
        if (change->activity_text) return check_short_text(*change->activity_text);
        return std::nullopt;
    }
    if (const auto* hello = std::get_if<Hello>(&body)) {
        // pairing_id is checked before nonce. The error gives the length received and not the
        // value.
        if (!is_lower_hex64(hello->pairing_id))
            return pe::PairingFieldInvalid{
                "pairing_id", fmt::format("must be 64 lowercase hex characters, got {} chars", scalar_count(hello->pairing_id))};
        return check_pairing_field_bytes("nonce", hello->nonce, 16);
    }
    if (const auto* response = std::get_if<PairResponse>(&body)) return check_pairing_field_bytes("pub_key", response->pub_key, 32);
    if (const auto* commit = std::get_if<PairCommit>(&body)) return check_pairing_field_bytes("mac", commit->mac, 16);
    if (const auto* confirm = std::get_if<HelloConfirm>(&body)) return check_pairing_field_bytes("mac", confirm->mac, 16);
    // The command comes from the phone, so "already_paired" is admitted as a reason.
    if (const auto* cancel = std::get_if<PairCancel>(&body)) return check_pair_cancel_reason(cancel->reason, true);
    return std::nullopt;
}

} // namespace

// Relies on the body holding a value, since index() of a valueless variant lies outside the table.
std::string_view command_tag(const CommandBody& body) { return kTags[body.index()]; }

// Two failures are told apart: text that does not decode passes on the decoder's message, and
// decoded data of another size gives, for instance, "expected 16 bytes, got 12".
std::optional<ProtocolError> check_pairing_field_bytes(std::string_view key, std::string_view text, std::size_t expected_bytes)
{
    auto decoded = decode_base64_canonical(text);
    if (!decoded) return pe::PairingFieldInvalid{std::string(key), std::move(decoded.error())};
    if (decoded->size() != expected_bytes)
        return pe::PairingFieldInvalid{std::string(key), fmt::format("expected {} bytes, got {}", expected_bytes, decoded->size())};
    return std::nullopt;
}

// The comparison is exact, so "Timeout" is refused. The flag also chooses which list of allowed
// reasons goes into the error.
std::optional<ProtocolError> check_pair_cancel_reason(std::string_view reason, bool admit_already_paired)
{
    if (reason == "cancelled" || reason == "timeout" || (admit_already_paired && reason == "already_paired")) return std::nullopt;
    return pe::PairingCancelReason{std::string(reason),
                                   std::string(admit_already_paired ? kPhoneCancelReasons : kDesktopCancelReasons)};
}

// The version is compared only after the whole object has been read. A payload with v 3 and an
// unknown cmd therefore gives a JSON error, and UnsupportedVersion appears only when the rest can
// be read.
std::expected<Command, ProtocolError> parse_command(std::string_view payload)
{
    auto command = read_command(payload);
    if (!command) return command;
    if (command->v != kProtocolVersion) return std::unexpected(pe::UnsupportedVersion{command->v, kProtocolVersion});
    if (auto failure = check_stamps(*command)) return std::unexpected(std::move(*failure));
    if (auto failure = check_body(command->body)) return std::unexpected(std::move(*failure));
    return command;
}

// Views the bytes as text without copying them. The Command returned owns its strings and does not
// depend on the payload.
std::expected<Command, ProtocolError> parse_command(std::span<const std::uint8_t> payload)
{
    return parse_command(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

// Writes without validating, so a command that parse_command would refuse is still written. A Mark
// with target 3, seq 7, ts_ms 1000 and token "a" gives
// {"v":2,"seq":7,"ts_ms":1000,"session_token":"a","cmd":"mark","target":3}.
std::string write_command(const Command& command)
{
    // v is always present and comes first, so each later part can start with its own comma. The
    // doubled brace is fmt's escape for a single one.
    std::string out = fmt::format("{{\"v\":{}", command.v);
    if (command.seq) out += fmt::format(",\"seq\":{}", *command.seq);
    if (command.ts_ms) out += fmt::format(",\"ts_ms\":{}", *command.ts_ms);
    if (command.session_token) {
        out += ",\"session_token\":";
        write_value(out, *command.session_token);
    }
    out += fmt::format(",\"cmd\":\"{}\"", command_tag(command.body));
    std::visit(
        [&]<class Body>(const Body& body) {
            std::apply(
                [&](const auto&... f) {
                    // Unused when the body has no fields and the fold below expands to nothing,
                    // hence the attribute.
                    [[maybe_unused]] auto write_field = [&](const auto& one) {
                        const auto& member = body.*(one.member);
                        using Member = std::remove_cvref_t<decltype(member)>;
                        if constexpr (IsOptional<Member>::value) {
                            // Leaves only this field's lambda; the fold goes on with the next one.
                            // When read back, the absent key gives an empty optional again.
                            if (!member) return;
                            out += fmt::format(",\"{}\":", one.key);
                            write_value(out, *member);
                        } else {
                            out += fmt::format(",\"{}\":", one.key);
                            write_value(out, member);
                        }
                    };
                    (write_field(f), ...);
                },
                Body::fields());
        },
        command.body);
    out += '}';
    return out;
}

} // namespace corvane::ble_protocol
