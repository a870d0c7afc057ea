/*
 * Writes requests to the inference engine as single JSON lines and reads its reply lines back into
 * InferResponse values. Encoding assembles the text by hand, because a Json object would sort the
 * keys by name, and leaves only the escaping of strings to the library. Parsing has two stages: a
 * callback watches nesting and repeated keys while the library builds the tree, then read_reply
 * picks out the fields that belong to the reply's kind. Faults travel as exceptions inside and
 * leave the encoder and the parser as the error side of std::expected. Nothing is remembered from
 * one call to the next.
 */
#include "sidecar/infer_protocol.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <algorithm>
#include <map>
#include <set>
#include <vector>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace corvane::sidecar {

using Json = nlohmann::json;

namespace {

// The JSON reader stops at 128 levels; a deeper line is malformed, not a
// stack to exhaust.
constexpr int kMaxDepth = 128;

// Quotes and escapes through the library's dump, so a line break in a prompt becomes the two
// characters \n and cannot split the protocol line. dump throws on text that is not valid UTF-8;
// encode_infer_request turns that into its error result.
std::string json_quoted(std::string_view text) { return Json(std::string(text)).dump(); }

// Starts with a comma, so a first member must already stand in the object; the encoder's "type" is
// that member. The key is copied without escaping and must therefore be plain text.
void put_key(std::string& out, std::string_view key)
{
    out += ',';
    out += '"';
    out += key;
    out += "\":";
}

// The switch has no default, which lets a compiler warn when a new kind is not handled; the last
// return serves only a value outside the enumeration.
const char* kind_name(InferRequest::Kind kind)
{
    switch (kind) {
    case InferRequest::Kind::Ping: return "ping";
    case InferRequest::Kind::Shutdown: return "shutdown";
    case InferRequest::Kind::Cancel: return "cancel";
    case InferRequest::Kind::TokenCount: return "token_count";
    case InferRequest::Kind::Generate: return "generate";
    case InferRequest::Kind::GenerateStream: return "generate_stream";
    }
    return "ping";
}

// Thrown by the field readers and by the parse callback for a line that breaks the protocol's
// rules. It does not derive from Json::exception, so parse_infer_response catches the two
// separately.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Matches the whole name and its case exactly; "Token" gives nullopt, which read_reply reports as
// an unknown variant.
std::optional<InferResponse::Kind> reply_kind(std::string_view name)
{
    using K = InferResponse::Kind;
    static const std::pair<std::string_view, K> kinds[] = {
        {"hello", K::Hello},   {"pong", K::Pong},       {"cpu_fallback", K::CpuFallback},
        {"goodbye", K::Goodbye}, {"response", K::Response}, {"token", K::Token},
        {"progress", K::Progress}, {"done", K::Done},   {"error", K::Error},
    };
    for (const auto& [text, kind] : kinds)
        if (text == name) return kind;
    return std::nullopt;
}

// A field's value: absent and null are both "no value".
const Json* value_of(const Json& object, const char* key)
{
    // The pointer leads into the object's own storage and holds only while that object lives
    // unchanged.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string required_string(const Json& object, const char* key)
{
    // Going through value_of means that a null is reported as a missing field, not as a wrong
    // type. An empty string counts as present.
    const Json* value = value_of(object, key);
    if (!value) throw Malformed(std::string("missing field `") + key + "`");
    if (!value->is_string()) throw Malformed(std::string("invalid type for `") + key + "`, expected a string");
    return value->get<std::string>();
}

std::optional<std::string> optional_string(const Json& object, const char* key)
{
    // Absence is allowed here, but a value of the wrong type still rejects the whole line instead
    // of being read as absent.
    const Json* value = value_of(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw Malformed(std::string("invalid type for `") + key + "`, expected a string");
    return value->get<std::string>();
}

// Accepts an integer from 0 to max and throws for anything else, so callers may narrow the result
// to a type that holds max. The library stores 3.0, and integers too large for 64 bits, as
// floating point; those are numbers but not integers, and get the range message at the end. With
// max 255, 255 is returned, while 256 fails the comparison and falls through to the same throw.
std::uint64_t whole_number(const Json& object, const char* key, std::uint64_t max)
{
    const Json* value = value_of(object, key);
    if (!value) throw Malformed(std::string("missing field `") + key + "`");
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        if (n <= max) return n;
    } else if (value->is_number_integer()) {
        // The sign is tested before the cast: -1 would otherwise turn into 2^64 - 1, which passes
        // when max is the full 64-bit range, as it is for elapsed_ms.
        auto n = value->get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
    } else if (!value->is_number()) {
        throw Malformed(std::string("invalid type for `") + key + "`, expected an integer");
    }
    throw Malformed(std::string("invalid value for `") + key + "`, expected an integer from 0 to " +
                    std::to_string(max));
}

// Settles the kind first, then reads just the fields of that kind; the others keep the defaults of
// InferResponse. The first field that fails ends the reading, so the order of the reads decides
// which fault is reported.
InferResponse read_reply(const Json& object)
{
    if (!object.is_object()) throw Malformed("expected a JSON object");
    // Looked up directly and not through value_of, so a null type is reported as a wrong type and
    // not as missing.
    auto type = object.find("type");
    if (type == object.end()) throw Malformed("missing field `type`");
    if (!type->is_string()) throw Malformed("invalid type for `type`, expected a string");
    auto kind = reply_kind(type->get_ref<const std::string&>());
    if (!kind) throw Malformed("unknown variant `" + type->get<std::string>() + "`");

    InferResponse reply;
    reply.kind = *kind;
    using K = InferResponse::Kind;
    switch (*kind) {
    case K::Hello: {
        // The limit of 255 makes the cast to eight bits lossless.
        reply.protocol_version = static_cast<std::uint8_t>(whole_number(object, "protocol_version", 255));
        reply.selected_backend = optional_string(object, "selected_backend");
        reply.device = optional_string(object, "device");
        reply.device_type = optional_string(object, "device_type");
        // When the engine gives no value, gpu stays empty, which keeps "not said" apart from
        // false.
        if (const Json* gpu = value_of(object, "gpu")) {
            if (!gpu->is_boolean()) throw Malformed("invalid type for `gpu`, expected a boolean");
            reply.gpu = gpu->get<bool>();
        }
        break;
    }
    case K::Pong:
    case K::CpuFallback:
    case K::Goodbye: break;
    case K::Response:
        reply.text = required_string(object, "text");
        reply.error = optional_string(object, "error");
        break;
    case K::Token:
    case K::Done: reply.text = required_string(object, "text"); break;
    case K::Error: reply.message = required_string(object, "message"); break;
    case K::Progress: {
        const std::string phase = required_string(object, "phase");
        if (phase == "load") reply.phase = ProgressPhase::Load;
        else if (phase == "prefill") reply.phase = ProgressPhase::Prefill;
        else if (phase == "generate") reply.phase = ProgressPhase::Generate;
        else throw Malformed("unknown variant `" + phase + "`, expected one of `load`, `prefill`, `generate`");
        // The limit is the largest 32-bit value, so a bigger count is refused here instead of
        // being cut down by the cast.
        reply.tokens = static_cast<std::uint32_t>(whole_number(object, "tokens", std::numeric_limits<std::uint32_t>::max()));
        reply.elapsed_ms = whole_number(object, "elapsed_ms", std::numeric_limits<std::uint64_t>::max());
        break;
    }
    }
    return reply;
}

// Keeps an absent value apart from an empty one: no value gives None, an empty string gives
// Some("").
std::string optional_form(const std::optional<std::string>& value)
{
    return value ? "Some(" + json_quoted(*value) + ")" : "None";
}

} // namespace

std::string format_f32(float value)
{
    // JSON has no spelling for NaN or the infinities.
    if (!std::isfinite(value)) return "null";
    char buffer[64];
    // The float overload picks the shortest digits for 32 bits: 0.8f gives "0.8", where a widened
    // double would show its rounding error. The shortest form of a float is far below 64
    // characters, so ec needs no check.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    // 1 comes out as "1" and becomes "1.0". 100000 comes out as "1e+05", already has an exponent
    // and stays as it is.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

// Gives the same lower-case words that read_reply accepts for a phase, not the capitalised ones of
// describe_response.
std::string_view phase_name(ProgressPhase phase)
{
    switch (phase) {
    case ProgressPhase::Load: return "load";
    case ProgressPhase::Prefill: return "prefill";
    case ProgressPhase::Generate: return "generate";
    }
    return "load";
}

// Each group of kinds adds its fields to the common start: Ping, Shutdown and Cancel carry the
// type alone, TokenCount adds prompt and model, and the two generate kinds add the sampling
// settings as well. A ping is {"type":"ping"} and a line break.
std::expected<std::string, std::string> encode_infer_request(const InferRequest& request)
{
    try {
        std::string out = "{\"type\":\"";
        out += kind_name(request.kind);
        out += '"';
        using K = InferRequest::Kind;
        if (request.kind == K::TokenCount || request.kind == K::Generate || request.kind == K::GenerateStream) {
            put_key(out, "prompt");
            out += json_quoted(request.prompt);
            put_key(out, "model_path");
            out += json_quoted(request.model_path);
            // An unset optional is left out altogether, not written as null; the adapter and the
            // schema below follow the same rule.
            if (request.model_revision) {
                put_key(out, "model_revision");
                out += json_quoted(*request.model_revision);
            }
        }
        if (request.kind == K::Generate || request.kind == K::GenerateStream) {
            if (request.adapter_path) {
                put_key(out, "adapter_path");
                out += json_quoted(*request.adapter_path);
            }
            if (request.json_schema) {
                put_key(out, "json_schema");
                out += json_quoted(*request.json_schema);
            }
            put_key(out, "max_tokens");
            out += std::to_string(request.max_tokens);
            put_key(out, "context_size");
            out += std::to_string(request.context_size);
            put_key(out, "temperature");
            out += format_f32(request.temperature);
            put_key(out, "min_p");
            out += format_f32(request.min_p);
            put_key(out, "top_p");
            out += format_f32(request.top_p);
            put_key(out, "repeat_penalty");
            out += format_f32(request.repeat_penalty);
            put_key(out, "repeat_last_n");
            out += std::to_string(request.repeat_last_n);
            put_key(out, "stop_tokens");
            out += '[';
            for (std::size_t i = 0; i < request.stop_tokens.size(); ++i) {
                // The comma goes before each element but the first, so an empty list gives [] and
                // no trailing comma appears.
                if (i > 0) out += ',';
                out += json_quoted(request.stop_tokens[i]);
            }
            out += ']';
        }
        // The line break ends the message for a reader that takes one line at a time. It is the
        // only raw one in the text, since those inside strings are escaped.
        out += "}\n";
        return out;
    } catch (const std::exception& fault) {
        return std::unexpected(std::string("Failed to serialize: ") + fault.what());
    }
}

namespace {

// Tells whether a repeated key matters for this kind. The table must be kept in step with the
// fields read_reply takes: a field missing here could be given twice and its last value would be
// used. Kinds without fields need no entry, and "type" has none because the callback refuses its
// repetition itself.
bool reply_knows_key(std::string_view kind, std::string_view key)
{
    static const std::map<std::string_view, std::vector<std::string_view>> known = {
        {"hello", {"protocol_version", "selected_backend", "device", "device_type", "gpu"}},
        {"response", {"text", "error"}},
        {"token", {"text"}},
        {"progress", {"phase", "tokens", "elapsed_ms"}},
        {"done", {"text"}},
        {"error", {"message"}},
    };
    const auto keys = known.find(kind);
    return keys != known.end() && std::ranges::find(keys->second, key) != keys->second.end();
}

} // namespace

std::expected<InferResponse, std::string> parse_infer_response(std::string_view line)
{
    try {
        // Known keys given twice make the line malformed; keys a kind does
        // not know are ignored, also when they repeat. The reader keeps only
        // the last of a repeated key, so repeats at the top level are noted
        // as they come and judged once the kind is known.
        std::set<std::string> seen;
        std::set<std::string> repeated;
        Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
            // The outermost container starts at depth 0, so 128 nested ones have depths 0 to 127
            // and pass; the 129th starts at depth 128 and throws, which abandons the parse at
            // once.
            if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                depth >= kMaxDepth)
                throw Malformed("recursion limit exceeded");
            // Depth 1 means a key of the outermost object; keys of nested objects come at greater
            // depths and may repeat.
            if (event == Json::parse_event_t::key && depth == 1) {
                const auto& key = parsed.get_ref<const std::string&>();
                if (!seen.insert(key).second) {
                    // Every kind has a type, so this repetition can be refused without waiting for
                    // the kind.
                    if (key == "type") throw Malformed("duplicate field `type`");
                    repeated.insert(key);
                }
            }
            // Returning false would make the library drop the value from the tree.
            return true;
        };
        // The whole line must be one JSON value: text after it throws, though white space such as
        // a final line break is accepted.
        Json object = Json::parse(line.begin(), line.end(), watch);
        // With "text" given twice, a token reply fails with "duplicate field `text`", while a pong
        // passes because it has no such field.
        if (!repeated.empty() && object.is_object()) {
            const auto type = object.find("type");
            const std::string kind = type != object.end() && type->is_string() ? type->get<std::string>() : "";
            // The set is sorted, so when several known keys repeat, the alphabetically first is
            // named, whatever their order in the line.
            for (const auto& key : repeated)
                if (reply_knows_key(kind, key)) throw Malformed("duplicate field `" + key + "`");
        }
        return read_reply(object);
    } catch (const Malformed& fault) {
        return std::unexpected(std::string(fault.what()));
    } catch (const Json::exception& fault) {
        // Syntax errors end here, with the library's own wording as the reason.
        return std::unexpected(std::string(fault.what()));
    }
}

