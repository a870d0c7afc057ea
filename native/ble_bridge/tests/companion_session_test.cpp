// The companion session against the phone's own half of it: a bridge whose
// control channel the test reads, its pairing record in a real store on
// disk behind the credential lane, and the phone simulator's session
// library answering on the other side with the same keys and labels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/state_registry.h"
#include "app/tests/recorders.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/pairing_commands.h"
#include "ble_bridge/supervisor.h"
#include "ble_protocol/wire_text.h"
#include "companion_keys/credential_lane.h"
#include "companion_keys/test_store/file_pairing_store.h"
#include "phone_sim/phone_session.h"
#include "sidecar/channel.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;
namespace bp = ble_protocol;
namespace ck = companion_keys;
namespace fs = std::filesystem;

// Runs the desktop's handshake, sealed traffic and resend against a simulated phone that holds the
// same key and pairing id. Phone bytes enter through the bridge's inbound seam, and what the
// desktop sends is read back from the driver channel as JSON lines. A handshake goes hello,
// hello_ack, confirm; the confirm makes the desktop queue its resend on that same channel, so a
// test that counts lines has to allow for it. The pairing record lives on disk and carries the
// epoch from one handshake to the next.
constexpr char kPairingId[] = "5d2f0c9e7b1a43d8a6e0f9c2b4d7e1a38c5f2e9b0d4a7c1e6f3b8d2a9c0e5f71";
constexpr char kOtherPairingId[] = "0000000000000000000000000000000000000000000000000000000000000000";

// The bytes run from 0x40 to 0x5f, the same on each call, so the stored record and the simulated
// phone agree without a pairing step.
bp::SecretKey fixed_key()
{
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x40 + i);
    return bp::SecretKey(bytes);
}

// seq numbers the command itself, apart from the number its sealed frame carries. The time follows
// from it: seq 20 gives ts_ms 1020.
std::string mark_command(std::uint64_t seq)
{
    bp::Command command;
    command.seq = seq;
    command.ts_ms = 1'000 + seq;
    command.session_token = "live-1";
    command.body = bp::commands::Mark{1, std::nullopt};
    return bp::write_command(command);
}

