// A live companion session end to end: the commands go through the
// production dispatcher, the real supervisor runs the stand-in helper, and
// the phone simulator's own session and live screen answer over the
// helper's socket with the pairing key kept in a real store on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "app/all_commands.h"
#include "config/app_context.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/desktop_name.h"
#include "ble_bridge/live_session.h"
#include "ble_bridge/observer_role.h"
#include "ble_bridge/tests/bridge_harness.h"
#include "ble_bridge/tests/fake_power_assertions.h"
#include "ble_bridge/tests/phone_program.h"
#include "ble_protocol/wire_text.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "companion_keys/credential_lane.h"
#include "companion_keys/test_store/file_pairing_store.h"
#include "phone_link.h"
#include "phone_sim/phone_live.h"
#include "phone_sim/phone_session.h"
#include "sidecar/engine_process.h"

extern char** environ;

namespace corvane::ble_bridge {
namespace {

using namespace testing;
namespace bp = ble_protocol;
namespace ck = companion_keys;

// Saved in the bench's store and given to both kinds of simulated phone, so each side refers to
// the same pairing.
constexpr char kLivePairingId[] = "7a3e1c9b5d2f4e6a8c0b1d3f5a7c9e2b4d6f8a0c2e4b6d8f1a3c5e7b9d0f2a4c";

bp::SecretKey live_key()
{
    std::vector<std::uint8_t> bytes(32);
    // Bytes 0x90 to 0xAF. Each caller builds its own copy, so desktop and phone hold equal keys
    // without sharing an object.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x90 + i);
    return bp::SecretKey(bytes);
}

// The recording screen's manifest of a frequency count, with capabilities and
// a computer name of its own that the desktop must replace.
Json frequency_manifest(const std::string& token)
{
    // Version 2 is the one the desktop accepts; the limit test changes it to 3 to be refused. Just
    // the token differs between callers.
    return Json{{"v", 2},
                {"kind", "interval"},
                {"session_token", token},
                {"method", "FREQUENCY"},
                {"buttons", Json::array({Json{{"id", 1}, {"label", "Out of seat"}}, Json{{"id", 2}, {"label", "Call-out"}}})},
                {"interval_s", 10},
                {"total_duration_s", 600},
                {"allow_flag", false},
                {"desktop_name", "The page's guess"},
                {"capabilities", Json::array({"bogus"})}};
}

Json running_body(std::uint32_t elapsed)
{
    // No test gets near 999 taps, so a front-end value passed through to the phone would show up
    // against the expected 0 or 40.
    return Json{{"state", "running"}, {"elapsed_s", elapsed}, {"last_seq_applied", 999}};
}

// This computer's name as another reader finds it: the pretty name when
// /etc/machine-info gives one, else the kernel's host name.
std::string expected_computer_name()
{
    // If the file is missing, nothing is read and the text stays empty, which leads on to the
    // kernel's name.
    std::ifstream info("/etc/machine-info");
    std::stringstream text;
    text << info.rdbuf();
    if (auto pretty = pretty_hostname_of(text.str())) return *pretty;
    std::ifstream kernel("/proc/sys/kernel/hostname");
    std::string host;
    // getline drops the newline that ends the kernel's file; with it the comparison with the
    // desktop's name would fail.
    std::getline(kernel, host);
    return host;
}

// The phone on the other side of the stand-in: its link, its session and its
// live screen, read by the test one line at a time.
struct SimulatedPhone {
    phone_sim::PhoneLink link;
    // Uses the key and id that LiveBench saves, without which the handshake could not succeed.
    phone_sim::PhoneSession session{live_key(), kLivePairingId};
    phone_sim::PhoneLive live;

