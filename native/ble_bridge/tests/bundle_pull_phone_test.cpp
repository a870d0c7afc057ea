// A returned observation pulled from the phone simulator through the real
// supervisor, the stand-in helper and its socket: announced over the sealed
// session, streamed chunk by chunk on the data plane, broken off when the
// phone walks away part-way through a clip, resumed at the staged length
// when it comes back, and landed sealed in the inbox of the data folder.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "ble_bridge/bundle_inbox.h"
#include "ble_bridge/bundle_intake.h"
#include "ble_bridge/bundle_landing.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/live_session.h"
#include "ble_bridge/tests/bridge_harness.h"
#include "ble_bridge/tests/checkout_bench.h"
#include "ble_bridge/tests/phone_program.h"
#include "bundle_server.h"
#include "companion_keys/credential_lane.h"
#include "companion_keys/test_store/file_pairing_store.h"
#include "base/key_material.h"
#include "phone_link.h"
#include "phone_sim/phone_bundles.h"
#include "phone_sim/phone_session.h"

namespace corvane::ble_bridge::testing {
namespace {

namespace ck = companion_keys;

// Both ends must hold the same id and the same key, key_of(0x30): the pairing record saved in
// SetUp, and the phone in each test.
constexpr char kReturnPairingId[] = "4c7e2a91d0b35f68e1a9c4d27b3f0e85a6d1c9b2e7f4038a5b6c1d2e9f7a0b13";
constexpr char kReturnedToken[] = "obs-5d1e8c3a";

// One visit of the phone: its link, its session and the thread that answers
// the desktop's bundle requests from the phone's bundles.
struct PhoneVisit {
    phone_sim::PhoneLink link;
    phone_sim::PhoneSession session{key_of(0x30), kReturnPairingId};
    // Only a reference, because the bundles outlive a visit. A break used up in one visit stays
    // used up in the next, and the list of requests runs on across both.
    phone_sim::PhoneBundles& bundles;
    // Guards the session, the bundles and the list of modes, which the reader thread and the
    // test's own thread both use.
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::atomic<bool> walked_away{false};
    std::vector<std::string> modes; // the desktop's l2cap_mode lines
    // A piece that is not a line stands for the planned break: the phone hangs up, and false tells
    // the server that nothing more can be sent.
    phone_sim::BundleServer server{[this](const phone_sim::Outgoing& piece) {
        if (piece.kind == phone_sim::Outgoing::Kind::Line) return link.send_line(piece.line);
        walked_away = true;
        link.hang_up();
        return false;
    }};
    std::thread reader;

