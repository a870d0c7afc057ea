// Whole pairings between the desktop's ceremony and the simulated phone,
// with the record saved through the credential lane the way the bridge
// saves it: both ends end with the same k_pair and showed the same code,
// nothing in the log holds the key, and a keychain that never answers ends
// the save as the ceremony's persist failure at the lane's deadline.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "base/log.h"
#include "app/tests/log_capture.h"
#include "ble_protocol/wire_text.h"
#include "companion_keys/credential_lane.h"
#include "companion_keys/pairing_store.h"
#include "companion_keys/tests/lane_fixtures.h"
#include "companion_keys/test_store/file_pairing_store.h"
#include "pairing_ceremony/tests/ceremony_rig.h"
#include "platform/tests/real_keyring.h"

namespace corvane::pairing_ceremony {
namespace {

using testing::CeremonyRig;
using testing::describe;
namespace ck = companion_keys;

constexpr std::string_view kPairingLog = "corvane_lib::ble_bridge::pairing";

// Carries out effects as the bridge does: pair messages to the phone, the
// record saved through the lane, the step after the save fed back in; every
// line that leaves the desktop is logged, as the bridge's debug log does.
struct PairingRunner {
    PairingRunner(CeremonyRig& r, ck::CredentialLane& l) : rig(r), lane(l) {}
    CeremonyRig& rig;
    ck::CredentialLane& lane;
    std::vector<std::string> saved_errors;
    std::optional<SecretKey> last_key; // the k_pair the last save was given

