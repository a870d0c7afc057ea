// The checkout offer and revoke commands against a bridge with an
// established session: what leaves the desktop (opened as the phone opens
// it), the phone's sealed answers coming back through the inbound routing,
// and the ten-second wait on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/log_capture.h"
#include "ble_bridge/checkout_acks.h"
#include "ble_bridge/checkout_commands.h"
#include "ble_bridge/tests/checkout_bench.h"

namespace corvane::ble_bridge::testing {
namespace {

using namespace std::chrono_literals;
namespace cmds = ble_protocol::commands;
using Reply = std::expected<std::string, std::string>;

// The label goes through dump(), which adds the quotes and escapes it. The token is pasted in as
// it is, in both places, so it must need no escaping and always matches the manifest's.
std::string narrative_packet(const std::string& token, const std::string& label = "Maya, Tuesday")
{
    return R"({"token":")" + token + R"(","label":)" + nlohmann::json(label).dump() +
           R"(,"checked_out_at_ms":1734600000000,"manifest":{"v":2,"kind":"narrative_voice","session_token":")" + token +
           R"("}})";
}

// When `peer` is false the key is left out altogether instead of being written as false, so the
// same helper gives a packet that needs no extra capability.
std::string frequency_packet(const std::string& token, bool peer)
{
    return R"({"token":")" + token +
           R"(","label":"Counts","checked_out_at_ms":1,"manifest":{"v":2,"kind":"interval","session_token":")" + token +
           R"(","method":"FREQUENCY","buttons":[{"id":1,"label":"Hit"}],"interval_s":15,"allow_flag":false)" +
           (peer ? R"(,"peer_simultaneous":true)" : "") + "}}";
}

// The packet travels as base64 of its exact text. Comparing with this shows that the bridge
// forwards the bytes it was given and does not write the JSON anew.
std::string offer_of(const std::string& packet)
{
    return R"({"v":2,"kind":"offer","packet_raw":")" +
           bp::encode_base64(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()) + "\"}";
}

// Checks both sides of the limit: at 9.999 s the wait is still pending, and one millisecond later
// it ends. Running out of time is a normal reply, "no_response", and not an error.
TEST(CheckoutAcks, AnUnansweredOfferEndsWithNoResponseTenSecondsAfterItsSendAndALateAnswerIsDropped)
{
    corvane::testing::LogCapture log;
    SealedBridge b;
    b.connect();
    const std::string packet = narrative_packet("3f2a9c1e-late");
    auto reply = run_task(companion_send_checkout(packet, b.bridge));
    auto sent = b.sent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "send_checkout");
    EXPECT_EQ(sent[0].payload, offer_of(packet));
    // The command runs on its own, so the clock may move only once its wait has begun. Advanced
    // earlier, the ten seconds would pass before there was anything to end.
    ASSERT_TRUE(b.clock->wait_for_started(1));
    EXPECT_EQ(b.clock->delays().front(), 10s);

    b.clock->advance(10s - 1ms);
    EXPECT_EQ(b.clock->pending(), 1u) << "the wait ended before its ten seconds";
    EXPECT_EQ(pending_ack_count(b.bridge), 1u);
    b.clock->advance(1ms);
    ASSERT_TRUE(settled(reply));
    EXPECT_EQ(reply.get(), Reply("no_response"));
    EXPECT_EQ(pending_ack_count(b.bridge), 0u);

    // The entry went with the timeout, so this answer finds nothing to complete. It must be logged
    // and dropped without creating an entry.
    b.phone_sends(cmds::CheckoutAck{"3f2a9c1e-late", ble_protocol::CheckoutAckOutcome::Accepted});
    EXPECT_EQ(pending_ack_count(b.bridge), 0u);
    EXPECT_NE(log.text().find("Checkout ack for token 3f2a9c1e-late with no pending entry (late, fire-and-forget, or "
                              "wrong kind) — dropped"),
              std::string::npos);
}

