#pragma once
// The credential lane: every keychain operation on the pairing record runs
// here, one at a time, on the lane's own blocking thread, never on the
// caller's async worker. Each call has a deadline: a keychain that never
// answers (an unlock prompt nobody answers, a stuck keyring daemon) fails
// the call with a text when the deadline passes, instead of holding up every
// companion call behind it. The stuck keychain call keeps the lane until it
// returns, so no two keychain calls ever overlap; calls queued behind it fail
// at their own deadlines, and a call whose caller has given up is never
// started.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "companion_keys/pairing_record.h"
#include "companion_keys/pairing_store.h"

namespace corvane::companion_keys {

// One store operation.
namespace vault_tasks {
struct Save {
    PairingRecord record;
};
struct Load {};
struct Delete {};
} // namespace vault_tasks
using VaultTask = std::variant<vault_tasks::Save, vault_tasks::Load, vault_tasks::Delete>;
// A load's record (or none); save and delete answer none.
using VaultResult = std::optional<PairingRecord>;

// How long one call may take, from the moment it is asked for until its
// keychain call has answered: long enough to type a keyring password at an
// unlock prompt, short against the pairing timer.
inline constexpr std::chrono::milliseconds kCredentialCallLimit{30'000};

// The clock that deadlines are measured on; tests drive a manual one.
class LaneClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~LaneClock() = default;
    virtual time_point now() const = 0;
    // Waits on `wake` (whose mutex `lock` holds) until it is notified, the
    // clock reaches `deadline`, or spuriously; the caller re-checks.
    virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline) const = 0;
};
std::shared_ptr<const LaneClock> steady_lane_clock();

class CredentialLane {
public:
    CredentialLane(std::shared_ptr<PairingStore> store, std::shared_ptr<const LaneClock> clock = steady_lane_clock(),
                   std::chrono::milliseconds limit = kCredentialCallLimit);
    // Waits for the lane's thread to finish the call it runs (closing the
    // lane first); a process-wide lane is never destroyed.
    ~CredentialLane();
    CredentialLane(const CredentialLane&) = delete;
    CredentialLane& operator=(const CredentialLane&) = delete;

    // Runs one operation and waits for its answer, at most until the
    // deadline. Blocks the calling thread: async code calls it from the
    // blocking pool (runtime::run_blocking).
    std::expected<VaultResult, std::string> run(VaultTask task);

    // Stops taking calls: queued and later calls fail with the closed text.
    void close();

private:
    struct Job;
    void serve();
    std::expected<VaultResult, std::string> perform(VaultTask& task);

    std::shared_ptr<PairingStore> store_;
    std::shared_ptr<const LaneClock> clock_;
    std::chrono::milliseconds limit_;

    std::mutex lock_;
    std::condition_variable wake_; // the lane's thread: a job was queued or the lane closed
    std::deque<std::shared_ptr<Job>> queue_;
    bool closed_ = false;
    std::thread thread_; // started by the first call
};

// The process's lane over the Secret Service store, made on first use.
CredentialLane& companion_credential_lane();

// One operation on the pairing record through the process's lane.
std::expected<VaultResult, std::string> run_companion_vault_task(VaultTask task);

// The failure texts of the lane itself.
inline constexpr std::string_view kLaneClosedText = "OS credential-vault lane closed";
std::string lane_deadline_text(std::chrono::milliseconds limit);

} // namespace corvane::companion_keys
