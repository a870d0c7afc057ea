// The desktop's pair messages: each kind written as its helper line, and
// every field out of form refused with the protocol's own text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ble_protocol/command.h"
#include "ble_protocol/wire_text.h"
#include "pairing_ceremony/pair_msg.h"
#include "pairing_ceremony/pairing_inputs.h"

namespace corvane::pairing_ceremony {
namespace {

// Checks the two translations at the edge of the ceremony: typed messages going out as JSON text,
// and phone commands or helper lines coming in as events. pair_field_b64 builds well-sized or
// missized fields, so in the length refusals a wrong byte count is the one thing out of form.
// Output is compared as whole text, so the order of the JSON keys counts. Input is compared by the
// position of the resulting event in its variant, so reordering PairingEvent breaks the second
// test.
std::string pair_field_b64(std::size_t bytes, std::uint8_t fill = 0xAB)
{
    std::vector<std::uint8_t> data(bytes, fill);
    return ble_protocol::encode_base64(data.data(), data.size());
}

TEST(EncodePairMsg, WritesEachKindOrRefusesItsField)
{
    struct Case {
        const char* name;
        PairMsg message;
        const char* line;  // expected line, or null when refused
        const char* error; // expected refusal
    };
    // The sizes the encoder takes: 32 bytes for a public key, 16 for a MAC or nonce. With the fill
    // 0xAB three bytes encode to q6ur, so 32 bytes give ten such groups and then q6s=, and 16
    // bytes give five and then qw==, as the expected lines spell out.
    const std::string k32 = pair_field_b64(32), m16 = pair_field_b64(16);
    // The two hello_ack rows set nullopt against 0: an absent value leaves the key out, a zero is
    // written, so the encoder has to test for presence and not for a nonzero number. In the last
    // row already_paired is refused going out, though the next test accepts it coming in from the
    // phone.
    const std::vector<Case> cases = {
        {"pair_init", pair_msgs::PairInit{k32, 2},
         R"({"type":"pair_msg","payload":{"v":2,"kind":"pair_init","pub_key":"q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s=","protocol_version":2}})",
         nullptr},
        {"pair_confirm", pair_msgs::PairConfirm{m16},
         R"({"type":"pair_msg","payload":{"v":2,"kind":"pair_confirm","mac":"q6urq6urq6urq6urq6urqw=="}})", nullptr},
        {"pair_commit_ack", pair_msgs::PairCommitAck{m16},
         R"({"type":"pair_msg","payload":{"v":2,"kind":"pair_commit_ack","mac":"q6urq6urq6urq6urq6urqw=="}})", nullptr},
        {"pair_cancel timeout", pair_msgs::PairCancel{"timeout"},
         R"({"type":"pair_msg","payload":{"v":2,"kind":"pair_cancel","reason":"timeout"}})", nullptr},
        {"pair_cancel cancelled", pair_msgs::PairCancel{"cancelled"},
         R"({"type":"pair_msg","payload":{"v":2,"kind":"pair_cancel","reason":"cancelled"}})", nullptr},
        {"hello_ack without last_seq_applied", pair_msgs::HelloAck{m16, 7, std::nullopt, m16},
         R"({"type":"pair_msg","payload":{"v":2,"kind":"hello_ack","nonce":"q6urq6urq6urq6urq6urqw==","epoch":7,"mac":"q6urq6urq6urq6urq6urqw=="}})",
         nullptr},
        {"hello_ack with last_seq_applied", pair_msgs::HelloAck{m16, 7, 0, m16},
         R"({"type":"pair_msg","payload":{"v":2,"kind":"hello_ack","nonce":"q6urq6urq6urq6urq6urqw==","epoch":7,"last_seq_applied":0,"mac":"q6urq6urq6urq6urq6urqw=="}})",
         nullptr},
        {"mac of 15 bytes", pair_msgs::PairConfirm{pair_field_b64(15)}, nullptr, "pairing field mac invalid: expected 16 bytes, got 15"},
        {"pub_key of 31 bytes", pair_msgs::PairInit{pair_field_b64(31), 2}, nullptr,
         "pairing field pub_key invalid: expected 32 bytes, got 31"},
        {"nonce of 17 bytes", pair_msgs::HelloAck{pair_field_b64(17), 1, std::nullopt, m16}, nullptr,
         "pairing field nonce invalid: expected 16 bytes, got 17"},
        {"ack mac not base64", pair_msgs::PairCommitAck{"!!!!"}, nullptr, nullptr},
        {"already_paired from the desktop", pair_msgs::PairCancel{"already_paired"}, nullptr,
         R"(pairing cancel reason already_paired must be "cancelled" or "timeout")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = encode_pair_msg(c.message);
        // A null line selects the refusal branch. The ASSERT in either branch ends the test before
        // the value or the error of the wrong outcome is read.
        if (c.line) {
            ASSERT_TRUE(line.has_value()) << line.error();
            EXPECT_EQ(*line, c.line);
        } else {
            ASSERT_FALSE(line.has_value()) << *line;
            // The row with "!!!!" has no full text to compare, so just the beginning is held:
            // rfind with position 0 can match at the start alone, and a result of 0 means the
            // error starts with that prefix.
            if (c.error) EXPECT_EQ(line.error(), c.error);
            else EXPECT_EQ(line.error().rfind("pairing field mac invalid: ", 0), 0u) << line.error();
        }
    }
}

TEST(PairingInputs, PhoneCommandsAndHelperLinesBecomeEvents)
{
    // Each input with the position of its event in PairingEvent, or none.
    const std::string key = pair_field_b64(32), mac = pair_field_b64(16);
    // The same pair_cancel command splits by its reason: already_paired becomes event 6, timeout
    // becomes event 5. The pause row is a well-formed command that has to parse and still give no
    // pairing event.
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> commands = {
        {R"({"v":2,"cmd":"pair_response","pub_key":")" + key + R"("})", 2},
        {R"({"v":2,"cmd":"pair_commit","mac":")" + mac + R"("})", 4},
        {R"({"v":2,"cmd":"pair_cancel","reason":"already_paired"})", 6},
        {R"({"v":2,"cmd":"pair_cancel","reason":"timeout"})", 5},
        {R"({"v":2,"seq":1,"ts_ms":5,"session_token":"s","cmd":"pause"})", std::nullopt},
    };
    for (const auto& [text, index] : commands) {
        SCOPED_TRACE(text);
        auto command = ble_protocol::parse_command(text);
        ASSERT_TRUE(command.has_value()) << ble_protocol::protocol_error_text(command.error());
        auto event = pairing_event_of(*command);
        // Ends the test when one side is empty and the other is not, so below a present event
        // guarantees a present index to dereference.
        ASSERT_EQ(event.has_value(), index.has_value());
        if (event) {
            EXPECT_EQ(event->index(), *index);
        }
        // An empty index compares unequal to 5u, so this is entered for the timeout row alone. A
        // cancel read from a phone command must not pass for the desktop's own, because the
        // ceremony retries after the first and ends after the second.
        if (event && index == 5u) {
            EXPECT_FALSE(std::get<events::Cancel>(*event).by_desktop);
        }
    }

    // A candidate needs both device_id and name; with either missing the line gives no event
    // instead of a half-filled one. The ready line shows that a helper line of another type is
    // passed over.
    const std::vector<std::pair<const char*, std::optional<std::size_t>>> lines = {
        {R"({"type":"candidate","device_id":"d1","name":"Phone A"})", 1},
        {R"({"type":"candidate","device_id":"d1"})", std::nullopt},
        {R"({"type":"candidate","name":"Phone A"})", std::nullopt},
        {R"({"type":"bond_refused"})", 7},
        {R"({"type":"pairing_failed"})", 8},
        {R"({"type":"pairing_refused"})", 9},
        {R"({"type":"ready"})", std::nullopt},
    };
    for (const auto& [text, index] : lines) {
        SCOPED_TRACE(text);
        auto event = pairing_event_of_helper_line(nlohmann::json::parse(text));
        ASSERT_EQ(event.has_value(), index.has_value());
        if (event) {
            EXPECT_EQ(event->index(), *index);
        }
    }
    // The loop above compares positions and not contents, so the fields are checked here. The same
    // text has already given an event there, or the test would have ended, which makes the
    // dereference valid.
    auto candidate = pairing_event_of_helper_line(nlohmann::json::parse(R"({"type":"candidate","device_id":"d1","name":"Phone A"})"));
    EXPECT_EQ(std::get<events::Candidate>(*candidate), (events::Candidate{"d1", "Phone A"}));
}

} // namespace
} // namespace corvane::pairing_ceremony
