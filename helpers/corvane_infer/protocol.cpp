/*
 * Turns request lines into typed requests or refusal texts, and reply values into JSON lines.
 * decode_request parses the line, chooses the request by its `type` and lets the field readers
 * fill it. The first bad field throws Malformed, which decode_request catches and turns into a
 * RequestError, so callers see a value and not that exception. Replies start in typed(), gain
 * their fields and leave through dump(), which makes each one a single line.
 */
#include "protocol.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace corvane::infer {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Thrown by the field readers and caught in decode_request, which puts the request's type in front
// of the message. The messages name the key and the expected kind, not the value found, because
// the value may be a prompt.
struct Malformed {
    std::string message;
};

std::string field_text(std::string_view key) {
    return "field `" + std::string(key) + "`";
}

// Gives null for an absent key, but a pointer to a JSON null when the key is there with that
// value; the readers treat the two cases differently. The pointer is into `object` and lives no
// longer than it.
const Json * find(const Json & object, std::string_view key) {
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

// Field readers: each either fills its output or throws Malformed.
std::string required_string(const Json & object, std::string_view key) {
    const Json * value = find(object, key);
    if (value == nullptr || value->is_null()) {
        throw Malformed{"missing " + field_text(key)};
    }
    if (!value->is_string()) {
        throw Malformed{field_text(key) + " must be a string"};
    }
    return value->get<std::string>();
}

// Absent and null both mean "not given"; an empty string is kept as a given value.
std::optional<std::string> optional_string(const Json & object, std::string_view key) {
    const Json * value = find(object, key);
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw Malformed{field_text(key) + " must be a string"};
    }
    return value->get<std::string>();
}

// Accepts JSON integers that fit Int and refuses the rest, so nothing is wrapped or rounded.
// 4294967295 passes as uint32_t but is refused as int32_t, and 24.0 is refused for both because it
// is parsed as a floating-point number.
template <typename Int>
Int required_integer(const Json & object, std::string_view key) {
    const Json * value = find(object, key);
    if (value == nullptr || value->is_null()) {
        throw Malformed{"missing " + field_text(key)};
    }
    const std::string range = std::to_string(std::numeric_limits<Int>::min()) + " to " +
                              std::to_string(std::numeric_limits<Int>::max());
    const std::string fault = field_text(key) + " must be an integer from " + range;
    // The parser stores integers without a minus sign as unsigned, so this test comes first:
    // values above INT64_MAX are compared as uint64_t and cannot turn negative. Negative numbers
    // reach the signed branch below, where -1 passes for int32_t and fails for uint32_t, whose
    // minimum is 0.
    if (value->is_number_unsigned()) {
        const auto v = value->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
            throw Malformed{fault};
        }
        return static_cast<Int>(v);
    }
    if (value->is_number_integer()) {
        const auto v = value->get<int64_t>();
        if (v < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
            v > static_cast<int64_t>(std::numeric_limits<Int>::max())) {
            throw Malformed{fault};
        }
        return static_cast<Int>(v);
    }
    throw Malformed{fault};
}

// The application writes a value that is not finite as null: there is nothing
// sensible to sample with, so such a request is refused.
float required_float(const Json & object, std::string_view key) {
    const Json * value = find(object, key);
    if (value == nullptr) {
        throw Malformed{"missing " + field_text(key)};
    }
    // A null ends here and is reported as not finite, while the other required readers call it
    // missing.
    if (!value->is_number()) {
        throw Malformed{field_text(key) + " must be a finite number"};
    }
    // The check follows the narrowing because a finite double may not fit a float: 1e39 becomes
    // infinite and is refused.
    const auto v = static_cast<float>(value->get<double>());
    if (!std::isfinite(v)) {
        throw Malformed{field_text(key) + " must be a finite number"};
    }
    return v;
}

