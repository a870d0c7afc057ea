// Phone commands: every kind parses from its wire form and writes back to the
// same bytes; every rule fails with its exact text; and the error texts of
// the protocol read as the phone and the log expect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ble_protocol/command.h"
#include "ble_protocol/protocol_error.h"

namespace corvane::ble_protocol {
namespace {

namespace pe = protocol_errors;

// The keys stand in the order in which write_command puts them, because the tests compare bytes.
// The trailing comma means that something must follow.
const std::string kStamps = R"("v":2,"seq":7,"ts_ms":123,"session_token":"s1",)";
// Valid base64 of 24 characters with two of padding, so 6 × 3 − 2 = 16 bytes. It serves as nonce
// and as mac, which both need 16, and as a pub_key that is too short.
const std::string kNonce16 = "AAECAwQFBgcICQoLDA0ODw==";
// 44 characters with one of padding give 11 × 3 − 1 = 32 bytes, the length of a pub_key. As a
// nonce it is the case that is too long.
const std::string kKey32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// 64 lower-case hex characters. The bundle command reuses it as manifest_sha256, which has the
// same form.
const std::string kPairingId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// `rest` must hold at least one key and start without a comma, since the stamps already end with
// one. The result always opens with {"v":2, which is 7 characters, followed by "seq":7, which is
// 8; the missing-seq case cuts out exactly that part with replace(7, 8, "").
std::string stamped(const std::string& rest) { return "{" + kStamps + rest + "}"; }

// One command of each kind, in the kinds' order, written the way
// write_command writes them.
const std::vector<std::string>& canonical_commands()
{
    // Built once and then shared by reference. The position of each text matters: it must equal
    // the index of its alternative in the command body, so a new kind goes in at the same place as
    // in the variant. The two voice clip rows carry the largest 64-bit and 32-bit unsigned values,
    // which must come through without rounding or overflow.
    static const std::vector<std::string> commands = {
        R"({"v":2,"session_token":"s1","cmd":"request_state"})",
        stamped(R"("cmd":"mark","target":2,"interval":4,"value":"yes","subject":"peer")"),
        stamped(R"("cmd":"mark_mts","value":"no","interval":3)"),
        stamped(R"("cmd":"finish_mts","interval":3)"),
        stamped(R"("cmd":"flag")"),
        stamped(R"("cmd":"note_ping")"),
        stamped(R"("cmd":"pause")"),
        stamped(R"("cmd":"resume")"),
        stamped(R"("cmd":"end")"),
        stamped(R"("cmd":"undo")"),
        R"({"v":2,"cmd":"hello","pairing_id":")" + kPairingId + R"(","nonce":")" + kNonce16 + R"(","protocol_version":2})",
        stamped(R"("cmd":"abc_tag","entry_id":"e1","frozen_ts_ms":99,"behavior_id":1,"behavior_ids":[1,2],)"
                R"("antecedent_tag_ids":[3],"consequence_tag_ids":[],"antecedent_custom_labels":["Lärm 2"],)"
                R"("consequence_custom_labels":["sent out"],"antecedent_text":"a \"quoted\" text",)"
                R"("behavior_text":"b","consequence_text":"c","draft":true)"),
        R"({"v":2,"cmd":"voice_clip_start","clip_id":"c1","press_ts_ms":18446744073709551615})",
        R"({"v":2,"cmd":"voice_clip_sent","clip_id":"c1","byte_count":4294967295})",
        stamped(R"("cmd":"timed_toggle","target":1)"),
        stamped(R"("cmd":"latency_present")"),
        stamped(R"("cmd":"latency_response","target":2)"),
        stamped(R"("cmd":"latency_no_response")"),
        stamped(R"("cmd":"activity_change","activity":"math","activity_text":"Fractions")"),
        R"({"v":2,"cmd":"checkout_ack","token":"t1","outcome":"duplicate_token"})",
        R"({"v":2,"cmd":"revoke_ack","token":"t1","outcome":"refused_run_exists"})",
        R"({"v":2,"cmd":"bundle_available","token":"t1","total_bytes":2048,"manifest_size":300,"manifest_sha256":")" +
            kPairingId + R"("})",
        R"({"v":2,"cmd":"bundle_error","token":"t1","member_id":"journal","code":"io_error"})",
        R"({"v":2,"cmd":"pair_response","pub_key":")" + kKey32 + R"("})",
        R"({"v":2,"cmd":"pair_commit","mac":")" + kNonce16 + R"("})",
        R"({"v":2,"cmd":"pair_cancel","reason":"already_paired"})",
        R"({"v":2,"cmd":"hello_confirm","mac":")" + kNonce16 + R"("})",
        R"({"v":2,"cmd":"reconcile","device_id":"d1","app_version":"1.4.0","checkout_tokens":["t1"],)"
        R"("deleted_tokens":[],"capabilities":["bundles_v1"]})",
    };
    return commands;
}

