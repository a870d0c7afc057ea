// Manifests and checkout packets: each kind reads from the front end's JSON
// and writes back canonically (absent optionals and false defaults left out,
// a primary role never written), so that the canonical text reads back to the
// same record and writes to the same bytes; every misfit fails the read with
// the key or value at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ble_protocol/session_manifest.h"

namespace corvane::ble_protocol {
namespace {

using Json = nlohmann::json;

// Serves as input and as expected output, so its key order is the order the writer produces;
// moving a key here breaks the byte comparison. It must also end in its own closing brace, because
// another test drops the last character to append one more key.
const std::string kInterval =
    R"({"v":2,"kind":"interval","session_token":"s1","method":"PARTIAL_INTERVAL","buttons":[{"id":1,"label":"On task"}],)"
    R"("interval_s":15,"allow_flag":true})";
// Canonical in the same way, and its closing brace is likewise cut off to append a key. The false
// allow_flag stays in the text: abc, interval and timed bodies write that flag whatever its value,
// while the narrative body writes it only when true.
const std::string kAbc =
    R"({"v":2,"kind":"abc","session_token":"s2","behaviors":[{"id":1,"label":"Hit","color":"#a86c53"}],)"
    R"("antecedent_tags":[{"id":1,"label":"Demand"}],"consequence_tags":[{"id":1,"label":"Escape"}],"allow_flag":false})";

// One reading case. The input may be in any accepted form, whereas the canonical text must match
// the writer's output byte for byte, including key order and the absence of white space.
struct RoundTrip {
    const char* what;
    std::string input;
    std::string canonical;
};

// Which values are left out depends on the field. False voice_notes, a false exclusive on a tag
// and empty capabilities vanish, but a total_duration_s of 0, a false prompt_each_interval or
// peer_simultaneous and an empty activity_options list are written, since there a given value
// differs from an absent one. Keys that a record doesn't know, such as color on a button or
// interval_s in an abc body, are accepted and dropped.
TEST(SessionManifest, ReadsAndWritesEveryKindCanonically)
{
    // Several spellings reach one record. Kind 3 with method 1 becomes timed with LATENCY, as
    // positions count from 0. A button given as [7,"Run"] fills id and label in order and may stop
    // before the optional definition. The free-form refinement is kept whole but its object keys
    // are sorted at every depth while arrays keep their order: {"b":1,"a":[2,{"d":0,"c":1}]} is
    // written as {"a":[2,{"c":1,"d":0}],"b":1}. Version 3 is read and written back unchanged, so
    // the reader does not insist on 2.
    const std::vector<RoundTrip> cases = {
        {"narrative minimal", R"({"v":2,"kind":"narrative_voice","session_token":"s1"})",
         R"({"v":2,"kind":"narrative_voice","session_token":"s1"})"},
        {"narrative with flag and options, keys in any order",
         R"({"activity_options":[{"abbr":"Ma","label":"Math","id":"math"}],"allow_flag":true,"session_token":"s1","kind":"narrative_voice","v":2})",
         R"({"v":2,"kind":"narrative_voice","session_token":"s1","allow_flag":true,"activity_options":[{"id":"math","label":"Math","abbr":"Ma"}]})"},
        {"narrative false flag left out", R"({"v":2,"kind":"narrative_voice","session_token":"s1","allow_flag":false})",
         R"({"v":2,"kind":"narrative_voice","session_token":"s1"})"},
        {"interval minimal", kInterval, kInterval},
        {"interval full",
         R"({"v":2,"desktop_name":"Büro \"3\"","observer_role":"secondary","capabilities":["cvdp_settle","request_state"],)"
         R"("kind":"interval","session_token":"s1","method":"WHOLE_INTERVAL","buttons":[{"id":1,"label":"A","definition":"d"},{"id":2,"label":"B"}],)"
         R"("total_duration_s":0,"interval_s":10,"prompt_each_interval":false,"allow_flag":false,"voice_notes":true,)"
         R"("peer_every_n":3,"peer_simultaneous":false,"activity_options":[]})",
         R"({"v":2,"desktop_name":"Büro \"3\"","observer_role":"secondary","capabilities":["cvdp_settle","request_state"],)"
         R"("kind":"interval","session_token":"s1","method":"WHOLE_INTERVAL","buttons":[{"id":1,"label":"A","definition":"d"},{"id":2,"label":"B"}],)"
         R"("total_duration_s":0,"interval_s":10,"prompt_each_interval":false,"allow_flag":false,"voice_notes":true,)"
         R"("peer_every_n":3,"peer_simultaneous":false,"activity_options":[]})"},
        {"nulls, false defaults, primary role and empty capabilities left out",
         R"({"v":2,"desktop_name":null,"observer_role":"primary","capabilities":[],"kind":"interval","session_token":"s1",)"
         R"("method":"PARTIAL_INTERVAL","buttons":[{"id":1,"label":"On task","definition":null,"color":"#fff"}],)"
         R"("total_duration_s":null,"interval_s":15,"allow_flag":true,"voice_notes":false,"peer_every_n":null})",
         kInterval},
        {"second name of momentary time sampling",
         R"({"v":2,"kind":"interval","session_token":"s","method":"MOMENTARY_TIME_SAMPLING","buttons":[],"interval_s":1,"allow_flag":true})",
         R"({"v":2,"kind":"interval","session_token":"s","method":"MOMENTARY_TIME","buttons":[],"interval_s":1,"allow_flag":true})"},
        {"names given by position",
         R"({"v":2,"kind":3,"session_token":"s","method":1,"buttons":[],"allow_flag":false})",
         R"({"v":2,"kind":"timed","session_token":"s","method":"LATENCY","buttons":[],"allow_flag":false})"},
        {"abc minimal", kAbc, kAbc},
        {"abc with other kinds' keys, tags and refinement",
         R"({"v":2,"kind":"abc","interval_s":30,"session_token":"s2","behaviors":[{"id":1,"label":"Hit","color":"#A86C53","definition":"x"}],)"
         R"("antecedent_tags":[{"id":1,"label":"Demand","exclusive":true},{"id":2,"label":"Alone","exclusive":false}],)"
         R"("consequence_tags":[{"id":1,"label":"Escape","category":"escape","exclusive":false},{"id":2,"label":"Praise","category":null}],)"
         R"("allow_flag":true,"voice_notes":true,"refinement":{"b": 1, "a": [2, {"d": 0, "c": 1}]}})",
         R"({"v":2,"kind":"abc","session_token":"s2","behaviors":[{"id":1,"label":"Hit","color":"#A86C53","definition":"x"}],)"
         R"("antecedent_tags":[{"id":1,"label":"Demand","exclusive":true},{"id":2,"label":"Alone"}],)"
         R"("consequence_tags":[{"id":1,"label":"Escape","category":"escape"},{"id":2,"label":"Praise"}],)"
         R"("allow_flag":true,"voice_notes":true,"refinement":{"a":[2,{"c":1,"d":0}],"b":1}})"},
        {"abc null refinement is absent", kAbc.substr(0, kAbc.size() - 1) + R"(,"refinement":null})", kAbc},
        {"timed", R"({"v":2,"kind":"timed","session_token":"s1","method":"DURATION","buttons":[{"id":4,"label":"Out of seat"}],"allow_flag":true})",
         R"({"v":2,"kind":"timed","session_token":"s1","method":"DURATION","buttons":[{"id":4,"label":"Out of seat"}],"allow_flag":true})"},
        {"records given as arrays, white space around",
         " \n{\"v\":2,\"kind\":\"timed\",\"session_token\":\"s\",\"method\":\"DURATION\",\"buttons\":[[7,\"Run\"]],\"allow_flag\":true}\t",
         R"({"v":2,"kind":"timed","session_token":"s","method":"DURATION","buttons":[{"id":7,"label":"Run"}],"allow_flag":true})"},
        {"version read in range but not 2", R"({"v":3,"kind":"narrative_voice","session_token":"é\u0001"})",
         "{\"v\":3,\"kind\":\"narrative_voice\",\"session_token\":\"é\\u0001\"}"},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure below, since all cases share the same assertion lines.
        SCOPED_TRACE(c.what);
        auto read = parse_manifest(c.input);
        // A failed ASSERT leaves the whole test function, so the later cases don't run; it also
        // has to come before the dereference of the result.
        ASSERT_TRUE(read) << read.error();
        const std::string written = write_manifest(*read);
        EXPECT_EQ(written, c.canonical);
        auto again = parse_manifest(written);
        ASSERT_TRUE(again) << again.error();
        // Comparing the records catches a value that the writer drops or changes, which comparing
        // the two texts alone could miss.
        EXPECT_EQ(*again, *read);
        // Writing must be stable: a second pass over canonical text may not alter a byte.
        EXPECT_EQ(write_manifest(*again), written);
        // The live-session command gets the manifest as a parsed value.
        auto from_value = read_manifest_value(Json::parse(c.input));
        // This path starts from an already parsed object, whose keys no longer have their order
        // from the text, so reading must not depend on key order.
        ASSERT_TRUE(from_value) << from_value.error();
        EXPECT_EQ(*from_value, *read);
    }
}

