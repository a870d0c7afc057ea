/*
 * Turns a pairing record into JSON text and back, and builds records from a raw key. Parsing
 * accepts an object with named fields or an array in fixed order; both go through
 * `take_record_value`, which checks one value and stores it by slot number. The key travels as
 * base64, and the temporary strings that held it are overwritten once it has been copied on, on
 * failure paths too. Parse errors name a field or a kind of value and carry the reader's position.
 */
#include "companion_keys/pairing_record.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ble_protocol/wire_json.h"
#include "ble_protocol/wire_text.h"

namespace corvane::companion_keys {

namespace {

using ble_protocol::WireJsonReader;
using ble_protocol::WirePosition;
using Json = nlohmann::json;

// The index of a name is its slot number in `take_record_value` and its place in the array form,
// so the order here must match both.
constexpr std::array<std::string_view, 6> kRecordKeys = {"k_pair_b64", "pairing_id", "device_id",
                                                         "device_name", "epoch",      "confirmed"};
// Slots below this one are required. `confirmed` may be absent, and then keeps the value a new
// `PairingRecord` starts with.
constexpr std::size_t kConfirmedSlot = 5;

// A found value by its kind only: the record's texts are never quoted, since
// any of them may be the key itself in a damaged record.
std::string_view record_value_kind(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "null";
    }
}

// Overwrites a text held by a JSON value before the value is dropped.
void wipe_record_value(Json& value)
{
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        // The whole capacity is overwritten, not just the current length, since bytes past the end
        // may remain from earlier contents.
        if (text.capacity()) db::wipe_bytes(text.data(), text.capacity());
    }
}

// Stores one value into its slot; the failure text without position.
std::optional<std::string> take_record_value(PairingRecord& record, std::size_t slot, Json& value)
{
    // Builds texts such as "invalid type: boolean, expected a string", giving the kind of the
    // value and not its content.
    auto expect = [&](std::string_view expected) {
        return std::optional<std::string>(fmt::format("invalid type: {}, expected {}", record_value_kind(value), expected));
    };
    switch (slot) {
    case 0: {
        if (!value.is_string()) return expect("a string");
        const auto& text = value.get_ref<const std::string&>();
        // Reserving first means the append does not reallocate and leave a piece of the key in a
        // freed buffer.
        record.k_pair_b64.reserve(text.size());
        record.k_pair_b64.append(text);
        wipe_record_value(value);
        return std::nullopt;
    }
    case 1:
    case 2:
    case 3: {
        if (!value.is_string()) return expect("a string");
        std::string& target = slot == 1 ? record.pairing_id : slot == 2 ? record.device_id : record.device_name;
        target = value.get<std::string>();
        return std::nullopt;
    }
    case 4:
        // A value held as a signed integer is the right type but out of range, so it gets "invalid
        // value"; a fraction such as 1.5 gets "invalid type: floating point, expected u64".
        if (!value.is_number_unsigned()) {
            if (value.is_number_integer()) return std::optional<std::string>("invalid value: integer, expected u64");
            return expect("u64");
        }
        record.epoch = value.get<std::uint64_t>();
        return std::nullopt;
    default:
        if (!value.is_boolean()) return expect("a boolean");
        record.confirmed = value.get<bool>();
        return std::nullopt;
    }
}

std::expected<PairingRecord, std::string> read_record_object(WireJsonReader& reader)
{
    PairingRecord record;
    std::array<bool, kRecordKeys.size()> seen{};
    auto eof = [&] { return std::unexpected(reader.fault("EOF while parsing an object")); };
    // The caller has already seen the opening brace, so it is stepped over unchecked.
    reader.advance(); // '{'
    if (!reader.skip_space()) return eof();
    // An empty object skips the loop and then fails the required-field check with "missing field
    // `k_pair_b64`".
    if (reader.peek() == '}') {
        reader.advance();
    } else {
        for (;;) {
            if (reader.peek() != '"') return std::unexpected(reader.fault("key must be a string"));
            auto key = reader.read_string();
            if (!key) return std::unexpected(std::move(key.error()));
            if (!reader.skip_space()) return eof();
            if (reader.peek() != ':') return std::unexpected(reader.fault("expected `:`"));
            reader.advance();
            auto value = reader.read_value();
            if (!value) return std::unexpected(std::move(value.error()));
            // Remembered before the following space is skipped, so a bad value is reported where
            // it ends.
            const WirePosition end = reader.position();
            // An unknown key leaves `slot` at 6, the size of the table; its value is read and then
            // ignored.
            std::size_t slot = 0;
            while (slot < kRecordKeys.size() && kRecordKeys[slot] != *key) ++slot;
            std::optional<std::string> failure;
            if (slot < kRecordKeys.size()) {
                // A repeated field is refused without storing the second value.
                if (seen[slot]) failure = fmt::format("duplicate field `{}`", *key);
                else failure = take_record_value(record, slot, *value);
                seen[slot] = true;
            }
            // Runs before the failure return and for unknown or repeated fields too, because a key
            // string may sit under a wrong name.
            wipe_record_value(*value);
            if (failure) return std::unexpected(WireJsonReader::at(*failure, end));
            if (!reader.skip_space()) return eof();
            if (reader.peek() == '}') {
                reader.advance();
                break;
            }
            if (reader.peek() != ',') return std::unexpected(reader.fault("expected `,` or `}`"));
            reader.advance();
            // Back at the top a quote is required, so a comma directly before the closing brace
            // fails with "key must be a string".
            if (!reader.skip_space()) return eof();
        }
    }
    // Checks in table order, so when several fields are missing the error names the first of them.
    for (std::size_t slot = 0; slot < kConfirmedSlot; ++slot)
        if (!seen[slot]) return std::unexpected(reader.fault(fmt::format("missing field `{}`", kRecordKeys[slot])));
    return record;
}