// Compares bytes as well as values, so it fixes the key order, the leaving out of absent optional
// keys and the spelling of the tags. Two commands can be equal while their texts differ, and this
// test would catch that.
TEST(PhoneCommand, EveryKindParsesAndWritesBackToTheSameBytes)
{
    const auto& commands = canonical_commands();
    // A kind added to the protocol without a text here fails at once, instead of going untested.
    ASSERT_EQ(commands.size(), kCommandKinds);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        auto parsed = parse_command(commands[i]);
        // Stops the test before a failed result is dereferenced, and shows the reader's own error
        // text.
        ASSERT_TRUE(parsed) << commands[i] << "\n" << protocol_error_text(parsed.error());
        // Checks that the tag led to the right alternative. This also ties the list to the numeric
        // tags, where 1 stands for `mark` and 27 for `reconcile`.
        EXPECT_EQ(parsed->body.index(), i) << commands[i];
        EXPECT_EQ(write_command(*parsed), commands[i]);
        // Reads the written text once more, so that equality of the command itself is tested along
        // with equality of the bytes.
        auto again = parse_command(write_command(*parsed));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *parsed);
    }
}

// Looks at single fields after parsing. A round trip alone would not notice two fields that are
// swapped both on reading and on writing.
TEST(PhoneCommand, ReadsTheFieldsItWasGiven)
{
    // The stamps follow the tag here and stand in another order than the writer's, so they have to
    // be found by name.
    auto pause = parse_command(R"({"v":2,"cmd":"pause","session_token":"s1","seq":7,"ts_ms":123})");
    ASSERT_TRUE(pause);
    EXPECT_TRUE(std::holds_alternative<commands::Pause>(pause->body));
    EXPECT_EQ(pause->session_token, "s1");
    EXPECT_EQ(pause->seq, 7u);
    EXPECT_EQ(pause->ts_ms, 123u);

    // Covers two ways of leaving out an optional field: `value` is given as null and `interval` is
    // not there at all. Both must read as none. A required field such as `target` is refused when
    // it is null.
    auto mark = parse_command(stamped(R"("cmd":"mark","target":2,"value":null)"));
    ASSERT_TRUE(mark);
    // A reference into `mark`, which must outlive it. std::get throws if the body is of another
    // kind.
    const auto& body = std::get<commands::Mark>(mark->body);
    EXPECT_EQ(body.target, 2u);
    EXPECT_FALSE(body.value);
    EXPECT_FALSE(body.interval);

    // The three lists behave differently when absent: `capabilities` becomes an empty list, while
    // the two token lists stay unset. A null for `capabilities` is not taken as absent and is
    // refused in the failure cases below.
    auto reconcile = parse_command(R"({"v":2,"cmd":"reconcile","device_id":"d","app_version":"1"})");
    ASSERT_TRUE(reconcile);
    const auto& r = std::get<commands::Reconcile>(reconcile->body);
    EXPECT_TRUE(r.capabilities.empty());
    EXPECT_FALSE(r.checkout_tokens);
    EXPECT_FALSE(r.deleted_tokens);
    // The difference shows again on writing: the empty `capabilities` is written as [], and the
    // unset token lists leave no key behind.
    EXPECT_EQ(write_command(*reconcile), R"({"v":2,"cmd":"reconcile","device_id":"d","app_version":"1","capabilities":[]})");
}