TEST(SessionManifest, ReadDefaultsAndAbsentValues)
{
    auto narrative = parse_manifest(R"({"v":2,"kind":"narrative_voice","session_token":"s1"})");
    ASSERT_TRUE(narrative);
    // The kind is checked before the body is taken out, because std::get throws when the body
    // holds another alternative.
    EXPECT_EQ(narrative->kind(), CompanionSessionKind::NarrativeVoice);
    EXPECT_EQ(narrative->observer_role, ObserverRole::Primary);
    EXPECT_FALSE(narrative->desktop_name);
    EXPECT_TRUE(narrative->capabilities.empty());
    const auto& body = std::get<NarrativeVoiceBody>(narrative->body);
    // A narrative body without allow_flag reads as false, whereas a timed body without it is
    // refused as a missing field.
    EXPECT_FALSE(body.allow_flag);
    EXPECT_FALSE(body.activity_options);

    // Removes the closing brace of the shared text and appends one key with a new brace, so that
    // the only difference from the minimal manifest is the zero duration.
    auto zero_total = parse_manifest(kInterval.substr(0, kInterval.size() - 1) + R"(,"total_duration_s":0})");
    ASSERT_TRUE(zero_total);
    // Zero is a given value and must not collapse into absent: an empty optional would not compare
    // equal to 0u.
    EXPECT_EQ(std::get<IntervalBody>(zero_total->body).total_duration_s, 0u);
    EXPECT_EQ(zero_total->session_token(), "s1");

    // A value built in memory (signed numbers, keys in any order) reads the same.
    auto built = read_manifest_value(Json{{"session_token", "s"}, {"kind", 2}, {"v", 2}, {"allow_flag", true}});
    ASSERT_TRUE(built) << built.error();
    // The kind given as position 2 comes back as its name, and the keys come out in the writer's
    // order rather than that of the object.
    EXPECT_EQ(write_manifest(*built), R"({"v":2,"kind":"narrative_voice","session_token":"s","allow_flag":true})");
    // Only a signed number can carry -1, so this reaches the lower end of the u8 range check,
    // where the refusal of 256 covers the upper end.
    auto negative = read_manifest_value(Json{{"session_token", "s"}, {"kind", "narrative_voice"}, {"v", -1}});
    ASSERT_FALSE(negative);
    // The 41 characters include the space after u8, so the message has to go on beyond the type
    // name.
    EXPECT_EQ(negative.error().substr(0, 41), "invalid value: integer `-1`, expected u8 ");
}