// Member order matters: lane opens its store under folder, bridge refers into states, and app
// points to states and events, so each is declared after what it uses. The vault callback captures
// this, so a bench must stay where it was built.
struct SessionBench {
    // The process id and test name keep parallel runs apart. current_test_info() is null outside a
    // running test, so a bench can be built only inside one.
    fs::path folder = fs::temp_directory_path() / ("corvane-session-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ck::CredentialLane lane{ck::testing::file_pairing_store(folder / "pairing.json")};
    app::StateRegistry states;
    corvane::testing::RecordedEvents events;
    BleBridgeState& bridge = states.emplace<BleBridgeState>();
    std::optional<sidecar::Receiver<DriverCommand>> posted;
    BridgeApp app{&states, &events};
    phone_sim::PhoneSession phone{fixed_key(), kPairingId};

    SessionBench()
    {
        fs::create_directories(folder);
        auto [tx, rx] = sidecar::make_channel<DriverCommand>();
        bridge.driver_tx.emplace(std::move(tx));
        posted.emplace(std::move(rx));
        // Session code reaches the pairing record through this callback, on the same lane that
        // stored() reads, so a test sees what the handshake wrote.
        bridge.session_vault = [this](ck::VaultTask task) { return lane.run(std::move(task)); };
        install_session_seams(bridge);
        auto record = ck::new_pairing_record(fixed_key(), kPairingId, "sim-phone-1", "Pocket phone");
        EXPECT_TRUE(lane.run(ck::vault_tasks::Save{record}).has_value());
    }
    ~SessionBench() { fs::remove_all(folder); }

    // The outer value says the load worked, the inner one that a record exists. If either is
    // missing the test is marked failed and an empty record returned, so callers can go on
    // comparing fields.
    ck::PairingRecord stored()
    {
        auto loaded = lane.run(ck::vault_tasks::Load{});
        EXPECT_TRUE(loaded && *loaded);
        return loaded && *loaded ? **loaded : ck::PairingRecord{};
    }
    void phone_sends(std::string_view bytes)
    {
        auto inbound = bridge.seam(&BridgeSeams::inbound_command);
        inbound(app, 0, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    std::vector<std::string> raw; // the texts of the lines drained last
    // Empties the channel without waiting: with a deadline of now, the first status other than
    // Item ends the loop. Commands other than Line are taken and dropped. raw is refilled
    // alongside, so raw[i] is the text out[i] was parsed from.
    std::vector<Json> drained()
    {
        std::vector<Json> out;
        raw.clear();
        while (true) {
            auto got = posted->recv_until(std::chrono::steady_clock::now());
            if (got.status != sidecar::RecvStatus::Item) return out;
            if (auto* line = std::get_if<DriverCommand::Line>(&got.item->body)) {
                out.push_back(Json::parse(line->text));
                raw.push_back(line->text);
            }
        }
    }
    // hello, and the hello_ack the desktop answers (none: refused).
    std::optional<Json> hello(phone_sim::PhoneSession& from)
    {
        phone_sends(from.hello_command());
        auto lines = drained();
        if (lines.empty()) return std::nullopt;
        EXPECT_EQ(lines.size(), 1u);
        return lines.front();
    }
    // Drains first because hello() would take leftover lines for the answer. The resend that
    // follows the confirm stays queued for the caller. A failed ASSERT leaves only this helper,
    // not the calling test.
    void handshake()
    {
        drained();
        auto ack = hello(phone);
        ASSERT_TRUE(ack);
        auto confirm = phone.receive_hello_ack(ack->dump());
        ASSERT_TRUE(confirm) << confirm.error();
        phone_sends(*confirm);
        ASSERT_TRUE(session_established(bridge));
    }
    std::vector<std::string> phases()
    {
        std::lock_guard guard(events.mutex);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events.seen)
            if (name == "companion:pairing") out.push_back(payload["phase"].is_null() ? "none" : payload["phase"]["phase"].get<std::string>());
        return out;
    }
    std::vector<bool> connected_events()
    {
        std::lock_guard guard(events.mutex);
        std::vector<bool> out;
        for (const auto& [name, payload] : events.seen)
            if (name == "companion:connected") out.push_back(payload["connected"].get<bool>());
        return out;
    }
    std::optional<bp::Command> opened(const std::string& bytes)
    {
        auto got = open_inbound_command(bridge, bp::bytes_of(bytes));
        if (!got) return std::nullopt;
        return got->command;
    }
    // Each call uses up the phone's next frame number, even if the frame is not delivered
    // afterwards.
    std::string sealed(phone_sim::PhoneSession& from, std::uint64_t command_seq)
    {
        auto frame = from.seal_command(mark_command(command_seq));
        return frame ? std::string(frame->begin(), frame->end()) : std::string();
    }
};

TEST(CompanionSession, AWrongConfirmThenTheRightOneEstablishesConfirmsThePairingAndResendsTheAbsentSession)
{
    SessionBench bench;
    EXPECT_EQ(send_session_message(bench.bridge, "update_state", "{}").error(), kNoSessionText);
    auto ack = bench.hello(bench.phone);
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["type"], "pair_msg");
    // The stored record was at epoch 0, so the first handshake offers 1.
    EXPECT_EQ((*ack)["payload"]["epoch"], 1);
    EXPECT_FALSE((*ack)["payload"].contains("last_seq_applied"));
    // The epoch is stored before the acknowledgement leaves.
    EXPECT_EQ(bench.stored().epoch, 1u);

    auto confirm = bench.phone.receive_hello_ack(ack->dump());
    ASSERT_TRUE(confirm) << confirm.error();
    // Decoding, flipping one bit and encoding again keeps the base64 well formed, so the MAC's
    // value is the only thing wrong.
    Json wrong = Json::parse(*confirm);
    auto mac = bp::decode_base64_canonical(wrong["mac"].get<std::string>());
    ASSERT_TRUE(mac);
    mac->back() ^= 0x01;
    wrong["mac"] = bp::encode_base64(mac->data(), mac->size());
    bench.phone_sends(wrong.dump());
    EXPECT_FALSE(session_established(bench.bridge));
    EXPECT_TRUE(bench.drained().empty());
    EXPECT_TRUE(bench.connected_events().empty());

    // The same confirm, unaltered, still completes the handshake: the wrong one left it pending.
    bench.phone_sends(*confirm);
    ASSERT_TRUE(session_established(bench.bridge));
    EXPECT_EQ(bench.connected_events(), std::vector<bool>{true});
    EXPECT_TRUE(bench.stored().confirmed);
    EXPECT_EQ(bench.phases(), std::vector<std::string>{"paired"});
    auto status = bench.bridge.pairing_status.snapshot();
    ASSERT_TRUE(status.phase);
    EXPECT_EQ(std::get<pairing_ceremony::phases::Paired>(*status.phase).device_name, "Pocket phone");

    // The first desktop frame carries seq 1 and tells the phone no session is open.
    auto lines = bench.drained();
    ASSERT_EQ(lines.size(), 1u);
    auto resent = bench.phone.open_desktop_line(lines[0]);
    ASSERT_TRUE(resent) << resent.error();
    EXPECT_EQ(resent->type, "update_state");
    EXPECT_EQ(resent->seq, 1u);
    EXPECT_EQ(resent->payload, R"({"session_absent":true,"state":"ended","v":2})");
    // The raw text is needed because nlohmann::json sorts object keys; a parsed line would put
    // payload_b64 before type and hide the order sent.
    EXPECT_EQ(bench.raw[0].rfind(R"({"type":"update_state","payload_b64":")", 0), 0u) << bench.raw[0];
}

TEST(CompanionSession, InboundFramesAreRefusedWhenRepeatedOlderOfAnOldEpochOrPlaintext)
{
    SessionBench bench;
    bench.handshake();
    phone_sim::PhoneSession& phone = bench.phone;
    std::vector<std::string> frames;
    // Sealed up front so they can be delivered out of order; frames[i] carries number i + 1.
    for (int i = 0; i < 12; ++i) frames.push_back(bench.sealed(phone, i + 1)); // seq 1 … 12

    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    };
    std::string tampered = frames[2];
    tampered.back() ^= 0x01;
    // The rows run in order against one session, so moving one changes what the others meet. After
    // number 1, number 12 passes although 2 to 11 never came, and frames[4], number 5, is then too
    // old. A hello has to pass in plaintext because it comes before there are session keys; a mark
    // does not.
    const Case cases[] = {
        {"the first frame", frames[0], true},
        {"the same frame again", frames[0], false},
        {"a gap of ten", frames[11], true},
        {"an older number", frames[4], false},
        {"a changed payload byte", tampered, false},
        {"a plaintext mark", mark_command(20), false},
        {"a plaintext hello", phone_sim::PhoneSession(fixed_key(), kPairingId).hello_command(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(bench.opened(c.bytes).has_value(), c.accepted) << c.what;

    // A new handshake: a frame tagged under the current key but of the
    // previous epoch is refused.
    bench.handshake();
    // Two handshakes give epoch 2, not 3: the plaintext hello passed to opened() above was
    // unwrapped but started no handshake.
    EXPECT_EQ(bench.bridge.session.epoch, 2u);
    // Sealing with the live key leaves the old epoch, not a bad tag, as the ground for refusal.
    auto stale = bp::seal_frame(bench.bridge.session.key_p2d, 1, 1, 50, bp::bytes_of(mark_command(40)));
    EXPECT_FALSE(bench.opened(std::string(stale.begin(), stale.end()))) << "a frame of the previous epoch";
    EXPECT_TRUE(bench.opened(bench.sealed(phone, 41))) << "the new epoch's first frame";

    // After a reset nothing opens and nothing can be sent.
    reset_companion_session(bench.bridge);
    EXPECT_FALSE(bench.opened(bench.sealed(phone, 42)));
    EXPECT_EQ(send_session_message(bench.bridge, "update_state", "{}").error(), kNoSessionText);
}

TEST(CompanionSession, ThreeHellosOfAnotherPairingTurnThePairingIncompleteOnce)
{
    SessionBench bench;
    // The key is the same, so the pairing id alone sets this phone apart from the stored pairing.
    phone_sim::PhoneSession stranger(fixed_key(), kOtherPairingId);
    // A nonce of 15 bytes is no hello at all: no answer, nothing counted.
    Json short_nonce = Json::parse(bench.phone.hello_command());
    short_nonce["nonce"] = bp::encode_base64(reinterpret_cast<const std::uint8_t*>("fifteen bytes!!"), 15);
    bench.phone_sends(short_nonce.dump());
    EXPECT_TRUE(bench.drained().empty());
    EXPECT_EQ(bench.bridge.handshake_mismatch.count, 0);

    // Four hellos yield a single incomplete phase while the count still goes on to 4: reporting
    // happens once per run, counting does not stop.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(bench.hello(stranger)) << "hello " << i + 1;
    EXPECT_EQ(bench.phases(), std::vector<std::string>{"incomplete"});
    EXPECT_EQ(bench.bridge.handshake_mismatch.count, 4);
    EXPECT_EQ(bench.stored().epoch, 0u) << "a refused hello offers no epoch";

    // A successful handshake resets the run.
    bench.handshake();
    EXPECT_EQ(bench.bridge.handshake_mismatch.count, 0);
    EXPECT_FALSE(bench.bridge.handshake_mismatch.reported);
}

TEST(CompanionSession, AReconnectDuringALiveSessionResendsItsManifestStateAndQueuedStateInOrder)
{
    SessionBench bench;
    {
        std::lock_guard guard(bench.bridge.open_session_lock);
        bench.bridge.open_session.session_token = "live-1";
        bench.bridge.open_session.last_seq_applied = 7;
    }
    // The keys are not in alphabetical order, so parsing and rewriting this text on the way would
    // fail the comparison below.
    bench.bridge.open_session_payload.text = R"({"v":2,"session_token":"live-1"})";
    bench.bridge.last_state_payload.text = R"({"state":"running","v":2})";
    bench.bridge.queued_state_payload.text = R"({"state":"voice_status","v":2})";
    bench.handshake();
    EXPECT_EQ(bench.phone.last_seq_applied(), std::optional<std::uint64_t>(7)) << "the MAC covered it";
    // handshake() left these lines queued; they take numbers 1, 2 and 3 in the order of the types
    // below.
    auto lines = bench.drained();
    ASSERT_EQ(lines.size(), 3u);
    const char* types[] = {"open_session", "update_state", "update_state_queued"};
    const char* payloads[] = {R"({"v":2,"session_token":"live-1"})", R"({"state":"running","v":2})",
                              R"({"state":"voice_status","v":2})"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto message = bench.phone.open_desktop_line(lines[i]);
        ASSERT_TRUE(message) << message.error();
        EXPECT_EQ(message->type, types[i]);
        EXPECT_EQ(message->seq, i + 1);
        EXPECT_EQ(message->payload, payloads[i]);
    }
}

// Taking a number and queuing its line must be one step. If one thread took 5 and another queued 6
// first, the lines would arrive as 6, 5 and the comparison with expected would fail.
TEST(CompanionSession, EightThreadsSendingAThousandEachGiveStrictlyIncreasingNumbersInLineOrder)
{
    SessionBench bench;
    bench.handshake();
    bench.drained();
    constexpr int kThreads = 8;
    constexpr int kEach = 1000;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            // Doubled braces are fmt's escape for single ones: thread 3, round 5 sends
            // {"t":3,"i":5}.
            for (int i = 0; i < kEach; ++i)
                if (!send_session_message(bench.bridge, "update_state", fmt::format(R"({{"t":{},"i":{}}})", t, i)))
                    failures.fetch_add(1);
        });
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(failures.load(), 0);
    auto lines = bench.drained();
    ASSERT_EQ(lines.size(), std::size_t{kThreads * kEach});
    // The 8000 sends therefore run from 2 to 8001 without a gap.
    std::uint64_t expected = 2; // the resend took 1
    // The threads interleave differently on each run, but the rounds of any one thread must count
    // up from 0.
    std::vector<int> next_of_thread(kThreads, 0);
    for (const auto& line : lines) {
        auto message = bench.phone.open_desktop_line(line);
        ASSERT_TRUE(message) << message.error();
        ASSERT_EQ(message->seq, expected++);
        Json body = Json::parse(message->payload);
        EXPECT_EQ(body["i"], next_of_thread[body["t"].get<int>()]++) << "each thread's sends keep their order";
    }
}

} // namespace
} // namespace corvane::ble_bridge