// Forms that read the same command as their canonical form.
TEST(PhoneCommand, AcceptsTheTagAnywhereAnIndexAndEnumerationsAsObjects)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        // the tag last, unknown keys anywhere, white space around
        {"  \n{\"target\":2,\"x\":{\"deep\":[1,{}]},\"session_token\":\"s1\",\"seq\":7,\"ts_ms\":123,\"v\":2,\"cmd\":\"mark\"} \r\n",
         stamped(R"("cmd":"mark","target":2)")},
        // the index stands for the tag
        {stamped(R"("cmd":1,"target":2)"), stamped(R"("cmd":"mark","target":2)")},
        {R"({"v":2,"cmd":27,"device_id":"d","app_version":"1","capabilities":[]})",
         R"({"v":2,"cmd":"reconcile","device_id":"d","app_version":"1","capabilities":[]})"},
        // an enumeration as {"name": null}; a unit kind ignores its other keys
        {stamped(R"("cmd":"mark_mts","value":{"yes":null},"interval":1)"), stamped(R"("cmd":"mark_mts","value":"yes","interval":1)")},
        {stamped(R"("cmd":"pause","target":"anything","mark":[1])"), stamped(R"("cmd":"pause")")},
        // null optional envelope keys are none
        {R"({"v":2,"seq":null,"ts_ms":null,"cmd":"pair_cancel","reason":"timeout"})", R"({"v":2,"cmd":"pair_cancel","reason":"timeout"})"},
        // escapes are read, and written back as UTF-8
        {R"({"v":2,"cmd":"checkout_ack","token":"\u00e9\ud83d\ude00\/","outcome":"accepted"})",
         "{\"v\":2,\"cmd\":\"checkout_ack\",\"token\":\"\xC3\xA9\xF0\x9F\x98\x80/\",\"outcome\":\"accepted\"}"},
    };
    for (const auto& [input, canonical] : cases) {
        auto parsed = parse_command(input);
        ASSERT_TRUE(parsed) << input << "\n" << protocol_error_text(parsed.error());
        // Only the written text is compared, which is enough because the test above ties canonical
        // texts to their commands.
        EXPECT_EQ(write_command(*parsed), canonical) << input;
    }
}

// `unit` is repeated as bytes, so "\xC3\xA9", one character in two bytes, gives twice as many
// bytes as characters. A count of zero gives an empty text.
std::string repeat(const std::string& unit, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) out += unit;
    return out;
}

// Makes a JSON array of distinct short labels; labels(3) is ["l0","l1","l2"]. The labels are valid
// in themselves, so only their number can be refused.
std::string labels(int count)
{
    std::string out = "[";
    // The comma goes in front of every label but the first, so none is left before the closing
    // bracket, where JSON does not allow one.
    for (int i = 0; i < count; ++i) out += (i ? ",\"l" : "\"l") + std::to_string(i) + "\"";
    return out + "]";
}

// An abc_tag with its required fields and nothing else, to which a case adds the optional field it
// tests. `extra` is put in right after a value, so it must start with a comma or be empty. The
// empty tag lists are accepted, as the passing cases below show.
std::string abc(const std::string& extra)
{
    return stamped(R"("cmd":"abc_tag","entry_id":"e","frozen_ts_ms":1,"behavior_id":1,"antecedent_tag_ids":[],)"
                   R"("consequence_tag_ids":[],"draft":false)" + extra);
}

// Each case: the payload, and the whole error text, or (for the JSON
// reader's own descriptions) the text's beginning.
struct FailureCase {
    std::string input;
    std::string text;
    // Off by default, so a row with two members demands the whole text. It is set where the
    // reader's message goes on with a position or a longer list that the case does not fix.
    bool prefix = false;
};