    // The limit is turned into a fixed point on the steady clock, so changes of the system time do
    // not affect it. None means no line was obtained.
    std::optional<Json> next(std::chrono::milliseconds within = 10s)
    {
        return link.next_line(std::chrono::steady_clock::now() + within);
    }
    // The next sealed desktop message, opened and shown on the live screen.
    std::optional<phone_sim::DesktopMessage> message()
    {
        while (auto line = next()) {
            // Lines without a sealed payload, such as close_session, are skipped here; a test that
            // wants one reads it with next(). The wait starts again after each skipped line.
            if (!line->contains("payload_b64")) continue;
            auto opened = session.open_desktop_line(*line);
            // error() is evaluated only if the check fails, so it is not called on a result that
            // holds a value.
            EXPECT_TRUE(opened) << opened.error();
            if (!opened) return std::nullopt;
            // A message the live screen refuses records a failure but is still returned, so the
            // test can go on to look at it.
            auto shown = live.receive(*opened);
            EXPECT_TRUE(shown) << shown.error();
            return *opened;
        }
        return std::nullopt;
    }
    // hello, the desktop's hello_ack, hello_confirm.
    bool handshake()
    {
        // The steps depend on each other: the confirm is made from the ack, and the ack answers
        // the hello. The first step that fails ends the handshake with false.
        if (!link.send_command(session.hello_command())) return false;
        auto ack = next();
        if (!ack || (*ack)["type"] != "pair_msg") return false;
        auto confirm = session.receive_hello_ack(ack->dump());
        if (!confirm || !link.send_command(*confirm)) return false;
        // Must follow the ack, which tells how far the desktop has applied the phone's commands.
        // After 2 applied, the next tap is number 3.
        live.resume_after(session.last_seq_applied());
        return true;
    }
    bool tap(std::uint32_t target)
    {
        // True means sealed and sent, not applied; tests wait for the "companion:cmd" event to
        // know the desktop has it.
        auto frame = session.seal_command(live.command(bp::commands::Mark{target, std::nullopt}));
        return frame && link.send_command(*frame);
    }
};

// Joins the real supervisor, session and pairing store to a phone within one temporary folder.
// Later members are built from earlier ones (folder, then socket, then env and lane), so the
// declaration order matters. Tests send commands with call() and bring in a phone with
// connect_phone() or open_on_program().
struct LiveBench {
    fs::path folder = test_folder("live");
    fs::path socket = folder / "link.sock";
    // The helper is given the same socket path that the phone connects to, so the two ends meet.
    HelperEnvironment env{{"CORVANE_BLE_HELPER_SOCKET", socket.string()}};
    ck::CredentialLane lane{ck::testing::file_pairing_store(folder / "pairing.json")};
    std::shared_ptr<FakePowerAssertions> power = std::make_shared<FakePowerAssertions>();
    BridgeHarness harness;
    app::AppContext context;

    LiveBench()
    {
        // The pairing is saved before the bridge starts, so the key is in the store by the time a
        // phone says hello.
        EXPECT_TRUE(lane.run(ck::vault_tasks::Save{ck::new_pairing_record(live_key(), kLivePairingId, "sim-phone-1",
                                                                            "Pocket phone")}));
        // The callback keeps a pointer to this bench and uses its lane, so the harness must be
        // stopped while the lane still exists.
        harness.bridge.session_vault = [this](ck::VaultTask task) { return lane.run(std::move(task)); };
        // The fake counts what is held, which is how tests see the sleep guard being taken and
        // released.
        harness.bridge.sleep_guard.assertions = power;
        install_session_seams(harness.bridge);
        install_live_session_seams(harness.bridge);
        // Started last, when the vault, the power fake and both sets of seams are in place.
        harness.start();
    }
    ~LiveBench()
    {
        // Stop first: the running bridge uses the socket and the store inside the folder that is
        // then deleted.
        harness.stop();
        fs::remove_all(folder);
    }