    PhoneVisit(phone_sim::PhoneLink opened, phone_sim::PhoneBundles& held) : link(std::move(opened)), bundles(held) {}
    ~PhoneVisit()
    {
        // The order counts. The reader uses the link, the session and the server, so it has to be
        // joined while they still exist, and it notices the flag within about 100 ms, the longest
        // it waits for a line. It is not joinable if serve was never reached.
        stop = true;
        server.stop();
        if (reader.joinable()) reader.join();
        link.close();
    }
    // Both callers hold the lock across sealing and sending, so frames go out on the link in the
    // order in which the session sealed them.
    bool send_sealed(const std::string& command)
    {
        auto frame = session.seal_command(command);
        return frame && link.send_command(*frame);
    }
    // Hello, the desktop's answer and the confirmation, in that order. It reads from the link
    // itself and so has to be finished before serve starts the reader, which would otherwise take
    // the answer away.
    void handshake()
    {
        ASSERT_TRUE(link.send_command(session.hello_command()));
        auto ack = link.next_line(std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(ack.has_value());
        auto confirm = session.receive_hello_ack(ack->dump());
        ASSERT_TRUE(confirm) << confirm.error();
        ASSERT_TRUE(link.send_command(*confirm));
    }
    void serve()
    {
        reader = std::thread([this] {
            while (!stop) {
                auto line = link.next_line(std::chrono::steady_clock::now() + 100ms);
                // No line means either that the wait ran out, and the loop tries again, or that
                // the phone has hung up, and the thread is done.
                if (!line) {
                    if (walked_away) return;
                    continue;
                }
                std::lock_guard guard(lock);
                // The mode lines are taken as they come, before the session is asked to open
                // anything. The member id may be missing, as in the switch back to audio, which is
                // then kept as "audio " with a space at its end.
                if (line->value("type", "") == "l2cap_mode") {
                    modes.push_back(line->value("mode", "") + " " + line->value("member_id", ""));
                    continue;
                }
                auto message = session.open_desktop_line(*line);
                if (!message || message->type != "send_bundle") continue;
                auto stream = bundles.on_desktop_message(message->type, message->payload);
                for (const auto& refusal : stream.take_commands()) send_sealed(refusal);
                server.serve(std::move(stream));
            }
        });
    }
    void announce(std::string_view token)
    {
        std::lock_guard guard(lock);
        auto command = bundles.announce_command(token);
        ASSERT_TRUE(command);
        ASSERT_TRUE(send_sealed(*command));
    }
};

// The phone's pairing in a file store behind a real credential lane, the
// stand-in's socket in the test's folder, a database key for the inbox, and
// the bridge with its supervisor started and the helper running.
class BundlePullThroughThePhone : public db::testing::IsolatedHomeTest {
protected:
    void SetUp() override
    {
        IsolatedHomeTest::SetUp();
        // Short: the socket's path must fit in a socket address.
        static int visits = 0;
        // The counter gives each test in this process a folder of its own, pull1, pull2 and so on,
        // so no socket or pairing file is shared.
        folder_ = test_folder("pull" + std::to_string(++visits));
        socket_ = folder_ / "link.sock";
        // Has to be set before the bridge starts the helper, because it names the socket on which
        // the helper and the phone meet.
        env_.emplace(std::initializer_list<std::pair<std::string, std::string>>{{"CORVANE_BLE_HELPER_SOCKET", socket_.string()}});
        lane_.emplace(ck::testing::file_pairing_store(folder_ / "pairing.json"));
        ASSERT_TRUE(lane_->run(ck::vault_tasks::Save{ck::new_pairing_record(key_of(0x30), kReturnPairingId, "sim-phone-1", "Pocket phone")}));
        data_ = home_.path() / "data" / "com.corvane.app";
        fs::create_directories(data_);
        db::set_cached_database_key(db::testing::key_filled_with(0x41));
    }
    void TearDown() override
    {
        // The bridge goes first. Its vault function calls into this fixture's credential lane, and
        // a landing still under way needs the database key that the next line clears.
        h_.reset();
        db::clear_cached_database_key();
    }
    void start_bridge(std::shared_ptr<db::DbState> databases = nullptr)
    {
        h_.emplace();
        if (databases) h_->states.manage(databases);
        // The vault and the seams are put in place before the bridge starts, so it never runs
        // without them. The wait at the end keeps a phone from connecting before the helper is up.
        h_->bridge.session_vault = [this](ck::VaultTask task) { return lane_->run(std::move(task)); };
        install_session_seams(h_->bridge);
        install_live_session_seams(h_->bridge);
        install_bundle_puller_seams(h_->bridge);
        h_->start();
        h_->post(DriverCommand{DriverCommand::Ensure{}});
        ASSERT_TRUE(wait_until([&] { return h_->connection().bridge_running; }));
    }