// The error texts are part of what is tested, so rewording one in the library means changing its
// row here. An input with several faults also fixes which of them is reported.
TEST(PhoneCommand, RefusesEveryBrokenRuleWithItsText)
{
    const std::string accented40 = repeat("\xC3\xA9", 40);
    // Where a row gives a column, it can be counted from the input: {"cmd":"pause","seq":1} has 23
    // characters, and the missing `v` is reported at column 23, the closing brace, because only
    // there is it known that the key will not come. In the row with two ABC texts of 201
    // characters, the antecedent text is reported although the consequence text stands first, so
    // those limits follow a fixed order and not the order of the keys.
    const std::vector<FailureCase> cases = {
        // version and envelope
        {R"({"v":3,"cmd":"pause","session_token":"s1","seq":7,"ts_ms":123})", "unsupported protocol version: got 3, expected 2"},
        {R"({"v":3,"cmd":"pause"})", "unsupported protocol version: got 3, expected 2"},
        {R"({"v":256,"cmd":"pause"})", "json error: invalid value: integer `256`, expected u8", true},
        {R"({"v":2.0,"cmd":"pause"})", "json error: invalid type: floating point", true},
        {R"({"cmd":"pause","seq":1})", "json error: missing field `v` at line 1 column 23"},
        {R"({"v":2,"v":2,"cmd":"pause"})", "json error: duplicate field `v`", true},
        {R"({"v":2,"seq":-1,"cmd":"pause"})", "json error: invalid value: integer `-1`, expected u64", true},
        {R"({"v":2,"session_token":5,"cmd":"pause"})", "json error: invalid type: integer `5`, expected a string", true},
        // stamps
        {stamped(R"("cmd":"mark","target":2)").replace(7, 8, ""), "scoring command missing required stamp field seq"},
        {R"({"v":2,"seq":null,"ts_ms":1,"session_token":"s","cmd":"mark","target":2})", "scoring command missing required stamp field seq"},
        {R"({"v":2,"cmd":"mark","target":2})", "scoring command missing required stamp field seq"},
        {R"({"v":2,"seq":1,"cmd":"undo"})", "scoring command missing required stamp field ts_ms"},
        {R"({"v":2,"seq":1,"ts_ms":1,"cmd":"end"})", "scoring command missing required stamp field session_token"},
        {R"({"v":2,"seq":1,"ts_ms":1,"session_token":"","cmd":"flag"})", "session_token must not be empty"},
        {R"({"v":2,"session_token":"","cmd":"request_state"})", "session_token must not be empty"},
        {R"({"v":2,"cmd":"request_state"})", "scoring command missing required stamp field session_token"},
        // the tag
        {R"({"v":2})", "json error: missing field `cmd` at line 1 column 7"},
        {R"({"v":2,"cmd":"pause","cmd":"flag"})", "json error: duplicate field `cmd`", true},
        {R"({"v":2,"cmd":28})", "json error: invalid value: integer `28`, expected variant index 0 <= i < 28", true},
        {R"({"v":2,"cmd":"Mark"})", "json error: unknown variant `Mark`, expected one of `request_state`, `mark`", true},
        {R"({"v":2,"cmd":true})", "json error: invalid type: boolean `true`, expected variant identifier", true},
        // body fields
        {stamped(R"("cmd":"mark","target":1.0)"), "json error: invalid type: floating point", true},
        {stamped(R"("cmd":"mark","target":-1)"), "json error: invalid value: integer `-1`, expected u32", true},
        {stamped(R"("cmd":"mark","target":4294967296)"), "json error: invalid value: integer `4294967296`, expected u32", true},
        {stamped(R"("cmd":"mark","target":2,"value":"maybe")"), "json error: unknown variant `maybe`, expected `yes` or `no`", true},
        {stamped(R"("cmd":"mark","target":2,"target":3)"), "json error: duplicate field `target`", true},
        {stamped(R"("cmd":"mark")"), "json error: missing field `target`", true},
        {stamped(R"("cmd":"mark","target":null)"), "json error: invalid type: null, expected u32", true},
        {R"({"v":2,"cmd":"reconcile","device_id":"d","app_version":"1","capabilities":null})", "json error: invalid type: null", true},
        {R"({"v":2,"cmd":"checkout_ack","token":"t","outcome":"ok"})",
         "json error: unknown variant `ok`, expected one of `accepted`, `cap_full`, `duplicate_token`, `invalid_packet`", true},
        // text of the JSON itself
        {"", "json error: EOF while parsing a value at line 1 column 0"},
        {"  \n ", "json error: EOF while parsing a value", true},
        {"[1]", "json error: invalid type: sequence, expected struct Command", true},
        {R"({"v":2,"cmd":"pause"} x)", "json error: trailing characters at line 1 column 22"},
        {R"({"v":2,"cmd":"pause"}{})", "json error: trailing characters", true},
        {R"({"v":2,"cmd":"pause",})", "json error: key must be a string", true},
        {"{\"v\":2,\"cmd\":\"pa\x01use\"}", "json error: control character", true},
        {"{\"v\":2,\"cmd\":\"p\xFFuse\"}", "json error: invalid unicode code point", true},
        {R"({"v":2,"cmd":"pause","x":[)" + repeat("[", 200) + "}", "json error: recursion limit exceeded", true},
        // ABC texts and custom labels
        {abc(",\"behavior_text\":\"" + repeat("b", 201) + "\""), "ABC behavior_text is 201 chars, max 200"},
        {abc(",\"consequence_text\":\"" + repeat("\xC3\xA9", 201) + "\",\"antecedent_text\":\"" + repeat("a", 201) + "\""),
         "ABC antecedent_text is 201 chars, max 200"},
        {abc(",\"antecedent_custom_labels\":" + labels(9)), "antecedent_custom_labels carries 9 custom labels; max 8"},
        {abc(",\"consequence_custom_labels\":[\"   \"]"), "button label must not be empty"},
        {abc(",\"consequence_custom_labels\":[\"\"]"), "button label must not be empty"},
        {abc(",\"antecedent_custom_labels\":[\"!!!\"]"), "label !!! has no letters or digits"},
        {abc(",\"antecedent_custom_labels\":[\" " + repeat("x", 40) + "\"]"), "label  " + repeat("x", 40) + " exceeds 40 characters"},
        // activity
        {stamped(R"("cmd":"activity_change","activity":"")"), "button label must not be empty"},
        {stamped(R"("cmd":"activity_change","activity":")" + repeat("m", 41) + "\""), "label " + repeat("m", 41) + " exceeds 40 characters"},
        {stamped(R"("cmd":"activity_change","activity":"m","activity_text":")" + repeat("t", 41) + "\""),
         "label " + repeat("t", 41) + " exceeds 40 characters"},
        // pairing fields
        {R"({"v":2,"cmd":"hello","pairing_id":")" + repeat("A", 64) + R"(","nonce":")" + kNonce16 + R"(","protocol_version":2})",
         "pairing field pairing_id invalid: must be 64 lowercase hex characters, got 64 chars"},
        {R"({"v":2,"cmd":"hello","pairing_id":")" + repeat("a", 63) + R"(","nonce":")" + kNonce16 + R"(","protocol_version":2})",
         "pairing field pairing_id invalid: must be 64 lowercase hex characters, got 63 chars"},
        {R"({"v":2,"cmd":"hello","pairing_id":")" + kPairingId + R"(","nonce":")" + kKey32 + R"(","protocol_version":2})",
         "pairing field nonce invalid: expected 16 bytes, got 32"},
        {R"({"v":2,"cmd":"pair_commit","mac":"AAECAwQFBgcICQoLDA0O"})", "pairing field mac invalid: expected 16 bytes, got 15"},
        {R"({"v":2,"cmd":"pair_commit","mac":"AAECAwQFBgcICQoLDA0ODw"})", "pairing field mac invalid: invalid base64 length", true},
        {R"({"v":2,"cmd":"hello_confirm","mac":"AAECAwQFBgcICQoLDA0ODx=="})", "pairing field mac invalid: invalid last symbol", true},
        {R"({"v":2,"cmd":"hello_confirm","mac":"AAECAwQFBgcICQoLDA0OD-=="})", "pairing field mac invalid: invalid base64 symbol", true},
        {R"({"v":2,"cmd":"pair_response","pub_key":")" + kNonce16 + R"("})", "pairing field pub_key invalid: expected 32 bytes, got 16"},
        {R"({"v":2,"cmd":"pair_cancel","reason":"busy"})",
         R"(pairing cancel reason busy must be "cancelled", "timeout", or "already_paired")"},
        {R"({"v":2,"cmd":"pair_cancel","reason":"Timeout"})",
         R"(pairing cancel reason Timeout must be "cancelled", "timeout", or "already_paired")"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_command(c.input);
        // Needed before error() is read below, since there is no error to read when parsing
        // succeeded.
        ASSERT_FALSE(parsed) << c.input;
        const auto text = protocol_error_text(parsed.error());
        // On a mismatch the text that was really produced is printed, as a failed starts_with
        // would otherwise show only false.
        if (c.prefix) EXPECT_TRUE(text.starts_with(c.text)) << c.input << "\n got: " << text;
        else EXPECT_EQ(text, c.text) << c.input;
    }
}