    void run(std::vector<PairingEffect> queue)
    {
        for (std::size_t i = 0; i < queue.size(); ++i) {
            const PairingEffect effect = queue[i];
            if (auto message = pair_msg_of(effect)) {
                auto line = encode_pair_msg(*message);
                ASSERT_TRUE(line.has_value());
                log::info(kPairingLog, "pairing: sending {}", *line);
                rig.send_to_phone(*message);
            } else if (const auto* set = std::get_if<effects::SetStatus>(&effect)) {
                if (const auto* failed = std::get_if<phases::Failed>(&set->phase); failed && failed->failed_detail)
                    log::warn(kPairingLog, "pairing failed: reason={} detail={}", failed->reason, *failed->failed_detail);
                log::info(kPairingLog, "companion:pairing {}", pairing_status_json(rig.status.snapshot()));
            } else if (const auto* persist = std::get_if<effects::PersistRecord>(&effect)) {
                last_key = persist->k_pair;
                auto saved = lane.run(ck::vault_tasks::Save{
                    ck::new_pairing_record(persist->k_pair, persist->pairing_id, persist->device_id, persist->device_name)});
                std::vector<PairingEffect> next;
                if (saved) {
                    auto ack = encode_pair_msg(pair_commit_ack(persist->ack_mac));
                    ASSERT_TRUE(ack.has_value());
                    log::info(kPairingLog, "pairing: sending {}", *ack);
                    rig.send_to_phone(pair_commit_ack(persist->ack_mac));
                    next = pairing_ceremony_step(rig.ceremony, rig.status, events::Persisted{});
                } else {
                    saved_errors.push_back(saved.error());
                    log::error(kPairingLog, "pairing: keyring save failed: {}", saved.error());
                    next = pairing_ceremony_step(rig.ceremony, rig.status, events::PersistFailed{});
                }
                queue.insert(queue.end(), next.begin(), next.end());
            }
        }
    }
    void feed(const PairingEvent& event)
    {
        auto out = pairing_ceremony_step(rig.ceremony, rig.status, event);
        run(std::move(out));
    }
    // One whole pairing by the ordinary road; the code both screens show.
    std::pair<std::string, std::string> pair()
    {
        feed(events::Start{});
        feed(events::Candidate{"dev-7", "Ann's phone"});
        feed(rig.from_phone());
        const std::string desktop_code = std::get<states::Displaying>(rig.ceremony.state()).code;
        const std::string phone_code = rig.phone.comparison_code().value_or("");
        feed(events::Confirm{});
        rig.phone_outbox = rig.phone.user_confirms();
        feed(rig.from_phone());
        return {desktop_code, phone_code};
    }
};

// Every form the key could take in a text: base64, hex either case, raw.
std::vector<std::string> key_text_forms(const SecretKey& key)
{
    const std::string hex = ble_protocol::lower_hex(key.data(), SecretKey::size);
    std::string upper = hex;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string b64 = ble_protocol::encode_base64(key.data(), SecretKey::size);
    return {b64, b64.substr(0, 43), b64.substr(8, 20), hex, upper, hex.substr(0, 24),
            std::string(reinterpret_cast<const char*>(key.data()), 12)};
}

TEST(FullCeremony, DesktopAndPhoneAgreeAndTheRecordIsInTheKeyring)
{
    const auto& error = platform::testing::RealKeyringSession::ensure();
    ASSERT_FALSE(error.has_value()) << *error;
    CeremonyRig rig(11);
    PairingRunner runner(rig, ck::companion_credential_lane());
    corvane::testing::LogCapture capture;
    const auto [desktop_code, phone_code] = runner.pair();

    EXPECT_EQ(desktop_code, phone_code);
    EXPECT_EQ(desktop_code.size(), 6u);
    EXPECT_EQ(desktop_code.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(ceremony_state_name(rig.ceremony.state()), "Committed");
    EXPECT_EQ(rig.phone.state(), phone_sim::PhonePairingState::Paired) << "the phone checked the acknowledgement";
    EXPECT_EQ(rig.status.snapshot().phase, PairingPhase(phases::Committed{"Ann's phone"}));

    // The keyring holds the record; its key is the phone's key.
    auto loaded = ck::run_companion_vault_task(ck::vault_tasks::Load{});
    ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << (loaded ? "none" : loaded.error());
    const ck::PairingRecord& record = **loaded;
    auto k_pair = ck::pairing_key_of(record);
    ASSERT_TRUE(k_pair);
    ASSERT_TRUE(rig.phone.k_pair());
    EXPECT_TRUE(ble_protocol::equal_in_constant_time(k_pair->view(), rig.phone.k_pair()->view()));
    EXPECT_EQ(record.pairing_id, rig.phone.pairing_id());
    EXPECT_EQ(record.device_id, "dev-7");
    EXPECT_EQ(record.device_name, "Ann's phone");
    EXPECT_EQ(record.epoch, 0u);
    EXPECT_FALSE(record.confirmed);

    // Nothing that left the desktop or reached the log holds the key.
    const std::string log_text = capture.text();
    ASSERT_NE(log_text.find("pair_commit_ack"), std::string::npos) << "the capture saw the ceremony";
    for (const auto& form : key_text_forms(*k_pair)) {
        EXPECT_EQ(log_text.find(form), std::string::npos) << "the log holds the key as " << form;
        for (const auto& line : rig.desktop_lines) EXPECT_EQ(line.find(form), std::string::npos) << line;
    }
    ASSERT_TRUE(ck::run_companion_vault_task(ck::vault_tasks::Delete{}).has_value());
}

// The keychain hangs behind an unlock prompt: the save fails at the lane's
// deadline, the ceremony takes it as its persist failure (the phone is told,
// scanning restarts), and neither the error nor the log holds the key.
TEST(FullCeremony, KeychainThatNeverAnswersIsThePersistFailureAtTheDeadline)
{
    auto store = std::make_shared<ck::testing::StallingStore>();
    auto clock = std::make_shared<ck::testing::ManualLaneClock>();
    ck::CredentialLane lane(store, clock, ck::kCredentialCallLimit);
    ck::testing::ReleaseAtEnd release(*store);
    CeremonyRig rig(12);
    PairingRunner runner(rig, lane);
    corvane::testing::LogCapture capture;

    auto pairing = std::async(std::launch::async, [&] { return runner.pair(); });
    store->wait_until_entered(1);
    clock->wait_for_waiters(1);
    EXPECT_EQ(ceremony_state_name(rig.ceremony.state()), "Committing") << "the ceremony waits for the save";
    clock->advance(ck::kCredentialCallLimit);
    pairing.get();

    ASSERT_EQ(runner.saved_errors.size(), 1u);
    EXPECT_EQ(runner.saved_errors[0], ck::lane_deadline_text(ck::kCredentialCallLimit));
    EXPECT_EQ(ceremony_state_name(rig.ceremony.state()), "Scanning") << "a failed save is retried";
    EXPECT_EQ(rig.status.snapshot().phase, PairingPhase(phases::Failed{"persist_failed", "cancelled"}));
    EXPECT_EQ(rig.phone.cancel_reason(), "cancelled");
    EXPECT_EQ(rig.phone.state(), phone_sim::PhonePairingState::Cancelled);

    const std::string log_text = capture.text();
    EXPECT_NE(log_text.find("pairing: keyring save failed: OS credential-vault call did not finish"), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("pairing failed: reason=cancelled detail=persist_failed"), std::string::npos);
    EXPECT_NE(log_text.find("[companion keys] the keychain did not answer a save"), std::string::npos);
    ASSERT_TRUE(runner.last_key);
    for (const auto& form : key_text_forms(*runner.last_key)) {
        EXPECT_EQ(log_text.find(form), std::string::npos) << "the log holds the key as " << form;
        EXPECT_EQ(runner.saved_errors[0].find(form), std::string::npos);
    }
}

// The same pairing with the test build's file store behind the lane: the
// record it wrote reads back with the phone's key.
TEST(FullCeremony, PairsIntoTheTestFileStore)
{
    const auto file = std::filesystem::temp_directory_path() / ("corvane-ceremony-" + std::to_string(::getpid()) + ".json");
    std::filesystem::remove(file);
    ck::CredentialLane lane(ck::testing::file_pairing_store(file));
    CeremonyRig rig(13);
    PairingRunner runner(rig, lane);
    runner.pair();
    auto loaded = lane.run(ck::vault_tasks::Load{});
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    auto key = ck::pairing_key_of(**loaded);
    ASSERT_TRUE(key && rig.phone.k_pair());
    EXPECT_TRUE(ble_protocol::equal_in_constant_time(key->view(), rig.phone.k_pair()->view()));
    std::filesystem::remove(file);
}

} // namespace
} // namespace corvane::pairing_ceremony
