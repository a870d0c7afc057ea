/*
 * Hands pairing-record operations to one worker thread and lets each caller give up at its
 * deadline. A caller in `run` queues a shared job and sleeps on that job's condition variable,
 * while `serve` takes jobs in queue order, has `perform` call the store and writes the answer into
 * the job. One mutex guards the queue, the closed flag and the jobs' flags and results; it is
 * released during the keychain call so that callers can still time out.
 */
#include "companion_keys/credential_lane.h"

#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/keychain.h"

namespace corvane::companion_keys {

namespace {

constexpr std::string_view kCompanionKeysLog = "corvane_lib::companion_keys";

class SteadyLaneClock final : public LaneClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline) const override
    {
        wake.wait_until(lock, deadline);
    }
};

std::string_view vault_task_name(const VaultTask& task)
{
    // The numbers follow the order of the alternatives in `VaultTask`, so reordering that variant
    // would put wrong names in the log.
    switch (task.index()) {
    case 0: return "save";
    case 1: return "load";
    default: return "delete";
    }
}

} // namespace

// Held by both the waiting caller and the lane's thread, so a late answer still has somewhere to
// go after the caller has timed out and left.
struct CredentialLane::Job {
    VaultTask task;
    LaneClock::time_point deadline;
    bool abandoned = false; // the caller gave up: never start it
    bool done = false;
    std::expected<VaultResult, std::string> result;
    std::condition_variable finished;
};

std::shared_ptr<const LaneClock> steady_lane_clock()
{
    static const auto clock = std::make_shared<SteadyLaneClock>();
    return clock;
}

std::string lane_deadline_text(std::chrono::milliseconds limit)
{
    // Dividing by 1000.0 keeps fractions of a second: a limit of 1500 ms reads as 1.5 s.
    return fmt::format("OS credential-vault call did not finish within {} s: the keyring is not answering (an unlock "
                       "prompt may be waiting). Unlock your login keyring, for example in Passwords and Keys, then "
                       "try again",
                       limit.count() / 1000.0);
}

CredentialLane::CredentialLane(std::shared_ptr<PairingStore> store, std::shared_ptr<const LaneClock> clock,
                               std::chrono::milliseconds limit)
    : store_(std::move(store)), clock_(std::move(clock)), limit_(limit)
{
}

CredentialLane::~CredentialLane()
{
    // Closing must come before the join, since an idle `serve` sleeps until a job arrives or the
    // lane closes. The thread is not joinable if no call ever started it.
    close();
    if (thread_.joinable()) thread_.join();
}

void CredentialLane::close()
{
    std::lock_guard guard(lock_);
    closed_ = true;
    wake_.notify_all();
}

std::expected<VaultResult, std::string> CredentialLane::run(VaultTask task)
{
    auto job = std::make_shared<Job>();
    job->task = std::move(task);
    std::unique_lock lock(lock_);
    // Set before queueing, so time spent behind other jobs counts: with a 30 s limit, 20 s in the
    // queue leaves 10 s for the job itself.
    job->deadline = clock_->now() + limit_;
    if (closed_) return std::unexpected(std::string(kLaneClosedText));
    if (!thread_.joinable()) {
        try {
            // `lock_` is held here, so the new thread blocks at its first lock until this call
            // waits. If the start fails, nothing has been queued and the next call tries again.
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error& error) {
            return std::unexpected(fmt::format("OS can't spawn worker thread: {}", error.what()));
        }
    }
    queue_.push_back(job);
    wake_.notify_all();
    while (!job->done && clock_->now() < job->deadline) clock_->wait(lock, job->finished, job->deadline);
    // Looked at before giving up, so an answer that is stored just as the deadline passes is still
    // returned.
    if (job->done) return std::move(job->result);
    job->abandoned = true;
    log::warn(kCompanionKeysLog, "[companion keys] the keychain did not answer a {} of the pairing record within {} ms",
              vault_task_name(job->task), limit_.count());
    return std::unexpected(lane_deadline_text(limit_));
}

void CredentialLane::serve()
{
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        // Waking with an empty queue means the lane is closed. Jobs still queued at closing are
        // answered first, so their callers need not wait for their deadlines.
        if (queue_.empty()) return;
        std::shared_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        if (job->abandoned) continue;
        if (closed_) {
            job->result = std::unexpected(std::string(kLaneClosedText));
            job->done = true;
            job->finished.notify_all();
            continue;
        }
        lock.unlock();
        // The whole application's keychain work shares one permit: the
        // database key's calls and these never overlap either.
        bool skipped = false;
        // `lock_` must not be held while waiting for the permit, or callers could neither queue
        // jobs nor wake to time out.
        auto result = platform::KeychainLane::shared().run([&]() -> std::expected<VaultResult, std::string> {
            {
                // The caller may have given up while this thread waited for the permit, so the
                // flag is read again just before the store is touched.
                std::lock_guard guard(lock_);
                skipped = job->abandoned;
            }
            if (skipped) return VaultResult{};
            return perform(job->task);
        });
        lock.lock();
        if (skipped) continue;
        job->result = std::move(result);
        job->done = true;
        job->finished.notify_all();
    }
}

std::expected<VaultResult, std::string> CredentialLane::perform(VaultTask& task)
{
    // An exception that escaped the lane's thread would end the process, so it becomes this one
    // call's error text.
    try {
        if (auto* save = std::get_if<vault_tasks::Save>(&task)) {
            auto saved = store_->save(save->record);
            if (!saved) return std::unexpected(std::move(saved.error()));
            return VaultResult{};
        }
        if (std::holds_alternative<vault_tasks::Load>(task)) return store_->load();
        auto removed = store_->remove();
        if (!removed) return std::unexpected(std::move(removed.error()));
        return VaultResult{};
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("OS credential-vault task failed: {}", error.what()));
    }
}

CredentialLane& companion_credential_lane()
{
    // Never destroyed: a keychain call may still be running at exit.
    static auto* lane = new CredentialLane(system_pairing_store());
    return *lane;
}

std::expected<VaultResult, std::string> run_companion_vault_task(VaultTask task)
{
    return companion_credential_lane().run(std::move(task));
}

} // namespace corvane::companion_keys
