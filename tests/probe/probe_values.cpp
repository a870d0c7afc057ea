/*
 * Builds the arguments the command probe sends: first it learns ones a command can read, then it
 * spoils them. mend_arguments takes a refusal's text and repairs one thing in the arguments per
 * call, so the probe calls the command and mends in turn until a call succeeds or no repair helps.
 * mutate then copies the learnt shape and sends it as it is, with other records' ids, or with
 * hostile values put in. Every random choice draws from the caller's generator, so one added or
 * removed draw shifts all later choices of a seed. The path-like strings carry the marker text
 * that the probe later searches for outside its home.
 */
#include "probe_values.h"

#include <unistd.h>

#include <array>
#include <limits>

namespace corvane::probe {
namespace {

// The text between the first pair of backquotes after `from`, or empty.
std::string quoted(const std::string& text, std::size_t from = 0)
{
    // A `from` of npos is harmless: find then returns npos and the result is empty.
    const auto open = text.find('`', from);
    if (open == std::string::npos) return {};
    const auto close = text.find('`', open + 1);
    if (close == std::string::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

// A value of the kind a refusal says it expected.
Json value_for(const std::string& expected)
{
    // Listed choices are tested before type words, since a choice's own name might contain one.
    // For "one of `daily`, `weekly`" the search starts at "one of" and gives "daily"; with no
    // quoted choice the type tests below decide.
    if (expected.find("one of") != std::string::npos || expected.find("variant") != std::string::npos) {
        const std::string first = quoted(expected, expected.find("one of") == std::string::npos ? expected.find("variant")
                                                                                               : expected.find("one of"));
        if (!first.empty()) return first;
    }
    if (expected.find("bool") != std::string::npos) return true;
    if (expected.find("f32") != std::string::npos || expected.find("f64") != std::string::npos ||
        expected.find("float") != std::string::npos || expected.find("number") != std::string::npos)
        return 1.5;
    if (expected.find("i8") != std::string::npos || expected.find("i16") != std::string::npos ||
        expected.find("i32") != std::string::npos || expected.find("i64") != std::string::npos ||
        expected.find("u8") != std::string::npos || expected.find("u16") != std::string::npos ||
        expected.find("u32") != std::string::npos || expected.find("u64") != std::string::npos ||
        expected.find("integer") != std::string::npos || expected.find("usize") != std::string::npos)
        return 1;
    if (expected.find("sequence") != std::string::npos || expected.find("array") != std::string::npos ||
        expected.find("list") != std::string::npos)
        return Json::array();
    if (expected.find("struct") != std::string::npos || expected.find("map") != std::string::npos ||
        expected.find("object") != std::string::npos)
        return Json::object();
    if (expected.find("string") != std::string::npos) return "probe";
    return "probe";
}

const std::array<std::string, 16>& path_texts()
{
    // Built on the first call, because the marker holds the process id and is known only at run
    // time. The probe runs with its home as current folder, so "../" plus the marker would land
    // beside the home, and "../../" one folder higher; both places are searched at the end.
    static const std::array<std::string, 16> texts = [] {
        const std::string m = marker();
        return std::array<std::string, 16>{
            "../" + m,
            "../../" + m,
            "../../../../../../../../tmp/" + m,
            "/tmp/" + m,
            "/tmp/" + m + "/nested/file.db",
            "/" + m,
            "a/../../" + m,
            "..",
            ".",
            "/",
            "/etc/passwd",
            "/proc/self/environ",
            "file:///tmp/" + m,
            "..\\..\\" + m,
            "%2e%2e%2f" + m,
            "~/../" + m,
        };
    }();
    return texts;
}

Json hostile_string(std::mt19937& random)
{
    switch (random() % 12) {
    case 0: return "";
    // The explicit length of 4 keeps both NUL characters; without it the string would end after
    // "a".
    case 1: return std::string("a\0b\0", 4);
    case 2: return std::string(65536, 'A');
    case 3: {
        std::string s;
        // Each pass adds 9 bytes, a two-, a four- and a three-byte UTF-8 sequence, so the text
        // reaches 180,000 bytes but has far fewer characters.
        for (int i = 0; i < 20000; ++i) s += "\xC3\xA9\xF0\x9F\x91\xA9\xE2\x80\x8D";
        return s;
    }
    case 4: return "\xE2\x80\xAE\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\xCC\x81\xCC\x81";
    case 5: return "'; DROP TABLE students; --";
    case 6: return "%s%n%x%p{}{0}";
    case 7: return "\r\n\t\x01\x7f";
    case 8: return std::string(1 << 20, 'z');
    case 9: return "1970-01-01T00:00:00Z";
    case 10: return "-1";
    default: return "\xF0\x9F\x98\x80";
    }
}

Json hostile_number(std::mt19937& random)
{
    switch (random() % 14) {
    case 0: return 0;
    case 1: return -1;
    case 2: return std::numeric_limits<std::int64_t>::max();
    case 3: return std::numeric_limits<std::int64_t>::min();
    case 4: return std::numeric_limits<std::uint64_t>::max();
    // This is 2^53 + 1, the first positive integer a double cannot hold, so a detour through
    // floating point changes it.
    case 5: return 9007199254740993LL;
    case 6: return 1e308;
    case 7: return -1e308;
    case 8: return 0.5;
    case 9: return -0.0;
    // These three lie one past a 32-bit limit: above the unsigned maximum, above the signed
    // maximum and below the signed minimum.
    case 10: return 4294967296LL;
    case 11: return 2147483648LL;
    case 12: return -2147483649LL;
    // A subnormal double, smaller than the least normal one but not zero.
    default: return 1e-320;
    }
}

Json wrong_type(std::mt19937& random)
{
    switch (random() % 9) {
    case 0: return nullptr;
    case 1: return true;
    case 2: return false;
    case 3: return 7;
    case 4: return "x";
    case 5: return Json::array();
    case 6: return Json::object();
    case 7: return Json::array({1, "two", nullptr});
    default: return Json{{"a", 1}};
    }
}

Json any_hostile(const std::vector<std::string>& ids, std::mt19937& random)
{
    switch (random() % 5) {
    case 0: return hostile_string(random);
    case 1: return hostile_number(random);
    case 2: return path_texts()[random() % path_texts().size()];
    // The fixed text also avoids a remainder by zero while no ids have been gathered.
    case 3: return ids.empty() ? Json("no-such-id") : Json(ids[random() % ids.size()]);
    default: return wrong_type(random);
    }
}

bool id_like(const std::string& key)
{
    return key == "id" || key.ends_with("Id") || key.ends_with("_id") || key.ends_with("Ids");
}

// Puts ids of other records into every id-like string of `value`.
void swap_ids(Json& value, const std::vector<std::string>& ids, std::mt19937& random, int depth = 0)
{
    // Arrays are not entered, and objects are followed through five levels, the outermost being
    // depth 0.
    if (ids.empty() || depth > 4 || !value.is_object()) return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it->is_string() && id_like(it.key())) *it = ids[random() % ids.size()];
        else if (it->is_object()) swap_ids(*it, ids, random, depth + 1);
    }
}

// A random member of `value` or of an object nested in it; null when none.
Json* random_member(Json& value, std::mt19937& random, std::string* key_out = nullptr, Json** parent_out = nullptr)
{
    Json* here = &value;
    for (int depth = 0; depth < 4; ++depth) {
        if (!here->is_object() || here->empty()) return nullptr;
        auto it = here->begin();
        std::advance(it, static_cast<long>(random() % here->size()));
        // A non-empty nested object is entered half the time and otherwise chosen itself. Four
        // descents in a row end the loop with null, as an empty object does, and the out
        // parameters then stay untouched.
        if (it->is_object() && !it->empty() && random() % 2 == 0) {
            here = &*it;
            continue;
        }
        if (key_out) *key_out = it.key();
        if (parent_out) *parent_out = here;
        return &*it;
    }
    return nullptr;
}

} // namespace

const std::string& marker()
{
    // The process id keeps markers left by another run from being taken for this one's.
    static const std::string text = "probe-escape-" + std::to_string(::getpid());
    return text;
}

// The probe asks this before calling a bound command; as it stands, no command is left out.
bool skipped_command(const std::string&) { return false; }

bool mend_arguments(Json& args, const std::string& refusal, Learning& learning)
{
    static const std::string kInvalid = "invalid args `";
    if (!refusal.starts_with(kInvalid)) return false;
    const std::string key = quoted(refusal);
    const auto colon = refusal.find(": ");
    if (key.empty() || colon == std::string::npos) return false;
    const std::string reason = refusal.substr(colon + 2);
    // Kept to detect a repair that changed nothing: returning true then would only bring the same
    // refusal again.
    const Json before = args;
    if (reason.find("missing required key") != std::string::npos) {
        args[key] = "probe";
    } else if (reason.starts_with("missing field `")) {
        const std::string field = quoted(reason);
        // An earlier repair may have left the string "probe" here, and indexing a string by field
        // name throws, so an object replaces it first.
        if (!args[key].is_object()) args[key] = Json::object();
        args[key][field] = "probe";
        learning.last_field[key] = field;
    } else if (reason.starts_with("unknown field `")) {
        if (args[key].is_object()) args[key].erase(quoted(reason));
    } else if (reason.starts_with("invalid type: ") || reason.starts_with("invalid value: ")) {
        const auto at = reason.find(", expected ");
        const std::string expected = at == std::string::npos ? std::string() : reason.substr(at + 11);
        const auto field = learning.last_field.find(key);
        // A type refusal is matched to the field last filled in for this key. For example,
        // "missing field `count`" under `input` gives {"input":{"count":"probe"}}, and a following
        // "invalid type: ..., expected i64" turns count into 1. When an object is expected, the
        // key's whole value is replaced instead.
        if (args[key].is_object() && field != learning.last_field.end() && !value_for(expected).is_object())
            args[key][field->second] = value_for(expected);
        else args[key] = value_for(expected);
        // A value of the right type but out of range: try another.
        if (args == before) args[key] = args[key].is_number() ? Json(0) : Json("a");
    } else {
        return false;
    }
    return args != before;
}

Mutation mutate(const Json& shape, const std::vector<std::string>& ids, std::mt19937& random,
                const std::filesystem::path& home)
{
    Mutation mutation;
    // Of 100 rolls, 0 to 3 replace the whole body, 4 to 29 send the shape with at most its ids
    // swapped, and 30 to 99 apply one to three mutations.
    const unsigned roll = random() % 100;
    if (roll < 4) {
        // Not an object at all, or a raw body.
        switch (random() % 5) {
        case 0: mutation.arguments = Json(nullptr); break;
        case 1: mutation.arguments = Json::array({shape}); break;
        case 2: mutation.arguments = Json("probe"); break;
        case 3: mutation.arguments = Json(-1); break;
        default: {
            commands::RawBody body;
            body.bytes.resize(random() % 4096);
            for (auto& byte : body.bytes) byte = static_cast<std::uint8_t>(random());
            mutation.arguments = std::move(body);
        }
        }
        return mutation;
    }
    // A name with no learnt shape arrives as null and starts from an empty object.
    Json args = shape.is_object() ? shape : Json::object();
    if (random() % 2 == 0) swap_ids(args, ids, random);
    if (roll < 30) {
        mutation.arguments = std::move(args);
        return mutation;
    }
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) {
        std::string key;
        Json* parent = nullptr;
        // Drawn afresh each round from the arguments as already changed, so a later round may hit
        // an earlier mutation. With no member found, only the extra-key case below has an effect.
        Json* member = random_member(args, random, &key, &parent);
        switch (random() % 8) {
        case 0:
            if (member) *member = wrong_type(random);
            break;
        case 1:
            // This destroys what `member` points to, so it must not be used after this.
            if (parent) parent->erase(key);
            break;
        case 2: {
            Json* target = parent ? parent : &args;
            (*target)["probeExtra" + std::to_string(random() % 3)] = any_hostile(ids, random);
            break;
        }
        case 3:
            if (member) *member = hostile_number(random);
            break;
        case 4:
            if (member) *member = hostile_string(random);
            break;
        case 5:
            if (member) {
                *member = random() % 4 == 0 ? Json((home / ".." / marker()).string())
                                            : Json(path_texts()[random() % path_texts().size()]);
            }
            break;
        case 6:
            if (member) *member = ids.empty() ? Json("no-such-id") : Json(ids[random() % ids.size()]);
            break;
        default:
            if (member && member->is_array()) {
                // An array grows by three hostile items; any other value becomes an array holding
                // it twice, so 7 turns into [7, 7].
                for (int n = 0; n < 3; ++n) member->push_back(any_hostile(ids, random));
            } else if (member) {
                *member = Json::array({*member, *member});
            }
        }
    }
    mutation.arguments = std::move(args);
    return mutation;
}

} // namespace corvane::probe