// An answer must match in both token and kind. Each wait first gets an answer with its own token
// but the other kind, and both stay open. The right answers then come in the opposite order to the
// sends.
TEST(CheckoutAcks, EachAnswerReachesOnlyTheWaitOfItsTokenAndKind)
{
    corvane::testing::LogCapture log;
    SealedBridge b;
    b.connect();
    auto offer = run_task(companion_send_checkout(narrative_packet("token-aaaa"), b.bridge));
    ASSERT_EQ(b.sent(1).size(), 1u);
    auto revoke = run_task(companion_revoke_checkout("token-bbbb", b.bridge));
    auto revoke_sent = b.sent(1);
    ASSERT_EQ(revoke_sent.size(), 1u);
    EXPECT_EQ(revoke_sent[0].type, "revoke_checkout");
    EXPECT_EQ(revoke_sent[0].payload, R"({"v":2,"kind":"revoke","token":"token-bbbb"})");
    EXPECT_EQ(pending_ack_count(b.bridge), 2u);

    // Answers of the wrong kind complete nothing.
    b.phone_sends(cmds::RevokeAck{"token-aaaa", ble_protocol::RevokeAckOutcome::Revoked});
    b.phone_sends(cmds::CheckoutAck{"token-bbbb", ble_protocol::CheckoutAckOutcome::Accepted});
    EXPECT_EQ(pending_ack_count(b.bridge), 2u);
    EXPECT_EQ(offer.wait_for(0s), std::future_status::timeout);
    EXPECT_NE(log.text().find("Revoke ack for token token-aaaa with no pending entry"), std::string::npos);
    EXPECT_NE(log.text().find("Checkout ack for token token-bbbb with no pending entry"), std::string::npos);

    b.phone_sends(cmds::RevokeAck{"token-bbbb", ble_protocol::RevokeAckOutcome::RefusedRunExists});
    b.phone_sends(cmds::CheckoutAck{"token-aaaa", ble_protocol::CheckoutAckOutcome::CapFull});
    ASSERT_TRUE(settled(offer));
    ASSERT_TRUE(settled(revoke));
    // The phone's refusals come back as values, like an acceptance. The error side is used when
    // the message could not be sent.
    EXPECT_EQ(offer.get(), Reply("cap_full"));
    EXPECT_EQ(revoke.get(), Reply("refused_run_exists"));
    EXPECT_EQ(pending_ack_count(b.bridge), 0u);
}

// Waits are kept by token, so a second offer takes the first one's place. The displaced call
// returns the same "no_response" as a timeout, but without any time passing.
TEST(CheckoutAcks, ASecondSendOfOneTokenEndsTheFirstAtOnceAndKeepsItsOwnWait)
{
    SealedBridge b;
    b.connect();
    const std::string packet = narrative_packet("token-twice");
    auto first = run_task(companion_send_checkout(packet, b.bridge));
    ASSERT_EQ(b.sent(1).size(), 1u);
    auto second = run_task(companion_send_checkout(packet, b.bridge));
    ASSERT_EQ(b.sent(1).size(), 1u);
    // No clock moved: the first ends because it was displaced.
    ASSERT_TRUE(settled(first));
    EXPECT_EQ(first.get(), Reply("no_response"));
    // One entry must remain here. If the first call removed the token's entry as it ended, it
    // would take the second call's wait with it and the answer below would be dropped.
    EXPECT_EQ(pending_ack_count(b.bridge), 1u);
    b.phone_sends(cmds::CheckoutAck{"token-twice", ble_protocol::CheckoutAckOutcome::DuplicateToken});
    ASSERT_TRUE(settled(second));
    EXPECT_EQ(second.get(), Reply("duplicate_token"));
    EXPECT_EQ(pending_ack_count(b.bridge), 0u);
    // The displaced wait's deadline, when it comes, takes nothing away.
    b.clock->advance(10s);
    EXPECT_EQ(pending_ack_count(b.bridge), 0u);
}