    fs::path folder_, socket_, data_;
    std::optional<HelperEnvironment> env_;
    std::optional<ck::CredentialLane> lane_;
    std::optional<BridgeHarness> h_;
};

TEST_F(BundlePullThroughThePhone, ABundleBrokenOffMidClipResumesWhenThePhoneReturnsAndLandsInTheInbox)
{
    const fs::path& data = data_;
    const fs::path& socket = socket_;
    start_bridge(open_checkout_databases(data));
    BridgeHarness& h = *h_;

    // The phone recorded an observation offline: a journal and two clips.
    phone_sim::RecordedObservation observation;
    observation.token = kReturnedToken;
    observation.packet_text = R"({"token":")" + std::string(kReturnedToken) +
                              R"(","label":"Maya, reading","manifest":{"v":2,"kind":"narrative_voice","session_token":")" +
                              kReturnedToken + R"("}})";
    observation.commands = {{{"cmd", "voice_clip_start"}, {"clip_id", "1"}, {"press_ts_ms", 1766190005000}},
                            {{"cmd", "voice_clip_start"}, {"clip_id", "2"}, {"press_ts_ms", 1766190009000}},
                            {{"cmd", "end"}}};
    for (std::uint32_t clip : {1u, 2u}) {
        // Clip 1 gets 25000 bytes and clip 2 gets 26000. The clip number added to each byte makes
        // the two differ at every position, so one cannot pass for the other.
        bp::Bytes audio(24000 + clip * 1000);
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 31 + clip);
        observation.clips.emplace_back(clip, std::move(audio));
    }
    auto bundle = phone_sim::make_bundle(key_of(0x30), observation);
    ASSERT_TRUE(bundle) << bundle.error();
    phone_sim::PhoneBundles held(4096);
    held.add(*bundle);
    // The break comes after 10000 of the clip's 25000 bytes, well inside it, and happens only
    // once: the second visit can finish the same clip.
    held.add_fault({phone_sim::ServeFaultKind::BreakLink, "clips/1.aac", 10000});

    // The order follows the protocol: connect, open the session, start answering, and only then
    // announce, because the desktop may ask for the manifest as soon as it hears of the bundle.
    auto visit = [&]() -> std::unique_ptr<PhoneVisit> {
        auto link = phone_sim::PhoneLink::connect(socket, {}, std::chrono::steady_clock::now() + 10s);
        EXPECT_TRUE(link.has_value()) << link.error();
        if (!link) return nullptr;
        auto phone = std::make_unique<PhoneVisit>(std::move(*link), held);
        EXPECT_TRUE(wait_until([&] { return h.connection().connected; }));
        phone->handshake();
        EXPECT_TRUE(wait_until([&] { return session_established(h.bridge); }));
        phone->serve();
        phone->announce(kReturnedToken);
        return phone;
    };

    auto first = visit();
    ASSERT_TRUE(first);
    // Waits for the desktop to notice the break as well. Otherwise the second visit could take the
    // first one's connection for its own.
    ASSERT_TRUE(wait_until([&] { return first->walked_away.load() && !h.connection().connected; }));
    BundleWorkspace ws{data, h.bridge.session_vault, {}};
    // The last bytes may reach the disk a little after the link is gone, hence the wait. The
    // length must come to exactly 10000, as that is where the second visit goes on.
    ASSERT_TRUE(wait_until([&] {
        return staged_member_len(ws, kReturnedToken, BundleFileKind::clip_number(1)) == std::optional<std::uint64_t>(10000);
    })) << "the clip's first 10000 bytes stay staged";
    EXPECT_TRUE(events_named(h.events, "companion:bundle_landed").empty());
    // Ends the first visit's threads before the second begins, as both work on the same bundles
    // and each visit has only its own lock.
    first.reset();

    auto second = visit();
    ASSERT_TRUE(second);
    ASSERT_TRUE(wait_until([&] { return events_named(h.events, "companion:bundle_landed").size() == 1; }));
    EXPECT_EQ(events_named(h.events, "companion:bundle_landed").front(), (Json{{"token", kReturnedToken}}));

    // The link goes back to audio after the landing; the phone hears it last.
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard guard(second->lock);
        return second->modes.size() >= 3;
    }));
    {
        std::lock_guard guard(second->lock);
        // The list covers both visits. The manifest, the envelope and the journal are asked for
        // once, since they were complete before the break, and clip 1 is asked for again from
        // 10000 and not from 0.
        EXPECT_EQ(held.requests(),
                  (std::vector<std::string>{"manifest.json@0", "envelope.json@0", "journal.jsonl@0", "clips/1.aac@0",
                                            "clips/1.aac@10000", "clips/2.aac@0"}));
        EXPECT_EQ(second->modes, (std::vector<std::string>{"bundle clips/1.aac", "bundle clips/2.aac", "audio "}));
    }
    EXPECT_EQ(list_inbox_tokens(data), std::vector<std::string>{kReturnedToken});
    // Opens each landed file and compares it with what the phone made. For clip 1 this also shows
    // that the parts from the two visits were joined without a gap or an overlap.
    for (const auto& file : bundle->files) {
        auto kind = parse_member_id(file.member_id);
        ASSERT_TRUE(kind);
        auto landed = read_sealed_inbox_file(data, kReturnedToken, *kind);
        ASSERT_TRUE(landed) << file.member_id << ": " << landed.error().text();
        EXPECT_EQ(*landed, *file.bytes) << file.member_id;
    }
    EXPECT_FALSE(fs::exists(staging_entry_path(data, kReturnedToken)));
    second.reset();
}