// The passing side of the limits that the failure cases break: 200 characters of text against 201,
// and 8 custom labels against 9.
TEST(PhoneCommand, TextLimitsCountCharactersNotBytes)
{
    // 40 characters in 80 bytes, at the limit for custom labels and for the activity. Counting
    // bytes would refuse it in both places.
    const std::string accented40 = repeat("\xC3\xA9", 40);
    // The last row passes with a single space as the activity, whereas a custom label made of
    // spaces is refused as empty: custom labels are trimmed for that check and activities are not.
    const std::vector<std::string> passing = {
        abc(",\"behavior_text\":\"" + repeat("b", 200) + "\""),
        abc(",\"antecedent_custom_labels\":" + labels(8)),
        abc(",\"antecedent_custom_labels\":[\"" + accented40 + "\"]"),
        abc(",\"consequence_custom_labels\":[\"\xE2\x85\xA2\"]"), // a Roman numeral is a number
        stamped(R"("cmd":"activity_change","activity":")" + accented40 + "\""),
        stamped(R"("cmd":"activity_change","activity":" ")"), // emptiness is judged untrimmed
    };
    for (const auto& input : passing) {
        auto parsed = parse_command(input);
        // An EXPECT, so that one refused input does not keep the others from being tried.
        EXPECT_TRUE(parsed) << input << "\n" << (parsed ? "" : protocol_error_text(parsed.error()));
    }
}