// Shows only the fields that belong to the kind, with strings quoted and escaped so that text
// holding line breaks stays on one line.
std::string describe_response(const InferResponse& reply)
{
    using K = InferResponse::Kind;
    switch (reply.kind) {
    case K::Hello: {
        std::string gpu = reply.gpu ? (*reply.gpu ? "Some(true)" : "Some(false)") : "None";
        return "Hello { protocol_version: " + std::to_string(reply.protocol_version) +
               ", selected_backend: " + optional_form(reply.selected_backend) + ", device: " + optional_form(reply.device) +
               ", device_type: " + optional_form(reply.device_type) + ", gpu: " + gpu + " }";
    }
    case K::Pong: return "Pong";
    case K::CpuFallback: return "CpuFallback";
    case K::Goodbye: return "Goodbye";
    case K::Response: return "Response { text: " + json_quoted(reply.text) + ", error: " + optional_form(reply.error) + " }";
    case K::Token: return "Token { text: " + json_quoted(reply.text) + " }";
    case K::Done: return "Done { text: " + json_quoted(reply.text) + " }";
    case K::Error: return "Error { message: " + json_quoted(reply.message) + " }";
    case K::Progress: {
        // Indexed by the enumerator's value, so the order must match ProgressPhase: Load is 0,
        // Prefill 1 and Generate 2.
        static const char* names[] = {"Load", "Prefill", "Generate"};
        return std::string("Progress { phase: ") + names[static_cast<int>(reply.phase)] +
               ", tokens: " + std::to_string(reply.tokens) + ", elapsed_ms: " + std::to_string(reply.elapsed_ms) + " }";
    }
    }
    return "Pong";
}

} // namespace corvane::sidecar
