// The pairing record's stores: the Secret Service item on a real keyring
// daemon (a private bus and a temporary keyring), and the test-only file
// store, through the same cases.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "companion_keys/credential_lane.h"
#include "companion_keys/pairing_store.h"
#include "companion_keys/test_store/file_pairing_store.h"
#include "platform/tests/real_keyring.h"

namespace corvane::companion_keys {
namespace {

PairingRecord sample_pairing_record(std::uint8_t fill, std::string name)
{
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return new_pairing_record(ble_protocol::SecretKey(bytes), std::string(64, 'c'), "dev-" + std::to_string(fill), std::move(name));
}

// The cases every store passes; `put_text` stores a raw text as the record.
void pairing_store_round_trip(PairingStore& store, const std::function<void(std::string_view)>& put_text)
{
    auto nothing = store.load();
    ASSERT_TRUE(nothing.has_value()) << nothing.error();
    EXPECT_FALSE(nothing->has_value()) << "no record loads as none";
    ASSERT_TRUE(store.remove().has_value()) << "deleting a missing record succeeds";

    const PairingRecord first = sample_pairing_record(1, "Phone A");
    PairingRecord second = sample_pairing_record(2, "Phone B");
    second.epoch = 12;
    second.confirmed = true;
    ASSERT_TRUE(store.save(first).has_value());
    ASSERT_TRUE(store.save(second).has_value());
    auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << (loaded ? "none" : loaded.error());
    EXPECT_EQ(**loaded, second) << "the second save replaced the first";

    // A record written without `confirmed` (an older writer) reads as unconfirmed.
    put_text(R"({"k_pair_b64":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=","pairing_id":")" + std::string(64, 'c') +
             R"(","device_id":"d","device_name":"n","epoch":5,"future":true})");
    auto older = store.load();
    ASSERT_TRUE(older.has_value() && older->has_value()) << (older ? "none" : older.error());
    EXPECT_FALSE((*older)->confirmed);
    EXPECT_EQ((*older)->epoch, 5u);

    // One without `epoch` is an error naming it, never an absent pairing.
    put_text(R"({"k_pair_b64":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=","pairing_id":"x","device_id":"d","device_name":"n"})");
    auto damaged = store.load();
    ASSERT_FALSE(damaged.has_value());
    EXPECT_NE(damaged.error().find("missing field `epoch`"), std::string::npos) << damaged.error();
    EXPECT_EQ(damaged.error().find("AQEBAQEB"), std::string::npos) << "the failure quotes the key";

    ASSERT_TRUE(store.remove().has_value());
    auto gone = store.load();
    ASSERT_TRUE(gone.has_value());
    EXPECT_FALSE(gone->has_value());
}

TEST(PairingStore, SecretServiceItemRoundTrip)
{
    const auto& error = platform::testing::RealKeyringSession::ensure();
    ASSERT_FALSE(error.has_value()) << *error;
    auto raw = platform::make_secret_service_keychain(std::string(kPairingService), std::string(kPairingAccount));
    // The process's own store and lane, as the bridge uses them.
    CredentialLane& lane = companion_credential_lane();
    struct LaneStore final : PairingStore {
        CredentialLane& lane;
        explicit LaneStore(CredentialLane& l) : lane(l) {}
        std::expected<void, std::string> save(const PairingRecord& r) override
        {
            auto done = lane.run(vault_tasks::Save{r});
            if (!done) return std::unexpected(done.error());
            return {};
        }
        std::expected<std::optional<PairingRecord>, std::string> load() override { return lane.run(vault_tasks::Load{}); }
        std::expected<void, std::string> remove() override
        {
            auto done = lane.run(vault_tasks::Delete{});
            if (!done) return std::unexpected(done.error());
            return {};
        }
    } through_lane(lane);
    pairing_store_round_trip(through_lane, [&](std::string_view text) { ASSERT_TRUE(raw->set_password(text).has_value()); });

    // The record is one generic item under service and account, found by
    // the Secret Service's own command-line client.
    ASSERT_TRUE(run_companion_vault_task(vault_tasks::Save{sample_pairing_record(3, "Phone C")}).has_value());
    std::string found = platform::testing::command_output(
        "secret-tool lookup service 'Corvane Companion' account pairing-v2 2>&1");
    EXPECT_NE(found.find(R"("device_name":"Phone C")"), std::string::npos) << found;
    ASSERT_TRUE(run_companion_vault_task(vault_tasks::Delete{}).has_value());
}

TEST(PairingStore, TestFileStoreRoundTrip)
{
    const auto folder = std::filesystem::temp_directory_path() / ("corvane-pairing-file-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto file = folder / "pairing-record.json";
    auto store = testing::file_pairing_store(file);
    pairing_store_round_trip(*store, [&](std::string_view text) { std::ofstream(file) << text; });

    ASSERT_TRUE(store->save(sample_pairing_record(4, "Phone D")).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the key: owner only";
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace corvane::companion_keys