    commands::CallOutcome call(const char* name, Json arguments = Json::object())
    {
        // A new recorder for each call, so only() has a single outcome to return. The wait makes
        // call() synchronous and keeps the recorder alive until its answer arrives.
        corvane::testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({harness.states, harness.events, context},
                                               recorder.call(name, std::move(arguments))));
        EXPECT_TRUE(recorder.wait_for(1));
        return recorder.only();
    }
    // A phone connected through the stand-in with its session established;
    // the first message (what the desktop resends) is left to the test.
    std::optional<SimulatedPhone> connect_phone()
    {
        // A failed command carries its error as a string, so a value that is not a string stands
        // for success here.
        EXPECT_FALSE(call("companion_ensure_bridge").value.is_string());
        auto link = phone_sim::PhoneLink::connect(socket, {}, std::chrono::steady_clock::now() + 10s);
        EXPECT_TRUE(link) << link.error();
        if (!link) return std::nullopt;
        SimulatedPhone phone{std::move(*link)};
        if (!phone.handshake()) return std::nullopt;
        // The handshake returns once the phone has sent its confirm, which the desktop may not
        // have handled yet. Without this wait the next command could still be told that there is
        // no session.
        if (!wait_until([&] { return session_established(harness.bridge); })) return std::nullopt;
        return phone;
    }
    std::vector<Json> events_named(std::string_view name) { return testing::events_named(harness.events, name); }

    // corvane-phone-sim as the phone paired here, on this bench's socket.
    std::vector<std::string> program_args() const
    {
        // Kept in a local so that the pointer from data() stays valid while the key is encoded.
        const bp::SecretKey key = live_key();
        return {"--live", bp::encode_base64(key.data(), bp::SecretKey::size), kLivePairingId, socket.string()};
    }
    // The bridge started, the program's phone connected with its first
    // epoch, and the frequency session `token` opened on it: what the phone
    // showed of the open_session message, none when any step failed.
    std::optional<Json> open_on_program(PhoneProgram& phone, const std::string& token)
    {
        EXPECT_TRUE(call("companion_ensure_bridge").ok);
        EXPECT_GT(phone.pid, 0);
        auto connected = phone.until("connected");
        // Epoch 1 shows this is the phone's first connection and not one made after a drop.
        if (!connected || (*connected)["epoch"] != 1) return std::nullopt;
        if (!call("companion_open_session", {{"manifest", frequency_manifest(token)}}).ok) return std::nullopt;
        std::optional<Json> shown;
        // Skips messages that come ahead of the manifest, such as the update_state a phone gets
        // when no session is open. If the program prints no further message, shown ends up empty
        // and is returned as the failure.
        while ((shown = phone.until("message")) && (*shown)["type"] != "open_session") {}
        return shown;
    }
};

TEST(LiveSession, OpenUpdateAndCloseReachThePhoneAndItsTapsComeBackInOrder)
{
    LiveBench bench;
    auto phone = bench.connect_phone();
    ASSERT_TRUE(phone);
    // With no session open, the desktop's first message is an update_state. It has to be read
    // here, or it would be taken for the manifest below.
    auto absent = phone->message();
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->type, "update_state");