// Each row that fails differs from a sendable offer in one respect, so the code it returns shows
// which check caught it.
TEST(CheckoutSend, AnOfferIsCheckedAndTheLinkAskedBeforeAnythingIsSent)
{
    const std::string forty(40, 'x');
    // Each of these letters takes two bytes in UTF-8, so the label is 40 letters but 80 bytes. It
    // is accepted, while 41 plain letters are not: the limit counts characters.
    std::string forty_multibyte;
    for (int i = 0; i < 40; ++i) forty_multibyte += "é";
    struct Case {
        const char* what;
        std::string packet;
        bool connected = true;
        bool capable = true;
        // Empty means the phone reported nothing, which differs from a list without the needed
        // entry. An offer with peer_simultaneous is refused in both cases; other offers go out
        // even when nothing was reported.
        std::optional<std::vector<std::string>> capabilities;
        std::string expected; // a "checkout:" code, or the phone's answer when sent
    };
    const std::string good = narrative_packet("token-good");
    const std::vector<Case> cases = {
        {"not JSON", "{\"token\":", true, true, {}, "checkout:packet-invalid"},
        {"no checked_out_at_ms", R"({"token":"t","label":"l","manifest":{"v":2,"kind":"narrative_voice","session_token":"t"}})",
         true, true, {}, "checkout:packet-invalid"},
        {"a key twice", R"({"token":"t","token":"t","label":"l","checked_out_at_ms":1,"manifest":{"v":2,"kind":"narrative_voice","session_token":"t"}})",
         true, true, {}, "checkout:packet-invalid"},
        {"empty token", narrative_packet(""), true, true, {}, "checkout:packet-invalid"},
        {"empty label", narrative_packet("token-good", ""), true, true, {}, "checkout:packet-invalid"},
        {"label of 41", narrative_packet("token-good", forty + "x"), true, true, {}, "checkout:packet-invalid"},
        {"token not the manifest's", R"({"token":"token-one","label":"l","checked_out_at_ms":1,"manifest":{"v":2,"kind":"narrative_voice","session_token":"token-two"}})",
         true, true, {}, "checkout:packet-invalid"},
        {"not connected", good, false, true, {}, "checkout:not-connected"},
        {"not capable", good, true, false, {}, "checkout:not-capable"},
        {"peer, nothing reported", frequency_packet("token-peer", true), true, true, std::nullopt, "checkout:peer-unsupported"},
        {"peer, other capabilities", frequency_packet("token-peer", true), true, true,
         std::vector<std::string>{"abc_multi_behavior"}, "checkout:peer-unsupported"},
        {"peer supported", frequency_packet("token-peer", true), true, true, std::vector<std::string>{"frequency_peer"}, "accepted"},
        {"frequency without peer, nothing reported", frequency_packet("token-solo", false), true, true, std::nullopt, "accepted"},
        {"label of 40 letters of two bytes", narrative_packet("token-good", forty_multibyte), true, true, {}, "accepted"},
        {"label of 40", narrative_packet("token-good", forty), true, true, {}, "accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bridge for each row, so no wait, message or capability carries over from the one
        // before.
        SealedBridge b;
        if (c.connected) b.connect(c.capable);
        b.bridge.phone_capabilities = c.capabilities;
        auto reply = run_task(companion_send_checkout(c.packet, b.bridge));
        if (c.expected.starts_with("checkout:")) {
            ASSERT_TRUE(settled(reply));
            EXPECT_EQ(reply.get(), Reply(std::unexpect, c.expected));
            EXPECT_TRUE(b.sent().empty());
        } else {
            auto sent = b.sent(1);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].payload, offer_of(c.packet));
            // The rows use different tokens, so the one to answer is read from the packet that was
            // sent.
            auto packet = ble_protocol::parse_checkout_packet(c.packet);
            ASSERT_TRUE(packet);
            b.phone_sends(cmds::CheckoutAck{packet->token, ble_protocol::CheckoutAckOutcome::Accepted});
            ASSERT_TRUE(settled(reply));
            EXPECT_EQ(reply.get(), Reply(c.expected));
        }
        EXPECT_EQ(pending_ack_count(b.bridge), 0u);
    }
}

// Breaks the path at three successive points: no session to seal with, no driver to hand the
// message to, and a driver channel whose receiving end is gone. An offer reports a code and a
// revoke reports a sentence, for the same break.
TEST(CheckoutSend, AFailedSendLeavesNoWaitAndNamesWhatFailed)
{
    enum class Break { Session, Supervisor, Channel };
    struct Case {
        Break broken;
        const char* send_code;
        const char* revoke_text;
    };
    const Case cases[] = {
        {Break::Session, "checkout:session-missing", "no established companion session"},
        {Break::Supervisor, "checkout:driver-unavailable", "BLE driver not running"},
        {Break::Channel, "checkout:send-failed", "Failed to send driver command: channel closed"},
    };
    for (const auto& c : cases) {
        SealedBridge b;
        b.connect();
        if (c.broken == Break::Session) clear_companion_session(b.bridge);
        if (c.broken == Break::Supervisor) b.bridge.driver_tx.reset();
        if (c.broken == Break::Channel) b.posted.reset();
        auto send = run_task(companion_send_checkout(narrative_packet("token-fail"), b.bridge));
        ASSERT_TRUE(settled(send));
        EXPECT_EQ(send.get(), Reply(std::unexpect, c.send_code));
        auto revoke = run_task(companion_revoke_checkout("token-fail", b.bridge));
        ASSERT_TRUE(settled(revoke));
        EXPECT_EQ(revoke.get(), Reply(std::unexpect, c.revoke_text));
        EXPECT_EQ(pending_ack_count(b.bridge), 0u);
        // The ten-second wait is started only after the message has been handed over, so a failed
        // send returns at once.
        EXPECT_EQ(b.clock->delays().size(), 0u) << "a wait started for a message that never left";
    }
}

// One bridge was never connected, and the other is connected to a phone that does not take
// checkouts. Each has its own message, and in neither case does anything leave the desktop.
TEST(CheckoutRevoke, NeedsAConnectedPhoneThatTakesCheckouts)
{
    SealedBridge away;
    auto not_connected = run_task(companion_revoke_checkout("abcdefgh", away.bridge));
    ASSERT_TRUE(settled(not_connected));
    EXPECT_EQ(not_connected.get(), Reply(std::unexpect, "phone not connected"));
    SealedBridge old_phone;
    old_phone.connect(false);
    auto not_capable = run_task(companion_revoke_checkout("abcdefgh", old_phone.bridge));
    ASSERT_TRUE(settled(not_capable));
    EXPECT_EQ(not_capable.get(), Reply(std::unexpect, "phone app does not support check-out — update the companion app"));
    EXPECT_TRUE(away.sent().empty());
    EXPECT_TRUE(old_phone.sent().empty());
}

} // namespace
} // namespace corvane::ble_bridge::testing