// The simulator program the desktop tests drive: an observation recorded on
// it by its control lines, with its envelope sent in two chunks and its link
// dropped part-way through the clip; it comes back by itself, opens its
// session again and announces what it still holds.
TEST_F(BundlePullThroughThePhone, TheSimulatorProgramRecordsAnnouncesAndServesABundleAcrossItsOwnBreak)
{
    const fs::path& data = data_;
    const fs::path clip = folder_ / "note.aac";
    bp::Bytes audio(15000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 7);
    {
        std::ofstream out(clip, std::ios::binary);
        out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size()));
    }

    start_bridge();
    BridgeHarness& h = *h_;
    {
        const auto key = key_of(0x30);
        PhoneProgram phone({"--live", bp::encode_base64(key.data(), bp::SecretKey::size), kReturnPairingId, socket_.string()});
        ASSERT_GT(phone.pid, 0);
        ASSERT_TRUE(phone.until("connected"));
        // The faults are set before anything is announced, so they are in place when the first
        // request arrives. The break after 6000 bytes falls inside the clip of 15000.
        for (const char* fault : {R"({"fault":"split_envelope"})",
                                  R"({"fault":"break_link","member":"clips/4.aac","after_bytes":6000})"})
            ASSERT_TRUE(phone.say(std::string("bundle_fault ") + fault));
        const Json recording{{"packet", {{"token", kReturnedToken}, {"manifest", {{"kind", "narrative_voice"}, {"session_token", kReturnedToken}}}}},
                             {"commands", {{{"cmd", "voice_clip_start"}, {"clip_id", "4"}}, {{"cmd", "end"}}}},
                             {"clips", {{{"id", 4}, {"file", clip.string()}}}}};
        ASSERT_TRUE(phone.say(std::string("record ") + kReturnedToken + " " + recording.dump()));
        auto recorded = phone.until("recorded");
        ASSERT_TRUE(recorded);
        ASSERT_TRUE(phone.say(std::string("announce ") + kReturnedToken));
        ASSERT_TRUE(phone.until("link_dropped"));
        // Nothing is said to the program between the drop and this line, so the new connection is
        // its own doing. The same goes for the second announcement.
        ASSERT_TRUE(phone.until("connected")) << "the phone came back";
        ASSERT_TRUE(phone.until([](const Json& shown) {
            return shown.value("phone", "") == "bundle_request" && shown.value("member_id", "") == "clips/4.aac" &&
                   shown.value("offset", 0) == 6000;
        })) << "the clip resumed where the break left it";
        ASSERT_TRUE(wait_until([&] { return events_named(h.events, "companion:bundle_landed").size() == 1; }));
        // An envelope that arrives in two chunks must not be judged while only the first is there,
        // which would raise this event.
        EXPECT_TRUE(events_named(h.events, "companion:bundle-envelope-invalid").empty());
        EXPECT_EQ((*recorded)["manifest_sha256"], landed_file_sha256(data, kReturnedToken, BundleFileKind::manifest()));
        auto landed = read_sealed_inbox_file(data, kReturnedToken, BundleFileKind::clip_number(4));
        ASSERT_TRUE(landed) << landed.error().text();
        // The landed clip is made of the 6000 bytes from before the break and the 9000 that came
        // after it.
        EXPECT_EQ(*landed, audio);
    }
}

} // namespace
} // namespace corvane::ble_bridge::testing
