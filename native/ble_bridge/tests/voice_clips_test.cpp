// Voice notes from the phone and the voice connection's state: a clip sealed
// by the phone simulator's session library, carried by the stand-in helper
// over its socket, reaches the windows as its audio; the clips the bridge
// refuses, and why; the voice transport's revisions and outages; and the
// replies of the retry command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/tests/log_capture.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/line_router.h"
#include "ble_bridge/live_session.h"
#include "ble_bridge/tests/bridge_harness.h"
#include "ble_bridge/tests/phone_program.h"
#include "ble_bridge/voice_clips.h"
#include "ble_protocol/wire_text.h"
#include "companion_keys/credential_lane.h"
#include "companion_keys/test_store/file_pairing_store.h"
#include "phone_sim/phone_session.h"

namespace corvane::ble_bridge {
namespace {

using namespace testing;
namespace bp = ble_protocol;
namespace ck = companion_keys;
using S = VoiceTransport::State;

// Both ends use this id: it is saved in the desktop's pairing record and handed to the simulated
// phone.
constexpr char kVoicePairingId[] = "9a1c3e5f7b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c6e8b0d1f3a";

// Builds the same 32 bytes on each call, 0x90 up to 0xaf, so the stored record and the simulated
// phone hold equal keys without sharing an object.
bp::SecretKey voice_test_key()
{
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x90 + i);
    return bp::SecretKey(bytes);
}

// A fifth of a second of a tone as ADTS AAC, the way a phone records it,
// made by ffmpeg for the test.
bp::Bytes recorded_voice_clip(const fs::path& folder)
{
    const fs::path out = folder / "clip.aac";
    // -nostdin keeps ffmpeg off the test's own input, and -y lets it replace an earlier clip
    // without asking. The path is in single quotes for the shell.
    const std::string command = "/usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.2 "
                                "-c:a aac -b:a 32k -f adts '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "ffmpeg could not make the clip";
    std::ifstream in(out, std::ios::binary);
    // If ffmpeg made no file, this returns an empty clip and the failed check above has already
    // said why.
    return bp::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string clip_b64(const bp::Bytes& bytes) { return bp::encode_base64(bytes.data(), bytes.size()); }

// Copies the payloads out under the lock, because events are also recorded from the bridge's
// threads while the test looks on. Callers then work on the copy without holding it.
std::vector<Json> voice_payloads(corvane::testing::RecordedEvents& events, std::string_view name)
{
    std::lock_guard guard(events.mutex);
    std::vector<Json> out;
    for (auto& [event, payload] : events.seen)
        if (event == name) out.push_back(payload);
    return out;
}

// Sets the token directly, standing in for the code that opens a live session. The expected clip
// is left alone, so one armed earlier still names the old token.
void open_voice_session(BleBridgeState& bridge, std::string token)
{
    std::lock_guard guard(bridge.open_session_lock);
    bridge.open_session.session_token = std::move(token);
}

TEST(VoiceClips, AVoiceNoteFromThePhoneSimulatorThroughTheStandInHelperReachesTheWindowsAndTheRetryRestoresVoice)
{
    const fs::path folder = test_folder("voice");
    const fs::path socket = folder / "link.sock";
    HelperEnvironment env{{"CORVANE_BLE_HELPER_SOCKET", socket.string()}};
    ck::CredentialLane lane{ck::testing::file_pairing_store(folder / "pairing.json")};
    // The pairing has to be stored before the phone links, since the desktop takes the key for the
    // session from here.
    ASSERT_TRUE(lane.run(ck::vault_tasks::Save{ck::new_pairing_record(voice_test_key(), kVoicePairingId, "sim-phone-1",
                                                                       "Pocket phone")}));
    BridgeHarness harness;
    BleBridgeState& bridge = harness.bridge;
    // The bridge reaches the pairing store through this function alone. It captures the lane by
    // reference, which works because the lane is declared before the harness and so outlives it.
    bridge.session_vault = [&lane](ck::VaultTask task) { return lane.run(std::move(task)); };
    // The seams go in before start(), so that no line from the helper can arrive while its handler
    // is not yet there.
    install_session_seams(bridge);
    install_live_session_seams(bridge);
    install_voice_seams(bridge);
    harness.start();
    harness.post(DriverCommand{DriverCommand::Ensure{}});
    ASSERT_TRUE(wait_until([&] { return harness.connection().bridge_running; }));

    // The phone links, says hello and confirms the desktop's answer.
    const bp::SecretKey k_pair = voice_test_key();
    // The phone runs as a program of its own. It is given the pairing key in base64, the pairing
    // id and the helper's socket, the same values the desktop has stored.
    PhoneProgram phone({"--live", clip_b64(bp::Bytes(k_pair.view().begin(), k_pair.view().end())), kVoicePairingId,
                        socket.string()});
    ASSERT_GT(phone.pid, 0);
    ASSERT_TRUE(phone.until("connected"));
    // A link is not yet a session: "connected" comes from the phone, while this turns true on the
    // desktop after the hello and its confirmation.
    ASSERT_TRUE(wait_until([&] { return session_established(bridge); }));

    // A live session opens; the phone dictates a note into it.
    open_voice_session(bridge, "live-7");
    // The token must be the one set on the bridge just above, as the key of a clip is derived from
    // the pairing key and the session token.
    ASSERT_TRUE(send_session_message(bridge, "open_session", R"({"v":2,"kind":"narrative_voice","session_token":"live-7"})"));
    // Waits until the phone has shown the message, so that it knows the token before it is told to
    // seal a clip.
    ASSERT_TRUE(phone.until([](const Json& shown) { return shown.value("type", "") == "open_session" && shown.contains("seq"); }));
    const bp::Bytes audio = recorded_voice_clip(folder);
    // Stops the test here if the recording is empty, rather than at a less telling check later.
    ASSERT_GT(audio.size(), 16u);
    ASSERT_TRUE(phone.say("clip 41 " + (folder / "clip.aac").string()));
    ASSERT_TRUE(phone.until("clip_sent"));
    ASSERT_TRUE(wait_until([&] { return !voice_payloads(harness.events, "companion:l2cap_audio").empty(); }));
    // What comes out is the recording itself, opened and in base64 again, so it has to equal the
    // file the phone was given.
    EXPECT_EQ(voice_payloads(harness.events, "companion:l2cap_audio").front(),
              (Json{{"clip_id", 41}, {"data", clip_b64(audio)}, {"gatt_ms", 12}}));
    EXPECT_FALSE(expected_clip(bridge)) << "an accepted clip uses its slot up";

    // The voice data plane drops, and the retry brings it back.
    ASSERT_TRUE(phone.say("voice unavailable"));
    // The states in the order of their revisions (the retry's own event and
    // the helper's answer may be emitted in either order).
    auto voice_states = [&] {
        // The map sorts by revision, whatever the order of arrival. A state with the flag set
        // reads "unavailable+retrying".
        std::map<std::uint64_t, std::string> by_revision;
        for (const Json& payload : voice_payloads(harness.events, "companion:voice_transport"))
            by_revision[payload["revision"].get<std::uint64_t>()] =
                payload["state"].get<std::string>() + (payload["retrying"].get<bool>() ? "+retrying" : "");
        std::vector<std::string> out;
        for (auto& [revision, state] : by_revision) out.push_back(state);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return harness.connection().voice.state == S::Unavailable; }));
    // A copy taken before the retry, so the revisions afterwards can be measured against it.
    const VoiceTransport outage = harness.connection().voice;
    EXPECT_EQ(outage.outage_id, 1u);
    EXPECT_EQ(voice_states().back(), "unavailable");