    auto opened = bench.call("companion_open_session", {{"manifest", frequency_manifest("live-7")}});
    ASSERT_TRUE(opened.ok) << opened.value;
    EXPECT_TRUE(opened.value.is_null());
    auto manifest = phone->message();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->type, "open_session");
    ASSERT_TRUE(phone->live.manifest());
    const Json& shown = *phone->live.manifest();
    // The token passes through unchanged, while the "bogus" capability and the page's guess at the
    // name are both replaced by the desktop's own values.
    EXPECT_EQ(shown["session_token"], "live-7");
    EXPECT_EQ(shown["capabilities"],
              Json::parse(R"(["cvdp_settle","abc_multi_behavior","ordered_state","remote_session_end","request_state"])"));
    EXPECT_EQ(shown["desktop_name"], expected_computer_name());
    EXPECT_EQ(shown["buttons"].size(), 2u);
    // Opening takes one hold on the power fake and announces it once; the status command reports
    // the same.
    EXPECT_EQ(bench.power->held_count(), 1u);
    EXPECT_EQ(bench.events_named("companion:sleep_guard"), (std::vector<Json>{Json{{"status", "held"}}}));
    EXPECT_EQ(bench.call("companion_status").value["sleep_guard"], "held");

    // The front end's own last_seq_applied is replaced by the desktop's.
    ASSERT_TRUE(bench.call("companion_update_state", {{"body", running_body(3)}}).ok);
    auto state = phone->message();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->type, "update_state");
    // The desktop adds the version, the token and revision 1, and turns 999 into 0 because no tap
    // has been applied yet.
    EXPECT_EQ(Json::parse(state->payload),
              Json::parse(R"({"v":2,"state":"running","elapsed_s":3,"last_seq_applied":0,"session_token":"live-7","state_revision":1})"));

    // Forty taps on the phone arrive as forty "companion:cmd" in their order.
    constexpr std::uint32_t kTaps = 40;
    // Targets alternate 1, 2, 1, 2, so a swapped pair of neighbours would show in the target as
    // well as in the number.
    for (std::uint32_t i = 0; i < kTaps; ++i) ASSERT_TRUE(phone->tap(1 + i % 2));
    // Taps are relayed after tap() has returned, so the test waits for the count before it reads
    // the events.
    ASSERT_TRUE(wait_until([&] { return bench.events_named("companion:cmd").size() == kTaps; }));
    auto relayed = bench.events_named("companion:cmd");
    for (std::uint32_t i = 0; i < kTaps; ++i) {
        // Numbers start at 1: the event at index 0 has seq 1 and target 1, the last at index 39
        // has seq 40 and target 2.
        EXPECT_EQ(relayed[i]["seq"], i + 1);
        EXPECT_EQ(relayed[i]["target"], 1 + i % 2);
    }
    Json first = relayed.front();
    // The time stamp differs from run to run; with it gone the rest can be compared whole, which
    // also rules out extra members.
    first.erase("ts_ms");
    EXPECT_EQ(first, Json::parse(R"({"v":2,"seq":1,"session_token":"live-7","cmd":"mark","target":1})"));

    ASSERT_TRUE(bench.call("companion_update_state", {{"body", running_body(4)}}).ok);
    state = phone->message();
    ASSERT_TRUE(state);
    // Now 40, the number of the last relayed tap, although the body again said 999.
    EXPECT_EQ(Json::parse(state->payload)["last_seq_applied"], kTaps);

    ASSERT_TRUE(bench.call("companion_close_session").ok);
    auto ended = phone->message();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->type, "update_state_queued");
    // The two updates took revisions 1 and 2, so the end is 3. The text is compared as it stands,
    // member order included.
    EXPECT_EQ(ended->payload, R"({"v":2,"state":"ended","session_token":"live-7","state_revision":3})");
    // close_session is a plain line without a sealed payload, so message() would pass over it.
    auto closing = phone->next();
    ASSERT_TRUE(closing);
    EXPECT_EQ(*closing, Json::parse(R"({"type":"close_session"})"));
    // The end message is kept after the close; the same text answers the phone's question further
    // down.
    EXPECT_EQ(bench.harness.bridge.remote_end_payload.get(), ended->payload);
    EXPECT_EQ(bench.power->held_count(), 0u);
    EXPECT_EQ(bench.call("companion_status").value["sleep_guard"], "none");
    EXPECT_EQ(bench.events_named("companion:sleep_guard").size(), 1u) << "the release tells no one";

    // A tap after the close is dropped; the phone asking about the ended
    // session learns its end again.
    ASSERT_TRUE(phone->tap(1));
    // Sent after the tap on the same link. Its answer shows the desktop has got past the tap too,
    // so the final count is not taken too early.
    ASSERT_TRUE(phone->link.send_command(*phone->session.seal_command(phone->live.command(bp::commands::End{}))));
    auto again = phone->message();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type, "update_state");
    // The identical text means that the revision stays at 3 when the end is sent again.
    EXPECT_EQ(again->payload, ended->payload);
    // Still 40: neither the late tap nor the End command was relayed to the front end.
    EXPECT_EQ(bench.events_named("companion:cmd").size(), kTaps);
}

