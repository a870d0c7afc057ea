// The router of the helper's lines: what each line does to the connection
// record, which events and supervisor posts follow, where the owners' lines
// go, what is logged for a line that is refused, and a bounded fuzz run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/state_registry.h"
#include "app/tests/log_capture.h"
#include "app/tests/recorders.h"
#include "ble_bridge/line_router.h"
#include "ble_bridge/supervisor.h"

namespace corvane::ble_bridge {
namespace {

using Json = nlohmann::json;

// Holds a bridge state, an event recorder and both ends of the supervisor's channel, with no
// supervisor running. A test feeds text through line() on its own thread, then reads the three
// results: record() for the connection, posted() for the supervisor's posts and payloads() for the
// app events.
struct RouterBench {
    app::StateRegistry states;
    corvane::testing::RecordedEvents events;
    // A reference into the registry, so states has to be declared above it: members are
    // initialised in declaration order.
    BleBridgeState& bridge = states.emplace<BleBridgeState>();
    // The router gets the sending end; posted() drains the receiving end in place of a supervisor.
    std::pair<sidecar::Sender<DriverCommand>, sidecar::Receiver<DriverCommand>> driver =
        sidecar::make_channel<DriverCommand>();

    RouterBench()
    {
        // The record starts with helper generation 1, the default of line(). A line given another
        // generation therefore counts as coming from a helper that has been replaced.
        std::lock_guard guard(bridge.connection_lock);
        bridge.connection.helper_generation = 1;
        bridge.connection.bridge_running = true;
    }
    BridgeApp app() { return BridgeApp{&states, &events}; }
    void line(std::string_view text, std::uint64_t generation = 1)
    {
        dispatch_helper_line(app(), driver.first, generation, text);
    }
    // The helper events posted to the supervisor since the last call.
    std::vector<HelperEventKind> posted()
    {
        std::vector<HelperEventKind> out;
        while (true) {
            // A deadline of now makes this a poll: it takes what is queued already and returns at
            // the first result that is not an item, so call it after line() has returned.
            auto next = driver.second.recv_until(std::chrono::steady_clock::now());
            if (next.status != sidecar::RecvStatus::Item) return out;
            auto* event = std::get_if<DriverCommand::HelperEvent>(&next.item->body);
            EXPECT_NE(event, nullptr) << "the router posted something other than a helper event";
            // EXPECT_NE records the failure but goes on, so without this check the next line would
            // read through a null pointer.
            if (!event) continue;
            // Checked on every drained event, so a post carrying any other generation fails
            // whichever test caused it, the fuzz run included.
            EXPECT_EQ(event->generation, 1u);
            out.push_back(event->kind);
        }
    }
    ConnectionRecord record()
    {
        // The record is copied under the lock and checked after its release, so assertions don't
        // hold up a later line().
        std::lock_guard guard(bridge.connection_lock);
        return bridge.connection;
    }
    std::vector<Json> payloads(std::string_view name)
    {
        // Unlike posted(), this does not drain: it returns every matching event since the bench
        // was built, so counts add up over a test.
        std::lock_guard guard(events.mutex);
        std::vector<Json> out;
        for (auto& [event, payload] : events.seen)
            if (event == name) out.push_back(payload);
        return out;
    }
};

// The line has no transfer_capable member, which lets the first test check that an absent flag
// reads as false.
constexpr std::string_view kConnected =
    R"({"type":"status","connected":true,"device_id":"p1","connection_id":"c1","helper_state":"linked","checkout_capable":true,"data_plane":"gatt"})";

TEST(HelperLineRouter, AConnectedStatusIsAnEdgeOnceAndResetsTheVoiceTransport)
{
    RouterBench bench;
    bench.line(kConnected);
    ConnectionRecord record = bench.record();
    EXPECT_TRUE(record.connected);
    EXPECT_EQ(record.device_id, "p1");
    EXPECT_EQ(record.connection_id, "c1");
    EXPECT_EQ(record.helper_state, "linked");
    EXPECT_TRUE(record.checkout_capable);
    EXPECT_FALSE(record.transfer_capable);
    EXPECT_EQ(record.data_plane, DataPlane::Gatt);
    // The revision starts at 0 and going from down to connected raises it to 1.
    EXPECT_EQ(record.voice.revision, 1u);
    EXPECT_EQ(bench.posted(), std::vector<HelperEventKind>{HelperEventKind::Connected});
    EXPECT_EQ(bench.payloads("companion:voice_transport").size(), 1u);

    // The same status again is no edge. The revision stays 1, nothing is posted, and the voice
    // transport event count, taken since the start, is still 1.
    bench.line(kConnected);
    EXPECT_EQ(bench.record().voice.revision, 1u);
    EXPECT_TRUE(bench.posted().empty());
    EXPECT_EQ(bench.payloads("companion:voice_transport").size(), 1u);
}

TEST(HelperLineRouter, ALinkGoingDownIsReportedAndEveryDownStatusBumpsTheVoiceRevision)
{
    RouterBench bench;
    // Connect first and drain the Connected post, so that the check below sees just what the down
    // status causes.
    bench.line(kConnected);
    (void)bench.posted();
    {
        // Capabilities are set by hand so that the down status has something to clear; it must
        // also announce the empty list.
        std::lock_guard guard(bench.bridge.capabilities_lock);
        bench.bridge.phone_capabilities = std::vector<std::string>{"checkout"};
    }
    // The line still names connection c1, but a record that is not connected must hold no
    // connection id.
    bench.line(R"({"type":"status","connected":false,"device_id":"p1","connection_id":"c1"})");
    ConnectionRecord record = bench.record();
    EXPECT_FALSE(record.connected);
    EXPECT_EQ(record.connection_id, std::nullopt);
    // The down line gives neither a helper state nor a data plane, so the record falls back to
    // "idle" and Unknown.
    EXPECT_EQ(record.helper_state, "idle");
    EXPECT_EQ(record.data_plane, DataPlane::Unknown);
    EXPECT_EQ(record.voice.revision, 2u);
    EXPECT_EQ(bench.posted(), std::vector<HelperEventKind>{HelperEventKind::Disconnected});
    // The whole list is compared, which also shows that the earlier connect sent no event of this
    // name.
    EXPECT_EQ(bench.payloads("companion:connected"), (std::vector<Json>{Json{{"connected", false}}}));
    EXPECT_EQ(bench.payloads("companion:capabilities"), (std::vector<Json>{Json{{"capabilities", Json::array()}}}));
    EXPECT_FALSE(bench.bridge.phone_capabilities.has_value());

    // Already down: the revision still moves from 2 to 3, but with no edge there is no second
    // Disconnected post.
    bench.line(R"({"type":"status","connected":false})");
    EXPECT_EQ(bench.record().voice.revision, 3u);
    EXPECT_TRUE(bench.posted().empty());
}

TEST(HelperLineRouter, TheForgottenConnectionAndAReplacedHelperChangeNothing)
{
    RouterBench bench;
    {
        // The same id as in kConnected, so that line is ignored even though its generation is the
        // current one.
        std::lock_guard guard(bench.bridge.connection_lock);
        bench.bridge.connection.forgotten_connection_id = "c1";
    }
    bench.line(kConnected);
    // Generation 0 is not the record's 1, so neither a ready nor a status line from it may count.
    bench.line(R"({"type":"ready"})", 0);
    bench.line(kConnected, 0);
    const ConnectionRecord record = bench.record();
    EXPECT_FALSE(record.connected);
    EXPECT_FALSE(record.checkout_capable);
    EXPECT_EQ(record.helper_state, "");
    EXPECT_EQ(record.voice.revision, 0u);
    EXPECT_TRUE(bench.posted().empty());
    EXPECT_TRUE(bench.events.seen.empty());
    // The counter-check: the same ready line with generation 1 is posted, so it was the generation
    // that silenced it above.
    bench.line(R"({"type":"ready"})");
    EXPECT_EQ(bench.posted(), std::vector<HelperEventKind>{HelperEventKind::Ready});
}

TEST(HelperLineRouter, EachLineGoesToItsOwnerAndARefusedLineIsLoggedWithItsReason)
{
    corvane::testing::LogCapture log;
    RouterBench bench;
    // Filled by the callbacks below in order of arrival. Comparing the whole list at the end
    // checks the order and also that refused lines reached no owner.
    std::vector<std::string> reached;
    {
        std::lock_guard guard(bench.bridge.seams_lock);
        BridgeSeams& seams = bench.bridge.seams;
        seams.inbound_command = [&](const BridgeApp&, std::uint64_t, std::vector<std::uint8_t> bytes) {
            reached.push_back("cmd " + std::string(bytes.begin(), bytes.end()));
        };
        seams.pairing_event = [&](const BridgeApp&, std::string_view event, const Json&) {
            reached.push_back("pairing " + std::string(event));
        };
        // This owner is found by the line's type in a map. No entry is made for l2cap_audio, so
        // that line ends in the "nothing handles it yet" log.
        seams.line_handlers["voice_transport"] = [&](const BridgeApp&, std::uint64_t, const Json& line, std::size_t) {
            reached.push_back("voice " + line.value("state", ""));
        };
    }
    // Each case pairs a line with text the log must contain; an empty text means the log is not
    // checked for it. Payload "aGk=" arrives as "hi", while "aGk" without its padding is refused.
    // Types are case-sensitive, so "Ready" is unknown. The byte counts are the length of the line,
    // such as 5 for [1,2].
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"type":"cmd","payload_b64":"aGk="})", ""},
        {R"({"type":"cmd"})", R"(cmd stdout line missing payload_b64: {"type":"cmd"})"},
        {R"({"type":"cmd","payload_b64":"aGk"})", "cmd payload_b64 decode failed: "},
        {R"({"type":"candidate","device_id":"p1","name":"Phone"})", ""},
        {R"({"type":"candidate","device_id":"p1"})", R"(candidate event missing device_id/name: {"type":"candidate","device_id":"p1"})"},
        {R"({"type":"bond_refused"})", "[corvane-ble-helper] (no message)"},
        {R"({"type":"pairing_refused","message":"busy"})", "[corvane-ble-helper] busy"},
        {R"({"type":"voice_transport","state":"ready"})", ""},
        {R"({"type":"l2cap_audio","data":"AA=="})", "helper line l2cap_audio dropped: nothing handles it yet (36 bytes)"},
        {R"({"type":"log","level":"warning","msg":"x"})", "[corvane_ble_helper][WARN] [corvane-ble-helper] x"},
        {R"({"type":"error","message":"radio off"})", "[corvane_ble_helper][ERROR] [corvane-ble-helper] radio off"},
        {R"({"type":"Ready"})", R"(unknown helper message type: Some("Ready") (16 bytes))"},
        {R"({"kind":"ready"})", "unknown helper message type: None (16 bytes)"},
        {R"([1,2])", "unknown helper message type: None (5 bytes)"},
        {R"({"type":)", "stdout parse error: "},
        {R"({"type":"paired_devices","devices":[{"id":"a","name":"A"},{"id":"b"},7]})", ""},
    };
    for (const auto& [line, _] : cases) bench.line(line);
    // A bond_refused line appears here and in the log as well: pairing lines of that kind go to
    // their owner and are logged too.
    EXPECT_EQ(reached, (std::vector<std::string>{"cmd hi", "pairing candidate", "pairing bond_refused",
                                                 "pairing pairing_refused", "voice ready"}));
    // Of the three entries just the first has both id and name. The other two are skipped without
    // losing the good one.
    ASSERT_EQ(bench.bridge.helper_paired_devices.size(), 1u);
    EXPECT_EQ(bench.bridge.helper_paired_devices[0].id, "a");
    // The expected texts are searched for anywhere in the log, so their order is not checked.
    const std::string text = log.text();
    for (const auto& [line, expected] : cases)
        if (!expected.empty()) EXPECT_NE(text.find(expected), std::string::npos) << line << " should log " << expected;
}