    // The retry: the flag is set at once, the helper rebuilds the plane and
    // reports it ready.
    ASSERT_TRUE(retry_voice_connection(harness.app(), bridge).has_value());
    ASSERT_TRUE(wait_until([&] { return harness.connection().voice.state == S::Ready; }));
    const VoiceTransport ready = harness.connection().voice;
    EXPECT_FALSE(ready.retrying);
    // One step for setting the retry flag and one for the helper's report that voice is ready. The
    // outage keeps its number when it ends; that number moves on when the next outage begins.
    EXPECT_EQ(ready.revision, outage.revision + 2);
    EXPECT_EQ(ready.outage_id, 1u);
    const auto seen = voice_states();
    ASSERT_GE(seen.size(), 3u);
    // Compares just the last three states, since reports from before the outage may stand in front
    // of them.
    EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
              (std::vector<std::string>{"unavailable", "unavailable+retrying", "ready"}));
    // Voice is ready again, so another retry has nothing to do and is refused.
    auto again = retry_voice_connection(harness.app(), bridge);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Voice connection does not need a retry");
    harness.stop();
    fs::remove_all(folder);
}

// A bridge with a stored pairing and a live session, whose clip lines the
// test hands to the voice owner as the router would.
struct VoiceClipBench {
    // Members are built in this order, and the order matters: the lane and the recording need the
    // folder, and bridge is a reference to an object owned by states.
    fs::path folder = test_folder("clips");
    ck::CredentialLane lane{ck::testing::file_pairing_store(folder / "pairing.json")};
    app::StateRegistry states;
    corvane::testing::RecordedEvents events;
    BleBridgeState& bridge = states.emplace<BleBridgeState>();
    phone_sim::PhoneSession phone{voice_test_key(), kVoicePairingId};
    bp::Bytes audio = recorded_voice_clip(folder);

