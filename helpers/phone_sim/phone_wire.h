#pragma once
// What the phone's pairing and session halves share: its commands as JSON
// text, base64 fields of a fixed size, and the desktop's pair_msg payload.
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ble_protocol/command.h"
#include "ble_protocol/wire_text.h"

namespace corvane::phone_sim::wire {

inline std::string command_text(ble_protocol::CommandBody body)
{
    ble_protocol::Command command;
    command.body = std::move(body);
    return ble_protocol::write_command(command);
}

inline std::string base64(std::span<const std::uint8_t> bytes)
{
    return ble_protocol::encode_base64(bytes.data(), bytes.size());
}

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, std::string> decode_field(std::string_view name, std::string_view text)
{
    auto bytes = ble_protocol::decode_base64_canonical(text);
    if (!bytes) return std::unexpected(fmt::format("{} is not base64: {}", name, bytes.error()));
    if (bytes->size() != N) return std::unexpected(fmt::format("{} has {} bytes, expected {}", name, bytes->size(), N));
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

inline const std::string* text_member(const nlohmann::json& object, const char* key)
{
    auto at = object.find(key);
    return at != object.end() && at->is_string() ? &at->get_ref<const std::string&>() : nullptr;
}

// The payload object of a desktop pair message: given as the payload itself
// or as the whole helper line {"type":"pair_msg","payload":…}, of protocol
// version 2 and with a "kind".
inline std::expected<nlohmann::json, std::string> pair_msg_payload(std::string_view message)
{
    nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected(std::string("the message is not a JSON object"));
    if (const std::string* type = text_member(parsed, "type"); type && *type == "pair_msg") {
        nlohmann::json payload = parsed["payload"];
        parsed = std::move(payload);
        if (!parsed.is_object()) return std::unexpected(std::string("the pair_msg line has no payload object"));
    }
    auto v = parsed.find("v");
    if (v == parsed.end() || !v->is_number_unsigned() || v->get<std::uint64_t>() != ble_protocol::kProtocolVersion)
        return std::unexpected(std::string("the message is not of protocol version 2"));
    if (!text_member(parsed, "kind")) return std::unexpected(std::string("the message has no kind"));
    return parsed;
}

} // namespace corvane::phone_sim::wire