// Together these inputs fix the order of work: the JSON is read first, then the version is
// checked, then the stamps. The phone sees only one error per command, so changing that order
// changes what it is told.
TEST(PhoneCommand, ChecksStopAtTheFirstFailureInTheirOrder)
{
    // a wrong version is reported before missing stamps; seq before ts_ms and token
    EXPECT_EQ(parse_command(R"({"v":9,"cmd":"mark","target":1})").error(), ProtocolError(pe::UnsupportedVersion{9, 2}));
    // All three stamps are missing here, and `seq` is the one that must be named.
    EXPECT_EQ(parse_command(R"({"v":2,"cmd":"mark","target":1})").error(), ProtocolError(pe::MissingStamp{"seq"}));
    // a broken envelope value is reported where it stands, before a broken body
    auto early = parse_command(R"({"v":"2","cmd":"mark","target":"x"})");
    ASSERT_FALSE(early);
    // The target has the wrong type too, but `v` comes earlier in the text and reading stops
    // there.
    EXPECT_TRUE(protocol_error_text(early.error()).starts_with("json error: invalid type: string \"2\", expected u8"));
    // a missing body field is reported before trailing text
    auto missing = parse_command(R"({"v":2,"cmd":"mark"} trailing)");
    ASSERT_FALSE(missing);
    // This input has no stamps either. The missing `target` is still what gets reported, because
    // stamps are looked at only after the whole command has been read.
    EXPECT_TRUE(protocol_error_text(missing.error()).starts_with("json error: missing field `target`"));
}