// One refused input with the beginning of its message. Only the start is compared, because the
// messages carry further text such as the position in the input.
struct Refusal {
    const char* what;
    std::string input;
    std::string error_start;
};

TEST(SessionManifest, RefusesWhatDoesNotFitWithTheKeyOrValueAtFault)
{
    // Deliberately left open: a case adds the closing brace itself, with or without allow_flag.
    // The text ends in the empty array [], so cutting two characters lets a case put its own
    // button list in that place.
    const std::string timed = R"({"v":2,"kind":"timed","session_token":"s1","method":"DURATION","buttons":[])";
    // Numbers are refused just past their range: 256 for u8, 4294967296 (2^32) for u32, and
    // position 4 where the kinds run from 0 to 3. A button id of 1.0 fails although it is whole,
    // because the written form decides the type. Null stands for absent only in optional fields,
    // so a null role, capabilities list or allow_flag is an error. When several keys are missing,
    // the first in field order is named: the behaviour with only a label lacks id and color, and
    // id is reported.
    const std::vector<Refusal> cases = {
        {"timed without allow_flag", timed + "}", "missing field `allow_flag`"},
        {"timed with null allow_flag", timed + R"(,"allow_flag":null})", "invalid type: null, expected a boolean"},
        {"no v", R"({"kind":"narrative_voice","session_token":"s"})", "missing field `v`"},
        {"v out of range", R"({"v":256,"kind":"narrative_voice","session_token":"s"})", "invalid value: integer `256`, expected u8"},
        {"v as text", R"({"v":"2","kind":"narrative_voice","session_token":"s"})", "invalid type: string \"2\", expected u8"},
        {"no kind", R"({"v":2,"session_token":"s"})", "missing field `kind`"},
        {"two kinds", R"({"v":2,"kind":"abc","kind":"timed","session_token":"s"})", "duplicate field `kind`"},
        {"unknown kind", R"({"v":2,"kind":"Interval","session_token":"s"})",
         "unknown variant `Interval`, expected one of `interval`, `abc`, `narrative_voice`, `timed`"},
        {"kind beyond the positions", R"({"v":2,"kind":4,"session_token":"s"})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {"two v", R"({"v":2,"v":2,"kind":"narrative_voice","session_token":"s"})", "duplicate field `v`"},
        {"two body keys", R"({"v":2,"kind":"narrative_voice","session_token":"s","session_token":"t"})", "duplicate field `session_token`"},
        {"duplicate inside a record", timed.substr(0, timed.size() - 2) + R"([{"id":1,"label":"a","label":"b"}],"allow_flag":true})",
         "duplicate field `label`"},
        {"role in capitals", R"({"v":2,"observer_role":"Primary","kind":"narrative_voice","session_token":"s"})",
         "unknown variant `Primary`, expected `primary` or `secondary`"},
        {"null role", R"({"v":2,"observer_role":null,"kind":"narrative_voice","session_token":"s"})", "invalid type: null, expected enum ObserverRole"},
        {"null capabilities", R"({"v":2,"capabilities":null,"kind":"narrative_voice","session_token":"s"})", "invalid type: null, expected a sequence"},
        {"interval method in a timed body", R"({"v":2,"kind":"timed","session_token":"s","method":"MOMENTARY_TIME_SAMPLING","buttons":[],"allow_flag":true})",
         "unknown variant `MOMENTARY_TIME_SAMPLING`, expected `DURATION` or `LATENCY`"},
        {"unknown interval method", R"({"v":2,"kind":"interval","session_token":"s","method":"x","buttons":[],"interval_s":1,"allow_flag":true})",
         "unknown variant `x`, expected one of `PARTIAL_INTERVAL`, `WHOLE_INTERVAL`, `MOMENTARY_TIME`, `MOMENTARY_TIME_SAMPLING`, `FREQUENCY`"},
        {"button id with a fraction", timed.substr(0, timed.size() - 2) + R"([{"id":1.0,"label":"a"}],"allow_flag":true})",
         "invalid type: floating point `1.0`, expected u32"},
        {"negative button id", timed.substr(0, timed.size() - 2) + R"([{"id":-1,"label":"a"}],"allow_flag":true})",
         "invalid value: integer `-1`, expected u32"},
        {"button id too large", timed.substr(0, timed.size() - 2) + R"([{"id":4294967296,"label":"a"}],"allow_flag":true})",
         "invalid value: integer `4294967296`, expected u32"},
        {"button without label", timed.substr(0, timed.size() - 2) + R"([{"id":1}],"allow_flag":true})", "missing field `label`"},
        {"behaviour missing its colour",
         R"({"v":2,"kind":"abc","session_token":"s","behaviors":[{"label":"x"}],"antecedent_tags":[],"consequence_tags":[],"allow_flag":true})",
         "missing field `id`"},
        {"unknown category",
         R"({"v":2,"kind":"abc","session_token":"s","behaviors":[],"antecedent_tags":[],"consequence_tags":[{"id":1,"label":"x","category":"Obtain"}],"allow_flag":true})",
         "unknown variant `Obtain`, expected `obtain` or `escape`"},
        {"record array too short", R"({"v":2,"kind":"timed","session_token":"s","method":"DURATION","buttons":[[7]],"allow_flag":true})",
         "invalid length 1, expected struct Button with 3 elements"},
        {"body of the wrong type", R"({"v":2,"kind":"timed","session_token":"s","method":"DURATION","buttons":{},"allow_flag":true})",
         "invalid type: map, expected a sequence"},
        {"a manifest that is an array", R"([2,"narrative_voice","s"])", "invalid type: sequence, expected struct Manifest"},
        {"trailing object", R"({"v":2,"kind":"narrative_voice","session_token":"s"}{})", "trailing characters"},
        {"syntax", R"({"v":2,"kind":"narrative_voice","session_token":"s",})", "key must be a string"},
    };
    for (const auto& c : cases) {
        auto read = parse_manifest(c.input);
        ASSERT_FALSE(read) << c.what;
        // A message shorter than the expected start is compared as it is and simply fails, as
        // substr from position 0 cannot throw.
        EXPECT_EQ(read.error().substr(0, c.error_start.size()), c.error_start) << c.what << ": " << read.error();
        // Refusals of well-formed JSON with a wrong value must give a position too, not just
        // syntax errors.
        EXPECT_NE(read.error().find(" at line "), std::string::npos) << c.what;
    }
}

TEST(CheckoutPacket, ReadsTheFrontEndsTextWithItsManifest)
{
    // Kept apart from the packet so that the same text can be read on its own and compared with
    // the nested result.
    const std::string manifest = R"({"v":2,"kind":"abc","capabilities":["abc_multi_behavior"],"session_token":"t1","behaviors":[{"id":1,"label":"Hit","color":"#a86c53"}],)"
                                 R"("antecedent_tags":[{"id":1,"label":"Demand"}],"consequence_tags":[{"id":1,"label":"Escape"}],"allow_flag":false})";
    // The manifest goes in as a nested object, not as a quoted string; a string in that place is
    // refused below.
    const std::string packet = R"({"token":"t1","label":"Maya – Tuesday","checked_out_at_ms":1734600000000,"manifest":)" + manifest + "}";
    for (const std::string& text : {packet, "\n  " + packet + " \r\n"}) {
        auto read = parse_checkout_packet(text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->token, "t1");
        EXPECT_EQ(read->label, "Maya – Tuesday");
        // The time needs 64 bits, as this value is far above the u32 limit of 4294967295.
        EXPECT_EQ(read->checked_out_at_ms, 1734600000000u);
        // Ties the two readers together: a manifest inside a packet must give the same record as
        // the same text read alone.
        EXPECT_EQ(read->manifest, *parse_manifest(manifest));
        EXPECT_EQ(read->manifest.capabilities, std::vector<std::string>{"abc_multi_behavior"});
    }

    // The time must be written as a plain integer. 1.7e12 counts as floating point although its
    // value is whole, and so does 18446744073709551616 (2^64), which no longer fits an unsigned
    // 64-bit integer. An error inside the nested manifest comes through under its own message:
    // {"v":2} reports the missing kind. With both token and manifest absent, token is named,
    // whatever the order of the keys present.
    const std::vector<Refusal> refusals = {
        {"another object after it", packet + "{}", "trailing characters"},
        {"a stray character after it", packet + " x", "trailing characters"},
        {"time with an exponent", R"({"token":"t1","label":"l","checked_out_at_ms":1.7e12,"manifest":)" + manifest + "}",
         "invalid type: floating point"},
        {"time beyond 64 bits", R"({"token":"t1","label":"l","checked_out_at_ms":18446744073709551616,"manifest":)" + manifest + "}",
         "invalid type: floating point"},
        {"no manifest", R"({"token":"t1","label":"l","checked_out_at_ms":1})", "missing field `manifest`"},
        {"first missing key in order", R"({"checked_out_at_ms":1,"label":"l"})", "missing field `token`"},
        {"manifest as text", R"({"token":"t1","label":"l","checked_out_at_ms":1,"manifest":")" + std::string("x") + R"("})",
         "invalid type: string \"x\", expected struct Manifest"},
        {"manifest that fails", R"({"token":"t1","label":"l","checked_out_at_ms":1,"manifest":{"v":2}})", "missing field `kind`"},
        {"two tokens", R"({"token":"t1","token":"t1","label":"l","checked_out_at_ms":1,"manifest":)" + manifest + "}",
         "duplicate field `token`"},
    };
    for (const auto& c : refusals) {
        auto read = parse_checkout_packet(c.input);
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error().substr(0, c.error_start.size()), c.error_start) << c.what << ": " << read.error();
    }
    // The largest time is in range.
    auto largest = parse_checkout_packet(R"({"token":"t1","label":"l","checked_out_at_ms":18446744073709551615,"manifest":)" + manifest + "}");
    ASSERT_TRUE(largest) << largest.error();
    // This is 2^64 - 1, one below the refused value, and it must arrive exactly; passing through a
    // double would round it.
    EXPECT_EQ(largest->checked_out_at_ms, 18446744073709551615u);
}