std::expected<PairingRecord, std::string> read_record_array(WireJsonReader& reader)
{
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    PairingRecord record;
    const std::size_t count = value->size();
    std::optional<std::string> failure;
    // Five elements leave out `confirmed` and six include it; 4 or 7 are refused before any value
    // is stored.
    if (count < kConfirmedSlot)
        failure = fmt::format("invalid length {}, expected struct PairingRecord with 6 elements", count);
    else if (count > kRecordKeys.size())
        failure = fmt::format("invalid length {}, expected fewer elements in array", count);
    for (std::size_t slot = 0; !failure && slot < count; ++slot) failure = take_record_value(record, slot, (*value)[slot]);
    // Covers the elements after a failed one as well, which the loop above never reached.
    for (auto& element : *value) wipe_record_value(element);
    if (failure) return std::unexpected(reader.fault(*failure));
    return record;
}

} // namespace

PairingRecord new_pairing_record(const ble_protocol::SecretKey& k_pair, std::string pairing_id, std::string device_id,
                                 std::string device_name)
{
    PairingRecord record;
    std::string encoded = ble_protocol::encode_base64(k_pair.data(), ble_protocol::SecretKey::size);
    record.k_pair_b64 = db::SecretText(encoded);
    // `SecretText` has its own copy by now, so the plain string can be overwritten.
    db::wipe_bytes(encoded.data(), encoded.capacity());
    record.pairing_id = std::move(pairing_id);
    record.device_id = std::move(device_id);
    record.device_name = std::move(device_name);
    return record;
}

std::optional<ble_protocol::SecretKey> pairing_key_of(const PairingRecord& record)
{
    auto decoded = ble_protocol::decode_base64_canonical(record.k_pair_b64.view());
    if (!decoded) return std::nullopt;
    std::optional<ble_protocol::SecretKey> key;
    // Valid base64 of the wrong length leaves `key` empty, so the caller gets the same answer as
    // for undecodable text. The key must be built before the wipe below.
    if (decoded->size() == ble_protocol::SecretKey::size) key.emplace(*decoded);
    db::wipe_bytes(decoded->data(), decoded->capacity());
    return key;
}

db::SecretText pairing_record_text(const PairingRecord& record)
{
    // Only the non-secret texts go through the JSON writer (for escaping);
    // the key is base64 and needs none, so it is copied straight into the
    // wiped text, reserved up front so that no partial copy is left behind.
    // A name that is not valid UTF-8 is written with replacement characters
    // rather than refused: the pairing itself is sound.
    auto quoted = [](const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); };
    // The JSON writer adds the surrounding quotes itself, so the format string below has none
    // around these three values.
    const std::string pairing_id = quoted(record.pairing_id);
    const std::string device_id = quoted(record.device_id);
    const std::string device_name = quoted(record.device_name);
    // The doubled brace at the end prints as one: epoch 7 and confirmed true end the text with
    // `"epoch":7,"confirmed":true}`.
    const std::string tail = fmt::format(",\"pairing_id\":{},\"device_id\":{},\"device_name\":{},\"epoch\":{},\"confirmed\":{}}}",
                                         pairing_id, device_id, device_name, record.epoch, record.confirmed);
    constexpr std::string_view head = "{\"k_pair_b64\":\"";
    db::SecretText text;
    // The 1 is for the quote that closes the key. Any piece added to the text must be counted here
    // too, or an append could reallocate after the key is in place.
    text.reserve(head.size() + record.k_pair_b64.size() + 1 + tail.size());
    text.append(head);
    text.append(record.k_pair_b64.view());
    text.push_back('"');
    text.append(tail);
    return text;
}

std::expected<PairingRecord, std::string> parse_pairing_record(std::string_view text)
{
    WireJsonReader reader(text);
    if (!reader.skip_space()) return std::unexpected(reader.fault("EOF while parsing a value"));
    std::expected<PairingRecord, std::string> record;
    if (reader.peek() == '{') {
        record = read_record_object(reader);
    } else if (reader.peek() == '[') {
        record = read_record_array(reader);
    } else {
        // The value is read in full first, so malformed JSON reports its syntax error, while a
        // well-formed `true` gives "invalid type: boolean, expected struct PairingRecord".
        auto value = reader.read_value();
        if (!value) return std::unexpected(std::move(value.error()));
        wipe_record_value(*value);
        return std::unexpected(reader.fault(fmt::format("invalid type: {}, expected struct PairingRecord", record_value_kind(*value))));
    }
    if (!record) return record;
    // Space after the record is accepted; anything else there rejects the whole text, even though
    // the record itself was read.
    if (reader.skip_space()) return std::unexpected(reader.fault("trailing characters"));
    return record;
}

} // namespace corvane::companion_keys