// Tests the templates apart from the checks that fill them. The values are put in as given: the
// label here appears without quotes, while the manifest checks expect a quoted and escaped one.
TEST(ProtocolErrorText, EveryCaseReadsAsItsTemplate)
{
    // One error for each alternative, in the order of the variant. Some limits are carried in the
    // error, such as the 8 in LabelTooLong; others are fixed in the text, such as the "max 8" for
    // custom labels, where the error holds only the count.
    const std::vector<std::pair<ProtocolError, std::string>> cases = {
        {pe::UnsupportedVersion{3, 2}, "unsupported protocol version: got 3, expected 2"},
        {pe::EmptyLabel{}, "button label must not be empty"},
        {pe::EmptySessionToken{}, "session_token must not be empty"},
        {pe::EmptyButtons{}, "buttons array must not be empty"},
        {pe::LabelTooLong{"abbrevxyz", 8}, "label abbrevxyz exceeds 8 characters"},
        {pe::TooManyCustomLabels{"antecedent_custom_labels", 9}, "antecedent_custom_labels carries 9 custom labels; max 8"},
        {pe::LabelWithoutAlphanumeric{"?!"}, "label ?! has no letters or digits"},
        {pe::BadColor{"#12345"}, "color #12345 is not a 7-char hex string (#RRGGBB)"},
        {pe::AbcBehaviorCount{6}, "ABC manifest must have 1..=5 behaviors, got 6"},
        {pe::AbcTagCount{"consequence", 0}, "ABC consequence tag count out of range (got 0)"},
        {pe::AbcTextTooLong{"behavior_text", 201}, "ABC behavior_text is 201 chars, max 200"},
        {pe::DefinitionTooLong{1001}, "definition is 1001 chars, max 1000"},
        {pe::ActivityOptionsCount{11}, "activity_options count out of range (max 10, got 11)"},
        {pe::DegenerateIntervalTiming{30, 20}, "degenerate interval timing: interval_s=30, total_duration_s=20"},
        {pe::MissingStamp{"ts_ms"}, "scoring command missing required stamp field ts_ms"},
        {pe::CheckoutTokenMismatch{}, "checkout packet token != manifest session_token"},
        {pe::BadManifestSha256{"ABC"}, "manifest_sha256 ABC must be exactly 64 lowercase hex characters"},
        {pe::PacketRawInvalid{"not an offer"}, "checkout packet_raw invalid: not an offer"},
        {pe::PairingFieldInvalid{"mac", "expected 16 bytes, got 15"}, "pairing field mac invalid: expected 16 bytes, got 15"},
        {pe::PairingCancelReason{"busy", std::string(kDesktopCancelReasons)},
         R"(pairing cancel reason busy must be "cancelled" or "timeout")"},
        {pe::Json{"expected value at line 1 column 1"}, "json error: expected value at line 1 column 1"},
    };
    // A new kind of error without a row here fails this check, so no template is left untested.
    ASSERT_EQ(cases.size(), std::variant_size_v<ProtocolError>);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The position must match the variant's index, so with the equal size above each
        // alternative appears exactly once.
        EXPECT_EQ(cases[i].first.index(), i);
        EXPECT_EQ(protocol_error_text(cases[i].first), cases[i].second);
        // The second overload must append to the text it is given, not replace it. The "> " put in
        // beforehand would be lost if it overwrote.
        std::string sink = "> ";
        protocol_error_text(cases[i].first, sink);
        EXPECT_EQ(sink, "> " + cases[i].second);
    }
    // The sizes count the quotes and separators of the finished phrase. For the phone, "cancelled"
    // with its quotes and comma and space is 13, "timeout" likewise 11, "or " is 3 and
    // "already_paired" is 16, which makes 43.
    EXPECT_EQ(kPhoneCancelReasons.size(), 43u);
    // Without the third reason it is 11 for "cancelled", 4 for " or " and 9 for "timeout", so 24.
    EXPECT_EQ(kDesktopCancelReasons.size(), 24u);
}

// The flag decides whether "already_paired" is an allowed reason. Parsing a phone's pair_cancel
// accepts it, as the canonical commands show; with the flag off only the other two reasons pass.
TEST(PairCancelReason, TheDesktopNeverAdmitsAlreadyPaired)
{
    // A false result means that the reason is accepted, since the check returns an error only when
    // it refuses.
    EXPECT_FALSE(check_pair_cancel_reason("already_paired", true));
    auto refused = check_pair_cancel_reason("already_paired", false);
    ASSERT_TRUE(refused);
    // The text lists only the reasons allowed for this side, so it must leave out "already_paired"
    // as an option even while quoting it as the refused value.
    EXPECT_EQ(protocol_error_text(*refused), R"(pairing cancel reason already_paired must be "cancelled" or "timeout")");
    EXPECT_FALSE(check_pair_cancel_reason("cancelled", false));
    EXPECT_FALSE(check_pair_cancel_reason("timeout", false));
}

} // namespace
} // namespace corvane::ble_protocol