// Calls the name readers directly on single values, without a manifest around them.
TEST(SessionManifest, ValueSetNamesReadByNameOrPosition)
{
    EXPECT_EQ(session_kind_id(Json("narrative_voice")), CompanionSessionKind::NarrativeVoice);
    EXPECT_EQ(session_kind_id(Json(1)), CompanionSessionKind::Abc);
    EXPECT_EQ(interval_method_id(Json("MOMENTARY_TIME_SAMPLING")), IntervalMethod::MomentaryTime);
    // The second name of momentary time sampling takes no position of its own: partial is 0, whole
    // is 1, momentary is 2 and frequency is 3. Counting it would move frequency to 4.
    EXPECT_EQ(interval_method_id(Json(3)), IntervalMethod::Frequency);
    EXPECT_EQ(timed_method_id(Json("LATENCY")), TimedMethod::Latency);
    EXPECT_EQ(consequence_category_id(Json("escape")), ConsequenceCategory::Escape);
    // Compares the whole message, so a reader given a bare value must add no position after it.
    EXPECT_EQ(consequence_category_id(Json(true)).error(), "invalid type: boolean `true`, expected enum ConsequenceCategory");
    // Names match by exact case, so the lower-case form of a valid method is unknown.
    EXPECT_EQ(timed_method_id(Json("duration")).error(), "unknown variant `duration`, expected `DURATION` or `LATENCY`");
}

} // namespace
} // namespace corvane::ble_protocol
