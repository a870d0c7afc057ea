// A checkout handed to the phone simulator and back, through the real
// supervisor, the stand-in helper and its socket: the offer accepted, a
// revoke answered, and a deletion on the phone reclaimed in the real
// database and acknowledged to the phone.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/all_commands.h"
#include "ble_bridge/checkout_acks.h"
#include "ble_bridge/checkout_commands.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/tests/bridge_harness.h"
#include "ble_bridge/tests/checkout_bench.h"
#include "config/app_context.h"
#include "commands/dispatcher.h"
#include "commands/tests/call_recorder.h"
#include "companion_keys/credential_lane.h"
#include "companion_keys/test_store/file_pairing_store.h"
#include "phone_link.h"
#include "phone_sim/phone_checkouts.h"
#include "phone_sim/phone_session.h"

namespace corvane::ble_bridge::testing {
namespace {

namespace ck = companion_keys;
using Reply = std::expected<std::string, std::string>;

// Plays both ends of one checkout conversation: the test thread issues the desktop's commands and
// the phone user's actions, while the reader thread opens the desktop's lines and sends back what
// the checkout model answers. The test thread does the handshake itself and starts serve() only
// once the session is established, because both would otherwise compete for the same incoming
// lines. From then on it reaches the phone's session and checkouts only through with(), which
// takes the mutex the reader holds while it handles a line. The steps of the test build on each
// other's state.
constexpr char kPhonePairingId[] = "9a1f0c9e7b1a43d8a6e0f9c2b4d7e1a38c5f2e9b0d4a7c1e6f3b8d2a9c0e5f12";

// The token goes in twice, as the packet's token and as the manifest's session_token, and is
// pasted in unescaped, so it must hold no quotes or backslashes. The time is fixed, so equal
// tokens give identical packets, which the repeated offer relies on.
std::string packet_for(const std::string& token)
{
    return R"({"token":")" + token + R"(","label":"Maya, reading","checked_out_at_ms":1734600000000,"manifest":)"
           R"({"v":2,"kind":"narrative_voice","session_token":")" + token + R"("}})";
}

// The phone: its session, its checkouts and its link, answered one desktop
// line at a time on a thread of its own.
struct SimulatedPhone {
    phone_sim::PhoneLink link;
    // Must match the pairing record the test saves in the credential lane: same key, same pairing
    // id.
    phone_sim::PhoneSession session{key_of(0x30), kPhonePairingId};
    phone_sim::PhoneCheckouts checkouts;
    // Guards session, checkouts and received once the reader runs. It is not recursive, so code
    // inside with() must not call with() again.
    std::mutex lock;
    std::vector<std::string> received; // "type payload" of every opened message
    std::atomic<bool> stop{false};
    std::thread reader;

