/*
 * Turns requests into JSON lines and reply lines into checked records. Requests are put together
 * by hand, because the JSON library's objects sort their keys and would lose the field order. A
 * reply line is parsed with a RepeatWatch as callback, which notes repeated keys; once the type
 * can be read those repeats are judged, and read_reply() then takes the fields of that kind. Inner
 * helpers report trouble by throwing, and the two public functions turn it into error text. A new
 * reply field belongs both in read_reply() and in known_keys(), or its repeats go unnoticed.
 */
#include "audio/audio_protocol.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

namespace corvane::audio {

using Json = nlohmann::json;

namespace {

// The JSON reader stops at 128 levels; a deeper line fails, it is not a
// stack to exhaust.
constexpr int kMaxReplyDepth = 128;

// Thrown when a line breaks the reply rules or nests too deep. Its text becomes the error that
// parse_audio_response() returns.
struct BadReply : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Read in both directions: read_reply() looks up the kind by name, reply_kind_name() the name by
// kind. A kind without an entry here could never be received.
constexpr std::array<std::pair<std::string_view, AudioResponse::Kind>, 8> kReplyKinds = {{
    {"hello", AudioResponse::Kind::Hello},
    {"pong", AudioResponse::Kind::Pong},
    {"ok", AudioResponse::Kind::Ok},
    {"error", AudioResponse::Kind::Error},
    {"preload_ready", AudioResponse::Kind::PreloadReady},
    {"short_transcript", AudioResponse::Kind::ShortTranscript},
    {"progress", AudioResponse::Kind::Progress},
    {"transcript", AudioResponse::Kind::Transcript},
}};

const char* request_type(AudioRequest::Kind kind)
{
    switch (kind) {
    case AudioRequest::Kind::Ping: return "ping";
    case AudioRequest::Kind::Shutdown: return "shutdown";
    case AudioRequest::Kind::Preload: return "preload";
    case AudioRequest::Kind::TranscribeShort: return "transcribe_short";
    case AudioRequest::Kind::Transcribe: return "transcribe";
    }
    return "ping";
}

// Appends one field with its leading comma, so something must already stand in the object. The key
// is written as it is, while the value is quoted and escaped by the library: a line feed inside a
// path becomes \n and the request stays on one line. Text that is not UTF-8 makes dump() throw.
void put_string(std::string& out, std::string_view key, const std::string& value)
{
    out += ",\"";
    out += key;
    out += "\":";
    out += Json(value).dump();
}

// The keys each record knows: a repeat of one of these fails the line, a
// repeat of any other key is ignored with it.
const std::set<std::string_view>& known_keys(std::string_view record)
{
    // An unlisted record name gets this empty set, so no repeat inside it counts. That is how
    // objects marked "~" and lines of unknown type are let through.
    static const std::set<std::string_view> none;
    static const std::pair<std::string_view, std::set<std::string_view>> records[] = {
        {"hello", {"type", "protocol_version"}},
        {"pong", {"type"}},
        {"ok", {"type"}},
        {"error", {"type", "message"}},
        {"preload_ready", {"type", "model_size", "load_time_ms", "engine"}},
        {"short_transcript", {"type", "text", "duration_sec", "engine", "model_load_ms", "wav_load_ms", "infer_ms"}},
        {"progress", {"type", "chunks_done", "chunks_total"}},
        {"transcript", {"type", "segments", "talk_time", "full_transcript", "total_duration_sec"}},
        {"segments", {"speaker_id", "label", "text", "start_sec", "end_sec"}},
        {"talk_time", {"speaker_id", "label", "total_seconds", "percentage"}},
    };
    for (const auto& [name, keys] : records)
        if (name == record) return keys;
    return none;
}

std::string field_error(std::string_view what, std::string_view key, std::string_view detail)
{
    return std::string(what) + " `" + std::string(key) + "`" + std::string(detail);
}

// A null pointer means the key is absent; a key holding JSON null gives a pointer to that null.
// The callers rely on this difference. The pointer is good only as long as the parsed object
// lives.
const Json* find(const Json& object, std::string_view key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json& required(const Json& object, std::string_view key)
{
    const Json* value = find(object, key);
    if (!value) throw BadReply(field_error("missing field", key, ""));
    return *value;
}

std::string string_field(const Json& value, std::string_view key)
{
    if (!value.is_string()) throw BadReply(field_error("invalid type for", key, ", expected a string"));
    return value.get<std::string>();
}

// Accepts only numbers written as integers from 0 to max. With max 255, 256 and -1 fail as invalid
// values, and so does 3.0, which the library holds as a floating-point number and which passes
// both integer branches by. A string or null fails as an invalid type instead.
std::uint64_t whole_field(const Json& value, std::string_view key, std::uint64_t max)
{
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= max) return n;
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
    } else if (!value.is_number()) {
        throw BadReply(field_error("invalid type for", key, ", expected an integer"));
    }
    throw BadReply(field_error("invalid value for", key, ", expected an integer from 0 to " + std::to_string(max)));
}

// Whole numbers are accepted here and widened, so 12 and 12.0 give the same result.
double number_field(const Json& value, std::string_view key)
{
    if (!value.is_number()) throw BadReply(field_error("invalid type for", key, ", expected a number"));
    return value.get<double>();
}

std::string required_string(const Json& object, std::string_view key) { return string_field(required(object, key), key); }

std::uint64_t required_whole(const Json& object, std::string_view key,
                             std::uint64_t max = std::numeric_limits<std::uint64_t>::max())
{
    return whole_field(required(object, key), key, max);
}

double required_number(const Json& object, std::string_view key) { return number_field(required(object, key), key); }

// A string with a default: absent gives "", null fails like any non-string.
std::string defaulted_string(const Json& object, std::string_view key)
{
    const Json* value = find(object, key);
    return value ? string_field(*value, key) : std::string();
}

// Absent and null both mean "not given", while 0 is a real value. Anything else must pass the
// whole-number check.
std::optional<std::uint64_t> optional_whole(const Json& object, std::string_view key)
{
    const Json* value = find(object, key);
    if (!value || value->is_null()) return std::nullopt;
    return whole_field(*value, key, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::string> optional_string(const Json& object, std::string_view key)
{
    const Json* value = find(object, key);
    if (!value || value->is_null()) return std::nullopt;
    return string_field(*value, key);
}

// The list must be present but may be empty. All its items are checked before the caller reads the
// first, so the item readers can count on getting objects.
const Json& required_objects(const Json& object, std::string_view key)
{
    const Json& list = required(object, key);
    if (!list.is_array()) throw BadReply(field_error("invalid type for", key, ", expected a list"));
    for (const auto& item : list)
        if (!item.is_object()) throw BadReply(field_error("invalid type in", key, ", expected objects"));
    return list;
}

// The fields are read in the order written, so when several are wrong the first one here is the
// one reported. A null label fails, unlike in read_talk_time(), where null means none.
Segment read_segment(const Json& object)
{
    return {.speaker_id = required_whole(object, "speaker_id"),
            .label = defaulted_string(object, "label"),
            .text = required_string(object, "text"),
            .start_sec = required_number(object, "start_sec"),
            .end_sec = required_number(object, "end_sec")};
}

TalkTime read_talk_time(const Json& object)
{
    return {.speaker_id = required_whole(object, "speaker_id"),
            .label = optional_string(object, "label"),
            .total_seconds = required_number(object, "total_seconds"),
            .percentage = required_number(object, "percentage")};
}

// Fills only the fields of the kind found; the rest keep their defaults, so callers must look at
// the kind first. Keys that are not asked for are skipped without a check of their values.
AudioResponse read_reply(const Json& object)
{
    if (!object.is_object()) throw BadReply("expected a JSON object");
    const std::string type = required_string(object, "type");
    const auto known = std::ranges::find(kReplyKinds, std::string_view(type), &std::pair<std::string_view, AudioResponse::Kind>::first);
    if (known == kReplyKinds.end()) throw BadReply("unknown variant `" + type + "`");

    AudioResponse reply;
    reply.kind = known->second;
    using K = AudioResponse::Kind;
    switch (reply.kind) {
    case K::Hello:
        // The bound has to be checked before the narrowing: 259 cut to eight bits would be 3 and
        // pass for the expected protocol version.
        reply.protocol_version = static_cast<std::uint8_t>(required_whole(object, "protocol_version", 255));
        break;
    case K::Pong:
    case K::Ok: break;
    case K::Error: reply.message = required_string(object, "message"); break;
    case K::PreloadReady:
        reply.model_size = required_string(object, "model_size");
        reply.load_time_ms = required_whole(object, "load_time_ms");
        reply.engine = defaulted_string(object, "engine");
        break;
    case K::ShortTranscript:
        reply.text = required_string(object, "text");
        reply.duration_sec = required_number(object, "duration_sec");
        reply.engine = defaulted_string(object, "engine");
        reply.model_load_ms = optional_whole(object, "model_load_ms");
        reply.wav_load_ms = optional_whole(object, "wav_load_ms");
        reply.infer_ms = optional_whole(object, "infer_ms");
        break;
    case K::Progress:
        reply.chunks_done = required_whole(object, "chunks_done");
        reply.chunks_total = required_whole(object, "chunks_total");
        break;
    case K::Transcript:
        for (const auto& item : required_objects(object, "segments")) reply.segments.push_back(read_segment(item));
        for (const auto& item : required_objects(object, "talk_time")) reply.talk_time.push_back(read_talk_time(item));
        reply.full_transcript = required_string(object, "full_transcript");
        reply.total_duration_sec = required_number(object, "total_duration_sec");
        break;
    }
    return reply;
}

// Keys seen twice while reading, by the record they were in: the reader
// keeps only the last of a repeated key, so repeats are noted as they come
// and judged once the kind of the line is known.
struct RepeatWatch {
    struct Open {
        std::set<std::string> seen;
        std::string record; // the list a nested record stands in ("" at the top)
    };
    // One entry for each object not yet closed, innermost last, so a key is compared only with
    // keys of its own object. Two segments may both have a "text".
    std::vector<Open> open;
    std::string last_top_key;
    std::vector<std::pair<std::string, std::string>> repeats; // (record, key)

    // Called by the JSON reader for every event; returning true keeps the value. The depth is 0 at
    // the outermost object's start, 1 at its keys and 2 at the start of an object inside a
    // top-level list. Depths 0 to 127 may open a level, and the next one throws out of the parse.
    bool operator()(int depth, Json::parse_event_t event, Json& parsed)
    {
        using E = Json::parse_event_t;
        if ((event == E::object_start || event == E::array_start) && depth >= kMaxReplyDepth)
            throw BadReply("recursion limit exceeded");
        // Only the objects of a top-level list are records of their own; any
        // deeper object belongs to a key nobody reads.
        if (event == E::object_start)
            open.push_back({{}, depth == 0 ? std::string() : depth == 2 ? last_top_key : std::string("~")});
        else if (event == E::object_end && !open.empty()) open.pop_back();
        else if (event == E::key && !open.empty()) {
            const auto& key = parsed.get_ref<const std::string&>();
            // Remembered so that a nested object can be named after its list: for
            // {"segments":[{"text":"a","text":"b"}]} the inner object opens at depth 2 as
            // "segments", and the repeat is noted as ("segments", "text").
            if (depth == 1) last_top_key = key;
            if (!open.back().seen.insert(key).second) repeats.emplace_back(open.back().record, key);
        }
        return true;
    }

    // Decides which repeats matter, given the type the reader kept. In a "pong", a second "x" is
    // ignored; in a "transcript", a second "text" inside a segment fails the line.
    void judge(const Json& object) const
    {
        std::string kind;
        if (object.is_object())
            if (const Json* type = find(object, "type"); type && type->is_string()) kind = type->get<std::string>();
        for (const auto& [record, key] : repeats) {
            // Records nested in a list are only those of a transcript.
            const bool nested = !record.empty();
            if (nested && kind != "transcript") continue;
            // "type" is tested separately because a line of unknown or unreadable type has no
            // known keys, and a repeated type must fail even there.
            if (known_keys(nested ? record : kind).contains(key) || (!nested && key == "type"))
                throw BadReply("duplicate field `" + key + "`");
        }
    }
};

} // namespace

std::string_view reply_kind_name(AudioResponse::Kind kind)
{
    for (const auto& [name, value] : kReplyKinds)
        if (value == kind) return name;
    return "pong";
}

// "ok" and "hello" end nothing, so a reading loop passes them to its observer. For "shutdown" no
// reply ends the wait, so such a call can only come back with a failure, when the output ends or
// the silence limit passes.
bool reply_ends_request(AudioRequest::Kind request, AudioResponse::Kind reply)
{
    using R = AudioResponse::Kind;
    switch (request) {
    case AudioRequest::Kind::Preload: return reply == R::PreloadReady || reply == R::Error;
    case AudioRequest::Kind::TranscribeShort: return reply == R::ShortTranscript || reply == R::Error;
    case AudioRequest::Kind::Transcribe: return reply == R::Transcript || reply == R::Error;
    case AudioRequest::Kind::Ping: return reply == R::Pong || reply == R::Error;
    case AudioRequest::Kind::Shutdown: return false;
    }
    return false;
}

std::expected<std::string, std::string> encode_audio_request(const AudioRequest& request)
{
    try {
        std::string out = "{\"type\":\"";
        out += request_type(request.kind);
        out += '"';
        using K = AudioRequest::Kind;
        switch (request.kind) {
        case K::Ping:
        case K::Shutdown: break;
        case K::Preload:
            put_string(out, "model_dir", request.model_dir);
            put_string(out, "model_size", request.model_size);
            break;
        case K::TranscribeShort:
            put_string(out, "audio_path", request.audio_path);
            put_string(out, "model_dir", request.model_dir);
            put_string(out, "model_size", request.model_size);
            break;
        case K::Transcribe:
            put_string(out, "audio_path", request.audio_path);
            put_string(out, "model_dir", request.model_dir);
            // The key is left out when there is no path, not sent as null or as an empty string.
            if (request.sortformer_path) put_string(out, "sortformer_path", *request.sortformer_path);
            break;
        }
        out += '}';
        return out;
    } catch (const std::exception& fault) {
        // Text that is not UTF-8 cannot be written as JSON.
        return std::unexpected(std::string(fault.what()));
    }
}

std::expected<AudioResponse, std::string> parse_audio_response(std::string_view line)
{
    try {
        RepeatWatch watch;
        Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
            return watch(depth, event, parsed);
        };
        // The whole line must be one JSON value; text after it fails the parse. Repeats are judged
        // before the fields are read, so a duplicate is reported ahead of a missing field.
        const Json object = Json::parse(line.begin(), line.end(), callback);
        watch.judge(object);
        return read_reply(object);
    } catch (const BadReply& fault) {
        return std::unexpected(std::string(fault.what()));
    } catch (const Json::exception& fault) {
        return std::unexpected(std::string(fault.what()));
    }
}

} // namespace corvane::audio