TEST(LiveSession, OpeningWhileThePhoneIsAwayHoldsTheSessionAndAReconnectResendsItInOrder)
{
    LiveBench bench;
    // No phone yet: the open succeeds, the session is held.
    auto opened = bench.call("companion_open_session", {{"manifest", frequency_manifest("live-8")}});
    EXPECT_TRUE(opened.ok) << opened.value;
    {
        std::lock_guard guard(bench.harness.bridge.open_session_lock);
        // The session is recorded although nobody could be told about it.
        EXPECT_EQ(bench.harness.bridge.open_session.session_token, "live-8");
    }
    auto stored_manifest = bench.harness.bridge.open_session_payload.get();
    ASSERT_TRUE(stored_manifest);
    EXPECT_FALSE(Json::parse(*stored_manifest).contains("observer_role")) << "the stored text is the primary's";
    EXPECT_EQ(bench.power->held_count(), 1u);

    // Updates while away fail, and only the last of each kind is kept.
    for (std::uint32_t elapsed : {1u, 2u, 3u})
        EXPECT_EQ(bench.call("companion_update_state", {{"body", running_body(elapsed)}}).value, std::string(kNoSessionText));
    // A voice status is a different kind from the running updates, so it does not replace them.
    // The answer is the no-session text even for an update that is kept.
    EXPECT_EQ(bench.call("companion_update_state", {{"body", {{"state", "voice_status"}, {"status", "receiving"}}}}).value,
              std::string(kNoSessionText));

    auto phone = bench.connect_phone();
    ASSERT_TRUE(phone);
    // Zero, not none: the held session is reported in the handshake even before any tap.
    EXPECT_EQ(phone->session.last_seq_applied(), std::optional<std::uint64_t>(0));
    std::vector<phone_sim::DesktopMessage> resent;
    // Three messages are left from five calls: the manifest, the latest running state and the
    // latest voice status.
    for (int i = 0; i < 3; ++i) {
        auto message = phone->message();
        ASSERT_TRUE(message);
        resent.push_back(*message);
    }
    EXPECT_EQ(resent[0].type, "open_session");
    // The observer role is applied to a copy as it is sent; the stored text stays as it was.
    EXPECT_EQ(resent[0].payload, apply_observer_role_override(*stored_manifest));
    EXPECT_EQ(resent[1].type, "update_state");
    // The updates for 1 and 2 seconds were overwritten by the one for 3.
    EXPECT_EQ(Json::parse(resent[1].payload)["elapsed_s"], 3);
    EXPECT_EQ(resent[2].type, "update_state_queued");
    EXPECT_EQ(Json::parse(resent[2].payload)["status"], "receiving");
    // Numbers 1, 2, 3 show that the manifest was the first thing sent on this connection and that
    // nothing came between.
    for (std::size_t i = 0; i < resent.size(); ++i) EXPECT_EQ(resent[i].seq, i + 1);

    // Taps of the reconnected phone are applied, and the next handshake
    // tells the phone how far.
    ASSERT_TRUE(phone->tap(2));
    ASSERT_TRUE(phone->tap(2));
    // Both taps must have been applied before the link closes, or the next handshake could report
    // fewer than 2.
    ASSERT_TRUE(wait_until([&] { return bench.events_named("companion:cmd").size() == 2; }));
    phone->link.close();
    // Wait until the desktop has noticed the loss. Otherwise connect_phone() could take the old
    // session for the new one when it checks that a session is established.
    ASSERT_TRUE(wait_until([&] { return !session_established(bench.harness.bridge); }));
    auto back = bench.connect_phone();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->session.last_seq_applied(), std::optional<std::uint64_t>(2));
    // Two were applied, so numbering goes on at 3 and the new taps are not taken for repeats.
    EXPECT_EQ(back->live.next_seq(), 3u);
    auto manifest = back->message();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->type, "open_session");
    // The reconnect resends the manifest but does not announce the sleep guard again.
    EXPECT_EQ(bench.events_named("companion:sleep_guard").size(), 1u);
}