std::vector<std::string> string_list(const Json & object, std::string_view key) {
    const Json * value = find(object, key);
    if (value == nullptr || value->is_null()) {
        throw Malformed{"missing " + field_text(key)};
    }
    if (!value->is_array()) {
        throw Malformed{field_text(key) + " must be an array of strings"};
    }
    std::vector<std::string> out;
    // An empty array is valid and gives an empty list; a single item of another type refuses the
    // whole request.
    for (const Json & item : *value) {
        if (!item.is_string()) {
            throw Malformed{field_text(key) + " must be an array of strings"};
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Fields are read in this order and the first fault ends the reading, so a request with several
// faults reports just the earliest. Only types and integer ranges are checked here, not whether a
// value makes sense for sampling.
GenerateRequest generate_request(const Json & o, bool stream) {
    GenerateRequest r;
    r.stream = stream;
    r.prompt = required_string(o, "prompt");
    r.model_path = required_string(o, "model_path");
    r.model_revision = optional_string(o, "model_revision");
    r.adapter_path = optional_string(o, "adapter_path");
    r.json_schema = optional_string(o, "json_schema");
    r.max_tokens = required_integer<int32_t>(o, "max_tokens");
    r.context_size = required_integer<uint32_t>(o, "context_size");
    r.temperature = required_float(o, "temperature");
    r.min_p = required_float(o, "min_p");
    r.top_p = required_float(o, "top_p");
    r.repeat_penalty = required_float(o, "repeat_penalty");
    r.repeat_last_n = required_integer<int32_t>(o, "repeat_last_n");
    r.stop_tokens = string_list(o, "stop_tokens");
    return r;
}

// The type value is quoted in the refusal, cut short: it is never a prompt,
// but it is still outside input.
std::string quoted_type(const std::string & type) {
    constexpr size_t kShown = 40;
    // The cut counts bytes and may split a UTF-8 character; the replace handler below then writes
    // U+FFFD where the default handler would throw.
    std::string shown = type.size() > kShown ? type.substr(0, kShown) + "..." : type;
    return Json(shown).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Line breaks inside a text are escaped by the JSON writer, so the "\n" added here is the only one
// and a reply stays one line.
std::string dump(const OrderedJson & line) {
    return line.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

// The ordered JSON type keeps insertion order, which is what puts "type" first in the reply.
OrderedJson typed(const char * type) {
    OrderedJson line = OrderedJson::object();
    line["type"] = type;
    return line;
}

std::string text_reply(const char * type, const char * key, std::string_view text) {
    OrderedJson line = typed(type);
    line[key] = std::string(text);
    return dump(line);
}

}  // namespace

std::variant<Request, RequestError> decode_request(std::string_view line) {
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
    const Json object = Json::parse(line.begin(), line.end(), nullptr, false);
    if (object.is_discarded()) {
        return RequestError{"Malformed request: not valid JSON"};
    }
    if (!object.is_object()) {
        return RequestError{"Malformed request: not a JSON object"};
    }
    const Json * type = find(object, "type");
    if (type == nullptr) {
        return RequestError{"Malformed request: missing field `type`"};
    }
    if (!type->is_string()) {
        return RequestError{"Malformed request: field `type` must be a string"};
    }
    // A reference into `object`, so it is still valid in the catch block below.
    const auto & name = type->get_ref<const std::string &>();
    try {
        if (name == "ping") {
            return Request{PingRequest{}};
        }
        if (name == "shutdown") {
            return Request{ShutdownRequest{}};
        }
        if (name == "cancel") {
            return Request{CancelRequest{}};
        }
        if (name == "token_count") {
            return Request{TokenCountRequest{required_string(object, "prompt"), required_string(object, "model_path"),
                                             optional_string(object, "model_revision")}};
        }
        if (name == "generate" || name == "generate_stream") {
            return Request{generate_request(object, name == "generate_stream")};
        }
    } catch (const Malformed & fault) {
        return RequestError{"Malformed " + name + " request: " + fault.message};
    }
    return RequestError{"Unknown request type " + quoted_type(name)};
}

std::string hello_line(std::string_view backend, std::string_view device) {
    OrderedJson line = typed("hello");
    line["protocol_version"] = kProtocolVersion;
    line["selected_backend"] = std::string(backend);
    line["device"] = std::string(device);
    line["device_type"] = "cpu";
    line["gpu"] = false;
    return dump(line);
}

std::string pong_line() {
    return dump(typed("pong"));
}

std::string goodbye_line() {
    return dump(typed("goodbye"));
}

std::string response_line(std::string_view text) {
    return text_reply("response", "text", text);
}

std::string response_error_line(std::string_view error) {
    // A failed request keeps an empty "text" beside "error", so both outcomes of a "response" have
    // that key.
    OrderedJson line = typed("response");
    line["text"] = "";
    line["error"] = std::string(error);
    return dump(line);
}

std::string token_line(std::string_view text) {
    return text_reply("token", "text", text);
}

std::string progress_line(Phase phase, uint32_t tokens, uint64_t elapsed_ms) {
    // Indexed by the value of Phase, so the names must stay in the order of its enumerators:
    // Prefill is 1 and gives "prefill".
    static constexpr const char * kNames[] = {"load", "prefill", "generate"};
    OrderedJson line = typed("progress");
    line["phase"] = kNames[static_cast<int>(phase)];
    line["tokens"] = tokens;
    line["elapsed_ms"] = elapsed_ms;
    return dump(line);
}

std::string done_line(std::string_view text) {
    return text_reply("done", "text", text);
}

std::string error_line(std::string_view message) {
    return text_reply("error", "message", message);
}

}  // namespace corvane::infer