    VoiceClipBench()
    {
        // The function captures this, so a bench has to stay where it was built and must not be
        // copied or moved.
        bridge.session_vault = [this](ck::VaultTask task) { return lane.run(std::move(task)); };
        EXPECT_TRUE(lane.run(ck::vault_tasks::Save{ck::new_pairing_record(voice_test_key(), kVoicePairingId, "p1", "P")}));
    }
    ~VoiceClipBench() { fs::remove_all(folder); }
    // Holds pointers to the bench's own members and is valid as long as the bench.
    BridgeApp app() { return BridgeApp{&states, &events}; }
    // Calls the handler directly on the test's thread, so its events and log lines can be checked
    // as soon as it returns.
    void line(const Json& line) { handle_l2cap_audio_line(app(), line); }
};

// Builds the line the helper would send. Without a clip id the key is left out altogether. The
// byte count is a fixed 10, whatever the data; the accepted clips below show that it is not held
// against the real size.
Json audio_line(std::optional<Json> clip_id, std::string data)
{
    Json line{{"type", "l2cap_audio"}, {"data", std::move(data)}, {"byte_count", 10}};
    if (clip_id) line["clip_id"] = *clip_id;
    return line;
}

TEST(VoiceClips, EveryClipThatIsNotTheAnnouncedAudioOfTheOpenSessionIsRefusedAndNamed)
{
    corvane::testing::LogCapture log;
    VoiceClipBench bench;
    // Seals a clip the way the phone does, with token, id and audio free to be wrong.
    auto sealed = [&](std::string_view token, std::uint32_t id, const bp::Bytes& audio) {
        return clip_b64(bench.phone.seal_clip(token, id, audio));
    };
    // Goes below the phone's library to seal_frame, because the plane and the epoch are not among
    // the arguments of seal_clip. The key and the clip id are the right ones, so nothing else can
    // cause the refusal.
    auto framed = [&](std::uint8_t plane, std::uint64_t epoch) {
        return clip_b64(bp::seal_frame(clip_key(voice_test_key(), "live-1"), plane, epoch, 41, bench.audio));
    };
    // The start of a WAV header. It is sealed correctly in its case, so the clip opens and is
    // refused for its content.
    const bp::Bytes wav{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    struct Case {
        std::string name;
        std::function<void()> arrange; // after a live session "live-1" with clip 41 armed
        Json line;
        std::string logged; // empty: accepted
    };
    // Most rows change one thing about a good clip, so the logged reason points to that one check.
    // The oversized data is no valid frame either, yet the reason is TooLarge: size is checked
    // before the frame is opened. Plane 3 passes the plane check, which leaves epoch 2 to be
    // refused. A frame sealed for "live-0" fails its MAC because another token gives another key.
    // The id 4294967296 is one more than 32 bits can hold and is treated like -1, as absent.
    const std::vector<Case> cases = {
        {"the announced clip", [] {}, audio_line(41, sealed("live-1", 41, bench.audio)), ""},
        {"a clip id of -1 on the line, the frame deciding", [] {}, audio_line(-1, sealed("live-1", 41, bench.audio)), ""},
        {"a clip id beyond 32 bits on the line", [] {}, audio_line(4294967296LL, sealed("live-1", 41, bench.audio)), ""},
        {"a frame larger than any clip taken", [] {}, audio_line(41, std::string(6 << 20, 'A')), "voice clip rejected: TooLarge"},
        {"a frame of the session plane", [] {}, audio_line(41, framed(1, 0)), "voice clip rejected: Envelope(WrongPlane)"},
        {"a frame of another epoch", [] {}, audio_line(41, framed(3, 2)), "voice clip rejected: Envelope(WrongEpoch)"},
        {"a frame numbered for another clip", [] {}, audio_line(41, sealed("live-1", 42, bench.audio)),
         "voice clip rejected: ClipIdMismatch"},
        {"a line naming another clip", [] {}, audio_line(40, sealed("live-1", 41, bench.audio)),
         "voice clip rejected: ClipIdMismatch"},
        {"a frame sealed for another session", [] {}, audio_line(41, sealed("live-0", 41, bench.audio)),
         "voice clip rejected: Envelope(Frame(BadMac))"},
        {"a clip nobody announced", [&] { clear_expected_clip(bench.bridge); },
         audio_line(41, sealed("live-1", 41, bench.audio)), "voice clip rejected: NoExpectedClip"},
        {"a clip announced before a new session opened", [&] { open_voice_session(bench.bridge, "live-2"); },
         audio_line(41, sealed("live-1", 41, bench.audio)), "voice clip rejected: NoExpectedClip"},
        {"a clip after the session closed",
         [&] {
             // Takes the token away while the clip stays armed, so the refusal names the missing
             // session and not a missing clip.
             std::lock_guard guard(bench.bridge.open_session_lock);
             bench.bridge.open_session.session_token.reset();
         },
         audio_line(41, sealed("live-1", 41, bench.audio)), "voice clip rejected: NoSession"},
        {"audio that is not AAC", [] {}, audio_line(41, sealed("live-1", 41, wav)), "voice clip rejected: NotAudio"},
        {"no stored pairing", [&] { ASSERT_TRUE(bench.lane.run(ck::vault_tasks::Delete{})); },
         audio_line(41, sealed("live-1", 41, bench.audio)), "voice clip rejected: NoPairing"},
        {"data that is no base64", [] {}, audio_line(41, "not base64!"), "voice clip rejected: base64 decode failed: "},
        {"no data", [] {}, audio_line(41, ""), "l2cap_audio missing data field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the full starting state again for each row: one row deletes the pairing, others
        // change the session or leave the slot armed or empty.
        ASSERT_TRUE(bench.lane.run(ck::vault_tasks::Save{ck::new_pairing_record(voice_test_key(), kVoicePairingId, "p1", "P")}));
        open_voice_session(bench.bridge, "live-1");
        arm_expected_clip(bench.bridge, "41");
        // Runs after the arming on purpose. In the row with a new session the slot still names
        // "live-1" while "live-2" is open, and that mismatch is what must be refused.
        c.arrange();
        const std::size_t before = bench.events.count("companion:l2cap_audio");
        // Events and log grow over all rows, so each row looks only at what was added after this
        // point. Otherwise a reason logged by an earlier row could satisfy a later one.
        const std::size_t logged_before = log.text().size();
        bench.line(c.line);
        const std::string logged = log.text().substr(logged_before);
        if (c.logged.empty()) {
            ASSERT_EQ(bench.events.count("companion:l2cap_audio"), before + 1) << logged;
            // The id is 41 even where the line said -1 or 4294967296, because it then comes from
            // the sealed frame. The lines here carry no timing, so the payload has no gatt_ms.
            EXPECT_EQ(bench.events.seen.back().second, (Json{{"clip_id", 41}, {"data", clip_b64(bench.audio)}}));
            EXPECT_FALSE(expected_clip(bench.bridge));
        } else {
            EXPECT_EQ(bench.events.count("companion:l2cap_audio"), before);
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        }
    }
    EXPECT_NE(log.text().find("l2cap_audio clip id present but not a u32; treating as absent: -1"), std::string::npos);

    // Two clips for one announcement: the first is taken, the second finds
    // the slot used up.
    arm_expected_clip(bench.bridge, "41");
    const Json twice = audio_line(41, sealed("live-1", 41, bench.audio));
    const std::size_t before = bench.events.count("companion:l2cap_audio");
    bench.line(twice);
    // Taken after the first clip, so the refusal found below belongs to the second.
    const std::size_t logged_before = log.text().size();
    bench.line(twice);
    EXPECT_EQ(bench.events.count("companion:l2cap_audio"), before + 1);
    EXPECT_NE(log.text().substr(logged_before).find("voice clip rejected: NoExpectedClip"), std::string::npos);
}

TEST(VoiceClips, AnAnnouncementArmsTheSlotOnlyInALiveSessionAndOnlyWithADecimalId)
{
    VoiceClipBench bench;
    arm_expected_clip(bench.bridge, "17");
    EXPECT_FALSE(expected_clip(bench.bridge)) << "no live session, no slot";
    open_voice_session(bench.bridge, "live-1");
    // A leading plus is accepted and the id is 17.
    arm_expected_clip(bench.bridge, "+17");
    EXPECT_EQ(expected_clip(bench.bridge), (ExpectedClip{"live-1", 17}));
    // A refused id leaves the slot as it was and does not clear it. The list has trailing text, a
    // sign without digits, a negative number, 2^32, which is one too large, and the empty string.
    for (const char* refused : {"17a", "+", "-", "-3", "4294967296", ""}) {
        arm_expected_clip(bench.bridge, refused);
        EXPECT_EQ(expected_clip(bench.bridge), (ExpectedClip{"live-1", 17})) << refused;
    }
    // The largest 32-bit value is still a valid id.
    arm_expected_clip(bench.bridge, "4294967295");
    EXPECT_EQ(expected_clip(bench.bridge), (ExpectedClip{"live-1", 4294967295u}));
    // The bench does not install the voice seams itself, so this is done before the reset that is
    // expected to clear the slot.
    install_voice_seams(bench.bridge);
    reset_companion_session(bench.bridge);
    EXPECT_FALSE(expected_clip(bench.bridge)) << "a session reset clears the slot";
}

TEST(VoiceTransportReports, RevisionsAndOutagesFollowTheHelpersReportsOnTheCurrentConnection)
{
    // The connection the reports are measured against: helper generation 3, phone p1, connection
    // c1. A report has to match all three to count.
    ConnectionRecord record;
    record.helper_generation = 3;
    record.connected = true;
    record.device_id = "p1";
    record.connection_id = "c1";
    // The defaults match the record, so a row spells out just what it gets wrong.
    auto report = [](S state, bool retrying = false, std::string device = "p1", std::string connection = "c1") {
        return HelperVoiceTransport{state, retrying, std::move(device), std::move(connection)};
    };
    struct Step {
        const char* name;
        HelperVoiceTransport report;
        std::uint64_t generation;
        bool changed;
        S state;
        std::uint64_t revision;
        std::uint64_t outage_id;
    };
    // The rows share one record and build on each other. The revision goes up by one for each
    // accepted change, six in all, and stays put for repeats and for reports that do not apply.
    // The outage number rises on entering Unavailable. Inside an outage a Recovering report does
    // not change the state; with the retry flag it sets the flag, which takes the revision from 2
    // to 3.
    const Step steps[] = {
        {"ready", report(S::Ready), 3, true, S::Ready, 1, 0},
        {"the same again", report(S::Ready), 3, false, S::Ready, 1, 0},
        {"an older helper's report", report(S::Unavailable), 2, false, S::Ready, 1, 0},
        {"another phone", report(S::Unavailable, false, "p2"), 3, false, S::Ready, 1, 0},
        {"another connection", report(S::Unavailable, false, "p1", "c0"), 3, false, S::Ready, 1, 0},
        {"disconnected is the bridge's own business", report(S::Disconnected), 3, false, S::Ready, 1, 0},
        {"unavailable: an outage", report(S::Unavailable), 3, true, S::Unavailable, 2, 1},
        {"recovering inside the outage", report(S::Recovering), 3, false, S::Unavailable, 2, 1},
        {"unavailable again, the same outage", report(S::Unavailable), 3, false, S::Unavailable, 2, 1},
        {"retrying inside the outage", report(S::Recovering, true), 3, true, S::Unavailable, 3, 1},
        {"ready ends the outage", report(S::Ready), 3, true, S::Ready, 4, 1},
        {"recovering outside an outage", report(S::Recovering), 3, true, S::Recovering, 5, 1},
        {"unavailable on the same connection: a new outage", report(S::Unavailable), 3, true, S::Unavailable, 6, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(apply_voice_transport_report(record, step.generation, step.report), step.changed);
        EXPECT_EQ(record.voice.state, step.state);
        EXPECT_EQ(record.voice.revision, step.revision);
        EXPECT_EQ(record.voice.outage_id, step.outage_id);
    }
    record.connected = false;
    EXPECT_FALSE(apply_voice_transport_report(record, 3, report(S::Ready))) << "no phone, no report";

    // The state may be a plain string or an object with a single key that names it. The spelling
    // is exact, so "Ready" is refused, and so are an object with two keys and a body without a
    // state.
    const std::pair<Json, std::optional<S>> bodies[] = {
        {Json{{"state", "ready"}}, S::Ready},
        {Json{{"state", {{"unavailable", Json::object()}}}}, S::Unavailable},
        {Json{{"state", "Ready"}}, std::nullopt},
        {Json{{"state", {{"ready", 1}, {"recovering", 1}}}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& [body, state] : bodies) {
        auto parsed = parse_helper_voice_transport(body);
        EXPECT_EQ(parsed ? std::optional<S>(parsed->state) : std::nullopt, state) << body.dump();
    }
}

// The retry's replies, against a bridge whose helper input is a real channel.
TEST(VoiceRetry, EachRefusalIsItsTextAndASendThatFailsRollsTheFlagBack)
{
    app::StateRegistry states;
    corvane::testing::RecordedEvents events;
    BleBridgeState& bridge = states.emplace<BleBridgeState>();
    install_session_seams(bridge);
    const BridgeApp app{&states, &events};
    // The receiving end of the bridge's helper input. No process runs here: the test reads what
    // the helper would have been sent.
    std::optional<sidecar::Receiver<std::string>> helper_input;
    // Puts the bridge in a given situation by writing its records directly. The voice revision is
    // left alone and carries over from one case to the next, so checks compare with a value read
    // after this call.
    auto arrange = [&](bool established, bool helper, bool running, bool connection_known, S state, bool retrying) {
        {
            std::lock_guard guard(bridge.session_lock);
            bridge.session.established = established;
        }
        std::lock_guard guard(bridge.connection_lock);
        ConnectionRecord& record = bridge.connection;
        record.connected = true;
        record.bridge_running = running;
        record.device_id = "p1";
        record.connection_id = connection_known ? std::optional<std::string>("c1") : std::nullopt;
        record.voice.state = state;
        record.voice.retrying = retrying;
        // Taken while connection_lock is still held, so the record and the helper's input change
        // together.
        std::lock_guard stdin_guard(bridge.helper_stdin_lock);
        // Both old ends are dropped first: a case without a helper then has no channel, and no
        // line from an earlier case can be read in a later one.
        bridge.helper_stdin.reset();
        helper_input.reset();
        if (helper) {
            auto [tx, rx] = sidecar::make_channel<std::string>();
            bridge.helper_stdin.emplace(std::move(tx));
            helper_input.emplace(std::move(rx));
        }
    };
    struct Case {
        const char* name;
        bool established, helper, running, connection_known;
        S state;
        bool retrying;
        std::optional<std::string> refusal;
    };
    // Each refused row spoils one condition and keeps the others right, which ties every text to
    // its cause. A retry already under way is no refusal: the reply is a success, but nothing is
    // sent or announced a second time.
    const Case cases[] = {
        {"no session", false, true, true, true, S::Unavailable, false, "Phone is not connected"},
        {"no helper", true, false, true, true, S::Unavailable, false, "BLE helper not running"},
        {"a helper not running", true, true, false, true, S::Unavailable, false, "Phone is not connected"},
        {"no connection id", true, true, true, false, S::Unavailable, false,
         "Voice connection retry is not supported by this helper"},
        {"voice ready", true, true, true, true, S::Ready, false, "Voice connection does not need a retry"},
        {"a retry under way", true, true, true, true, S::Unavailable, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arrange(c.established, c.helper, c.running, c.connection_known, c.state, c.retrying);
        const std::size_t emitted = events.count("companion:voice_transport");
        const std::uint64_t revision = bridge.connection.voice.revision;
        auto reply = retry_voice_connection(app, bridge);
        // A success becomes an empty optional, so this one comparison covers replies of both
        // kinds.
        EXPECT_EQ(reply ? std::nullopt : std::optional<std::string>(reply.error()), c.refusal);
        EXPECT_EQ(events.count("companion:voice_transport"), emitted);
        EXPECT_EQ(bridge.connection.voice.revision, revision);
        // A deadline of now makes this a look without waiting. TimedOut means that the channel is
        // open and nothing was put on it.
        if (helper_input) EXPECT_EQ(helper_input->recv_until(std::chrono::steady_clock::now()).status, sidecar::RecvStatus::TimedOut);
    }

    arrange(true, true, true, true, S::Unavailable, false);
    const std::uint64_t before = bridge.connection.voice.revision;
    ASSERT_TRUE(retry_voice_connection(app, bridge).has_value());
    auto sent = helper_input->recv_until(std::chrono::steady_clock::now());
    ASSERT_EQ(sent.status, sidecar::RecvStatus::Item);
    // Compared as exact text, with the newline that ends a line on the helper's input.
    EXPECT_EQ(*sent.item, "{\"type\":\"retry_voice_connection\",\"device_id\":\"p1\",\"connection_id\":\"c1\"}\n");
    // The outage number is 0 because arrange wrote the state directly and no report ever opened an
    // outage.
    EXPECT_EQ(events.seen.back().second,
              (Json{{"state", "unavailable"}, {"retrying", true}, {"revision", before + 1}, {"outage_id", 0}}));

    // The helper is gone by the time the line is put on its input.
    arrange(true, true, true, true, S::Unavailable, false);
    // Drops the receiving end while the bridge keeps its sender. The bridge still believes it has
    // a helper, gets past its checks and fails at the send.
    helper_input.reset();
    const std::uint64_t rolled = bridge.connection.voice.revision;
    auto failed = retry_voice_connection(app, bridge);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to retry voice connection: channel closed");
    EXPECT_FALSE(bridge.connection.voice.retrying);
    // One step for setting the flag and one for taking it back. The old revision is not restored,
    // so a window that orders events by revision sees the rollback as the newest state.
    EXPECT_EQ(bridge.connection.voice.revision, rolled + 2);
    // The last event told must match the record after the rollback, or the windows would go on
    // showing a retry that never started.
    EXPECT_EQ(events.seen.back().second, serialize_voice_transport(bridge.connection.voice));
}

} // namespace
} // namespace corvane::ble_bridge