    explicit SimulatedPhone(phone_sim::PhoneLink opened) : link(std::move(opened)) {}
    // The reader uses the link, so it is joined before the link closes. It notices stop after at
    // most one 200 ms wait and the line in hand; a reader that was never started is not joinable
    // and is skipped.
    ~SimulatedPhone()
    {
        stop = true;
        if (reader.joinable()) reader.join();
        link.close();
    }
    // Takes no lock itself: its callers already hold it, and locking here would deadlock. A failed
    // assertion only leaves this function, and the caller carries on.
    void send_sealed(const std::string& command)
    {
        auto frame = session.seal_command(command);
        ASSERT_TRUE(frame);
        ASSERT_TRUE(link.send_command(*frame));
    }
    void serve()
    {
        reader = std::thread([this] {
            while (!stop) {
                // Waits outside the lock, so with() is not held up while the link is idle; the
                // short deadline lets the loop look at stop again.
                auto line = link.next_line(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
                if (!line) continue;
                // Held from opening the message until the answer is sent, so with() cannot see a
                // message recorded but not yet acted on.
                std::lock_guard guard(lock);
                auto message = session.open_desktop_line(*line);
                if (!message) continue;
                received.push_back(message->type + " " + message->payload);
                if (auto answer = checkouts.on_desktop_message(message->type, message->payload)) send_sealed(*answer);
            }
        });
    }
    template <class F>
    auto with(F f)
    {
        std::lock_guard guard(lock);
        return f();
    }
};

class CheckoutThroughThePhone : public db::testing::IsolatedHomeTest {
protected:
    // One command through the application's dispatcher, as the window sends it.
    commands::CallOutcome call(BridgeHarness& h, const std::string& name, nlohmann::json args)
    {
        // A recorder of its own for each call means the wait below can only be met by this
        // command's outcome.
        corvane::testing::CallRecorder recorder;
        EXPECT_TRUE(commands::dispatch_command({h.states, h.events, context_}, recorder.call(name, std::move(args))));
        EXPECT_TRUE(recorder.wait_for(1)) << name;
        return recorder.only();
    }
    app::AppContext context_;
};

TEST_F(CheckoutThroughThePhone, AnOfferIsAcceptedARevokeAnsweredAndADeletionOnThePhoneReclaimed)
{
    const fs::path folder = test_folder("checkout-phone");
    const fs::path socket = folder / "link.sock";
    HelperEnvironment env{{"CORVANE_BLE_HELPER_SOCKET", socket.string()}};
    // Declared before the harness because session_vault keeps a reference to it; locals are
    // destroyed in reverse order, so the lane outlives the bridge.
    ck::CredentialLane lane{ck::testing::file_pairing_store(folder / "pairing.json")};
    ASSERT_TRUE(lane.run(ck::vault_tasks::Save{ck::new_pairing_record(key_of(0x30), kPhonePairingId, "sim-phone-1",
                                                                       "Pocket phone")}));
    auto databases = open_checkout_databases(home_.path() / "data" / "com.corvane.app");
    BridgeHarness h;
    h.states.manage(databases);
    h.bridge.session_vault = [&lane](ck::VaultTask task) { return lane.run(std::move(task)); };
    install_session_seams(h.bridge);
    install_checkout_seams(h.bridge);
    h.start();
    h.post(DriverCommand{DriverCommand::Ensure{}});
    ASSERT_TRUE(wait_until([&] { return h.connection().bridge_running; }));

    auto link = phone_sim::PhoneLink::connect(socket, {}, std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(link.has_value()) << link.error();
    SimulatedPhone phone(std::move(*link));
    ASSERT_TRUE(wait_until([&] { return h.connection().connected && h.connection().checkout_capable; }));
    ASSERT_TRUE(phone.link.send_command(phone.session.hello_command()));
    auto ack = phone.link.next_line(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(ack.has_value());
    auto confirm = phone.session.receive_hello_ack(ack->dump());
    ASSERT_TRUE(confirm) << confirm.error();
    ASSERT_TRUE(phone.link.send_command(*confirm));
    ASSERT_TRUE(wait_until([&] { return session_established(h.bridge); }));
    phone.serve();

    const std::string kept = "6f1c2a44-0b7e-4c1d-9a55-0e2b6c7d8e91";
    const std::string withdrawn = "0d9e8f7a-6b5c-4d3e-2f1a-0b9c8d7e6f5a";
    // Only the kept token gets a row. The withdrawn one has none, so the status map checked at the
    // end has a single entry.
    add_checkout_row(databases->live().connection, kept, "checked-out", "+0 seconds");
    for (const auto& token : {kept, withdrawn}) {
        auto offer = call(h, "companion_send_checkout", {{"packetRaw", packet_for(token)}});
        EXPECT_TRUE(offer.ok) << offer.value.dump();
        EXPECT_EQ(offer.value, "accepted");
    }
    EXPECT_EQ(phone.with([&] { return phone.checkouts.held(); }), (std::vector<std::string>{kept, withdrawn}));
    // The same packet again is taken as the same checkout.
    auto again = run_task(companion_send_checkout(packet_for(kept), h.bridge));
    // Bounds the wait, since get() on a future that never settles would block for good.
    ASSERT_TRUE(settled(again));
    EXPECT_EQ(again.get(), Reply("accepted"));

    auto revoke = call(h, "companion_revoke_checkout", {{"token", withdrawn}});
    EXPECT_TRUE(revoke.ok);
    EXPECT_EQ(revoke.value, "revoked");
    auto revoke_again = run_task(companion_revoke_checkout(withdrawn, h.bridge));
    ASSERT_TRUE(settled(revoke_again));
    // A token the phone no longer holds is an ordinary reply, not an error: a Reply built from a
    // string holds a value.
    EXPECT_EQ(revoke_again.get(), Reply("not_found"));
    EXPECT_EQ(phone.with([&] { return phone.checkouts.held(); }), (std::vector<std::string>{kept}));

    // The phone's user deletes the checkout; the phone reconciles.
    phone.with([&] {
        // Deleting and reporting happen under one lock, so the reader cannot handle a desktop line
        // between them.
        EXPECT_TRUE(phone.checkouts.delete_checkout(kept));
        phone.send_sealed(phone.checkouts.reconcile_command({"frequency_peer"}));
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return phone.with([&] { return phone.checkouts.deleted().empty(); }); }))
        << "the phone never heard its deletion was reclaimed";
    {
        // The running bridge uses the same connection, so the read goes through the database lock.
        auto held = db::lock_selected_database(*databases, false);
        ASSERT_TRUE(held);
        EXPECT_EQ(checkout_statuses(held->connection()), (std::map<std::string, std::string>{{kept, "revoked"}}));
    }
    // The phone may hear the ack before the event is recorded, so the event is awaited too.
    ASSERT_TRUE(wait_until([&] { return h.events.count("companion:checkout-reclaimed") == 1; }));
    {
        // The label comes from the row add_checkout_row wrote, not from the offered packet, whose
        // label differs.
        std::lock_guard guard(h.events.mutex);
        for (const auto& [name, payload] : h.events.seen)
            if (name == "companion:checkout-reclaimed")
                EXPECT_EQ(payload, (nlohmann::json{{"token", kept}, {"label", "Label of " + kept}}));
    }
    // With the ack as the last message, no revoke has followed it for the deleted checkout.
    EXPECT_EQ(phone.with([&] { return phone.received.back(); }),
              "checkout_delete_ack {\"v\":2,\"kind\":\"delete_ack\",\"token\":\"" + kept + "\"}");
    // Zero means the offers, the revokes and their repeats left no waiter behind.
    EXPECT_EQ(pending_ack_count(h.bridge), 0u);
}

} // namespace
} // namespace corvane::ble_bridge::testing