TEST(LiveSession, ThePhoneSimulatorProgramShowsTheSessionAndSendsItsUsersTaps)
{
    LiveBench bench;
    // The program is started before the bridge, which open_on_program() then brings up.
    PhoneProgram phone(bench.program_args());
    auto shown = bench.open_on_program(phone, "live-10");
    ASSERT_TRUE(shown);
    // The payload is JSON text inside a JSON line, so it has to be parsed a second time.
    EXPECT_EQ(Json::parse((*shown)["payload"].get<std::string>())["session_token"], "live-10");

    ASSERT_TRUE(phone.say("tap 2"));
    // Waiting for each "sent" makes sure the program has dealt with one command before it is given
    // the next.
    ASSERT_TRUE(phone.until("sent"));
    ASSERT_TRUE(phone.say(R"(cmd {"cmd":"mark","target":1,"subject":"peer"})"));
    ASSERT_TRUE(phone.until("sent"));
    ASSERT_TRUE(wait_until([&] { return bench.events_named("companion:cmd").size() == 2; }));
    auto relayed = bench.events_named("companion:cmd");
    EXPECT_EQ(relayed[0]["target"], 2);
    EXPECT_EQ(relayed[0]["session_token"], "live-10");
    EXPECT_EQ(relayed[1]["seq"], 2);
    EXPECT_EQ(relayed[1]["subject"], "peer");
    // A mark without a target is turned down by the program itself, which prints "not_sent" with
    // its reason.
    ASSERT_TRUE(phone.say(R"(cmd {"cmd":"mark"})"));
    auto refused = phone.until("not_sent");
    ASSERT_TRUE(refused);
    EXPECT_NE((*refused)["why"].get<std::string>().find("not a phone command"), std::string::npos);

    // Every status the recording screen pushes for a clip reaches the phone,
    // which reads it by the same list; one outside it is refused here.
    for (const char* status : {"receiving", "transcribing", "entry_added", "send_failed", "transcribe_failed", "voice_model_unavailable"}) {
        // Names the status in any failure message from this pass of the loop.
        SCOPED_TRACE(status);
        auto pushed = bench.call("companion_update_state", {{"body", {{"state", "voice_status"}, {"clip_id", "5"}, {"status", status}}}});
        ASSERT_TRUE(pushed.ok) << pushed.value;
        auto shown_status = phone.until("voice_status");
        ASSERT_TRUE(shown_status);
        EXPECT_EQ(*shown_status, Json({{"phone", "voice_status"}, {"clip_id", "5"}, {"status", status}}));
    }
    // Refused with an error that names the unknown value, before the phone could be shown it.
    auto outside = bench.call("companion_update_state", {{"body", {{"state", "voice_status"}, {"clip_id", "5"}, {"status", "model_missing"}}}});
    EXPECT_FALSE(outside.ok);
    EXPECT_NE(outside.value.dump().find("unknown variant `model_missing`"), std::string::npos) << outside.value;
}

