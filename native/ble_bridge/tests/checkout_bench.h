#pragma once
// A bridge with an established companion session under keys the test knows:
// the lines it posts for the helper are read from its control channel and
// opened as the phone opens them, and the phone's commands are sealed the
// way the phone seals them and handed to the bridge's inbound routing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "base/async_runtime.h"
#include "base/state_registry.h"
#include "app/tests/recorders.h"
#include "ble_bridge/ble_bridge_state.h"
#include "ble_bridge/checkout_commands.h"
#include "ble_bridge/companion_session.h"
#include "ble_bridge/landed_bundles.h"
#include "ble_bridge/tests/bridge_harness.h"
#include "ble_protocol/command.h"
#include "ble_protocol/companion_crypto.h"
#include "ble_protocol/wire_text.h"
#include "db/db_state.h"
#include "db/migrations.h"
#include "db/tests/db_test_support.h"
#include "phone_sim/phone_wire.h"
#include "sidecar/channel.h"

namespace corvane::ble_bridge::testing {

namespace bp = ble_protocol;

inline bp::SecretKey key_of(std::uint8_t first)
{
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bp::SecretKey(bytes);
}

// One session message the desktop sent, opened under its key.
struct SentMessage {
    std::string type;
    std::string payload;
};

struct SealedBridge {
    static constexpr std::uint64_t kEpoch = 7;
    app::StateRegistry states;
    corvane::testing::RecordedEvents events;
    BleBridgeState& bridge = states.emplace<BleBridgeState>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::optional<sidecar::Receiver<DriverCommand>> posted;
    BridgeApp app{&states, &events};
    std::uint64_t phone_seq = 0;

    SealedBridge()
    {
        auto [tx, rx] = sidecar::make_channel<DriverCommand>();
        bridge.driver_tx.emplace(std::move(tx));
        posted.emplace(std::move(rx));
        bridge.pending_acks.clock = clock;
        install_session_seams(bridge);
        install_checkout_seams(bridge);
        std::lock_guard guard(bridge.session_lock);
        bridge.session.established = true;
        bridge.session.key_d2p = key_of(0x10);
        bridge.session.key_p2d = key_of(0x60);
        bridge.session.epoch = kEpoch;
    }

    void connect(bool checkout_capable = true)
    {
        std::lock_guard guard(bridge.connection_lock);
        bridge.connection.connected = true;
        bridge.connection.checkout_capable = checkout_capable;
    }

    // The phone's command, sealed with its next number and routed as a
    // "cmd" line's payload is.
    void phone_sends(bp::CommandBody body)
    {
        const std::string text = phone_sim::wire::command_text(std::move(body));
        bp::Bytes frame = bp::seal_frame(key_of(0x60), 1, kEpoch, ++phone_seq, bp::bytes_of(text));
        auto inbound = bridge.seam(&BridgeSeams::inbound_command);
        ASSERT_TRUE(inbound);
        inbound(app, bridge.pairing_generation.load(), std::move(frame));
    }

    // The session messages posted so far (waiting up to `within` for the
    // first when `at_least` asks for one), opened as the phone opens them.
    std::vector<SentMessage> sent(std::size_t at_least = 0, std::chrono::milliseconds within = std::chrono::seconds(10))
    {
        std::vector<SentMessage> out;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (true) {
            auto until = out.size() < at_least ? deadline : std::chrono::steady_clock::now();
            auto got = posted->recv_until(until);
            if (got.status != sidecar::RecvStatus::Item) return out;
            auto* line = std::get_if<DriverCommand::Line>(&got.item->body);
            if (!line) continue;
            auto parsed = nlohmann::json::parse(line->text);
            auto frame = bp::decode_base64_canonical(parsed.at("payload_b64").get<std::string>());
            EXPECT_TRUE(frame.has_value());
            auto opened = bp::open_frame(key_of(0x10), *frame);
            EXPECT_TRUE(opened.has_value());
            if (!opened) continue;
            EXPECT_EQ(opened->epoch, kEpoch);
            out.push_back({parsed.at("type").get<std::string>(), std::string(opened->payload.begin(), opened->payload.end())});
        }
    }

    std::vector<nlohmann::json> events_named(std::string_view name)
    {
        std::lock_guard guard(events.mutex);
        std::vector<nlohmann::json> out;
        for (const auto& [event, payload] : events.seen)
            if (event == name) out.push_back(payload);
        return out;
    }
};

// A live and a demo SQLCipher file in `data`, migrated, each with the
// student s1 that checkout rows belong to.
inline std::shared_ptr<db::DbState> open_checkout_databases(const std::filesystem::path& data)
{
    std::filesystem::create_directories(data);
    auto live = db::testing::open_test_database(data / "corvane.db", 0x41);
    auto demo = db::testing::open_test_database(data / "corvane_demo.db", 0x41);
    EXPECT_TRUE(db::run_migrations(live).has_value());
    EXPECT_TRUE(db::run_migrations(demo).has_value());
    for (db::Connection* conn : {&live, &demo})
        db::testing::exec_ok(*conn, "INSERT INTO students (id, name) VALUES ('s1', 'Ann')");
    return std::make_shared<db::DbState>(data / "corvane.db", std::move(live), std::move(demo), -1);
}

// A checkout row of student s1 checked out `age` ago ("-5 minutes").
inline void add_checkout_row(db::Connection& conn, const std::string& token, const std::string& status,
                             const std::string& age = "-5 minutes")
{
    db::testing::exec_ok(conn, "INSERT INTO checked_out_observations (token, student_id, label, manifest, checked_out_at, "
                               "status) VALUES ('" + token + "', 's1', 'Label of " + token +
                                   "', '{}', datetime('now', '" + age + "'), '" + status + "')");
}

inline std::map<std::string, std::string> checkout_statuses(db::Connection& conn)
{
    auto stmt = conn.prepare("SELECT token, status FROM checked_out_observations ORDER BY token");
    std::map<std::string, std::string> out;
    while (stmt && *stmt->step()) out[*stmt->column_text(0)] = *stmt->column_text(1);
    return out;
}

// A sealed bridge beside real live and demo databases in the isolated home's
// data folder, where the inbox lives too.
class CheckoutDatabasesTest : public db::testing::IsolatedHomeTest {
protected:
    void SetUp() override
    {
        db::testing::IsolatedHomeTest::SetUp();
        data_ = home_.path() / "data" / "com.corvane.app";
        databases_ = open_checkout_databases(data_);
        b_.states.manage(databases_);
    }
    void TearDown() override { set_landed_manifest_reader({}); }

    db::Connection& conn(bool demo) { return demo ? databases_->demo().connection : databases_->live().connection; }

    std::filesystem::path data_;
    SealedBridge b_;
    std::shared_ptr<db::DbState> databases_;
};

// Runs a command's task on the application's runtime.
template <class T>
std::future<T> run_task(asio::awaitable<T> task)
{
    return asio::co_spawn(runtime::async_executor(), std::move(task), asio::use_future);
}

template <class T>
bool settled(std::future<T>& future, std::chrono::milliseconds within = std::chrono::seconds(10))
{
    return future.wait_for(within) == std::future_status::ready;
}

} // namespace corvane::ble_bridge::testing