// Random helper lines: every type with members of every JSON type, cut
// short, with random bytes and deep nesting. Nothing crashes, the record
// stays coherent and the supervisor only ever gets this helper's events.
TEST(HelperLineRouter, ABoundedFuzzRunKeepsTheRecordCoherent)
{
    RouterBench bench;
    {
        std::lock_guard guard(bench.bridge.seams_lock);
        // Callbacks that do nothing let well-formed cmd and pairing lines run to their end in the
        // router with no owner acting on them.
        bench.bridge.seams.inbound_command = [](const BridgeApp&, std::uint64_t, std::vector<std::uint8_t>) {};
        bench.bridge.seams.pairing_event = [](const BridgeApp&, std::string_view, const Json&) {};
    }
    // The fixed seed makes a run of the same build produce the same lines, so a failure can be
    // repeated.
    std::mt19937 random(4242);
    // Gives 0 to n - 1; n must not be 0, since the remainder would be undefined.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const char* types[] = {"ready", "status", "voice_transport", "cmd", "candidate", "paired_devices", "bond_refused",
                           "pairing_failed", "pairing_refused", "l2cap_audio", "l2cap_bundle_chunk",
                           "l2cap_bundle_abort", "log", "error", "", "STATUS"};
    const char* keys[] = {"connected", "device_id", "connection_id", "helper_state", "checkout_capable",
                          "transfer_capable", "data_plane", "payload_b64", "name", "devices", "message", "level",
                          "msg", "state", "retrying", "data", "token", "offset", "type"};
    // The lambda takes itself as self in order to recurse. Past depth 3 the choice is 0 to 6,
    // which leaves out arrays and objects, so the nesting ends.
    auto value = [&](int depth, auto& self) -> Json {
        switch (pick(depth > 3 ? 7 : 9)) {
        case 0: return nullptr;
        case 1: return pick(2) == 0;
        // A 32-bit random number less 2^31 covers -2^31 to 2^31 - 1, so both signs occur.
        case 2: return static_cast<std::int64_t>(random()) - (1LL << 31);
        case 3: return 1e300 * (pick(2) ? 1 : -1);
        // Zero to two copies of one byte. With UTF-8 literals, index 4 is just the first byte of
        // the é, which alone is invalid text.
        case 4: return std::string(pick(3), "c\"\\\x01é"[pick(5)]);
        case 5: return "";
        case 6: return std::string("aGk=");
        case 7: {
            Json list = Json::array();
            for (std::size_t i = pick(4); i > 0; --i) list.push_back(self(depth + 1, self));
            return list;
        }
        default: {
            Json object = Json::object();
            for (std::size_t i = pick(4); i > 0; --i) object[keys[pick(std::size(keys))]] = self(depth + 1, self);
            return object;
        }
        }
    };
    for (int i = 0; i < 6000; ++i) {
        Json line = Json::object();
        // One line in ten gets no type here, but the loop below may still add or overwrite "type"
        // with a value of any kind.
        if (pick(10) != 0) line["type"] = types[pick(std::size(types))];
        for (std::size_t k = pick(6); k > 0; --k) line[keys[pick(std::size(keys))]] = value(0, value);
        // The replace handler is needed because some strings hold invalid UTF-8, on which the
        // default handler throws.
        std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
        // Three of eight values damage the text; the other five leave it as valid JSON.
        switch (pick(8)) {
        // The new length runs from 0 to the full size, so an empty line and an uncut one both
        // occur.
        case 0: text.resize(pick(text.size() + 1)); break;
        // The text has at least the two bytes of "{}", so pick() is not given 0.
        case 1: text[pick(text.size())] = static_cast<char>(random()); break;
        // Up to 199 brackets that are not closed, to take the parser deep before it fails.
        case 2: text = std::string(pick(200), '[') + text; break;
        default: break;
        }
        // One line in twenty claims generation 2, which the record does not hold; posted() below
        // fails if such a line leads to a post.
        bench.line(text, pick(20) == 0 ? 2 : 1);
        const ConnectionRecord record = bench.record();
        // A connection id may exist only while connected. The reverse is allowed: connected
        // without an id.
        ASSERT_TRUE(record.connected || !record.connection_id) << text;
        // An id that is present must not be empty. ASSERT stops at the first bad line and prints
        // it.
        ASSERT_TRUE(!record.connection_id || !record.connection_id->empty()) << text;
        (void)bench.posted();
    }
}

} // namespace
} // namespace corvane::ble_bridge