TEST(LiveSession, AFrameThePhoneSendsAgainOrLateIsDroppedAndCountedWhileEveryFreshOneIsRelayed)
{
    LiveBench bench;
    PhoneProgram phone(bench.program_args());
    ASSERT_TRUE(bench.open_on_program(phone, "live-20"));
    const auto dropped = [&] { return bench.call("companion_status").value["dropped_frames"].get<std::uint64_t>(); };
    // Later checks use the increase over this count, so frames dropped before the first step do
    // not matter.
    const std::uint64_t before = dropped();
    const auto relayed_seqs = [&] {
        std::vector<std::uint64_t> seqs;
        for (const auto& command : bench.events_named("companion:cmd")) seqs.push_back(command["seq"].get<std::uint64_t>());
        return seqs;
    };

    // What the phone does, what it printed for it, and the phone's frames
    // the desktop has relayed and dropped once it is through.
    struct Step {
        const char* what;
        std::vector<const char*> lines;
        std::vector<const char*> printed;
        std::vector<std::uint64_t> relayed;
        std::uint64_t dropped;
    };
    // The relayed lists and drop counts add up over the steps, so the order of the rows matters.
    // In the third row the held tap is sealed as 2 and the next as 3; 3 arrives first, so 2 is
    // then too old and is dropped. That gives {1, 3} and two drops. Sending it again makes three,
    // and the fresh tap is number 4.
    const Step steps[] = {
        {"a tap", {"tap 1"}, {"sent"}, {1}, 0},
        {"the same frame again", {"replay"}, {"replayed"}, {1}, 1},
        {"a tap sealed first but sent after the next", {"late tap 2", "tap 1"}, {"held", "sent", "sent"}, {1, 3}, 2},
        {"the late one sent once more", {"replay"}, {"replayed"}, {1, 3}, 3},
        {"a fresh tap after them all", {"tap 2"}, {"sent"}, {1, 3, 4}, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // All lines are said before any reply is awaited, because the held tap is sent only after
        // the tap that follows it.
        for (const char* line : step.lines) ASSERT_TRUE(phone.say(line));
        for (const char* printed : step.printed) ASSERT_TRUE(phone.until(printed)) << printed;
        // A relayed frame shows as an event; a dropped one only in the count.
        ASSERT_TRUE(wait_until([&] { return relayed_seqs() == step.relayed && dropped() - before == step.dropped; }))
            << "relayed " << Json(relayed_seqs()).dump() << ", dropped " << dropped() - before;
    }
    // The last event carries the target of the final "tap 2".
    EXPECT_EQ(bench.events_named("companion:cmd").back()["target"], 2);
}

TEST(LiveSession, AManifestThatBreaksALimitChangesNothingAndUnreadableArgumentsAreRefused)
{
    LiveBench bench;
    // A manifest that is valid except for its version, so the refusal can come from nothing else.
    Json v3 = frequency_manifest("live-9");
    v3["v"] = 3;
    auto refused = bench.call("companion_open_session", {{"manifest", v3}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "unsupported protocol version: got 3, expected 2");
    {
        std::lock_guard guard(bench.harness.bridge.open_session_lock);
        // The refusal comes before any effect: no token, no stored manifest, no power hold and no
        // event.
        EXPECT_FALSE(bench.harness.bridge.open_session.session_token);
    }
    EXPECT_FALSE(bench.harness.bridge.open_session_payload.get());
    EXPECT_EQ(bench.power->held_count(), 0u);
    EXPECT_TRUE(bench.events_named("companion:sleep_guard").empty());

    auto no_body = bench.call("companion_update_state", {{"body", {{"state", "flying"}}}});
    EXPECT_FALSE(no_body.ok);
    // rfind with position 0 finds the text only at the start, so this checks the prefix and leaves
    // the reader's own detail after the colon open.
    EXPECT_EQ(no_body.value.get<std::string>().rfind("invalid args `body` for command `companion_update_state`: ", 0), 0u)
        << no_body.value;
    // With the argument absent altogether, the error still names both the argument and the
    // command.
    auto missing = bench.call("companion_open_session");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value.get<std::string>().rfind("invalid args `manifest` for command `companion_open_session`", 0), 0u)
        << missing.value;
}

TEST(DesktopName, ThePrettyNameComesFirstThenTheHostName)
{
    struct Case {
        const char* machine_info;
        std::optional<std::string> pretty;
    };
    // Covers double quotes, single quotes and an escaped space. A commented line, a blank name and
    // invalid UTF-8 give no name. When the key is repeated the last one counts, and the spaces
    // around it are trimmed.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Ms Rivera's laptop\"\nICON_NAME=computer-laptop\n", "Ms Rivera's laptop"},
        {"PRETTY_HOSTNAME='Room 12'\n", "Room 12"},
        {"PRETTY_HOSTNAME=Library\\ desk\n", "Library desk"},
        {"# PRETTY_HOSTNAME=commented\nCHASSIS=laptop\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"   \"\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"first\"\nPRETTY_HOSTNAME=\"  second  \"\n", "second"},
        {"PRETTY_HOSTNAME=\"\xff\xfe\"\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pretty_hostname_of(c.machine_info), c.pretty) << c.machine_info;

    const fs::path folder = test_folder("desktop-name");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the next line reads it.
    std::ofstream(folder / "machine-info") << "PRETTY_HOSTNAME=\"Counselling office\"\n";
    EXPECT_EQ(desktop_display_name(folder / "machine-info"), "Counselling office");
    char host[256] = {};
    // One byte less than the buffer is offered, so the last zero stays and even a cut name is
    // terminated.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // With no file to read, the name falls back to the host name.
    EXPECT_EQ(desktop_display_name(folder / "absent"), std::string(host));
    fs::remove_all(folder);
}

} // namespace
} // namespace corvane::ble_bridge
