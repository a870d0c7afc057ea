#include "app/data_setup.h"

#include <unistd.h>

#include <cstdio>

#include "base/app_identity.h"
#include "base/log_targets.h"
#include "app/recovery_state.h"
#include "db/version_marker.h"
#include "audio/dictation_files.h"
#include "db/open_databases.h"
#include "interviews/raw_recordings.h"
#include "launch_gate/gate_process.h"
#include "launch_gate/gate_replay.h"
#include "platform/app_data_dir.h"
#include "platform/file_lock.h"
#include "base/private_files.h"

namespace corvane::app {

namespace {

std::string_view show_startup_failure(StateRegistry& states, std::filesystem::path data_dir, StartupFailureCause cause,
                                      int lock_fd)
{
    log::kStartupLog.error("startup failed ({}): {}", startup_failure_kind_name(cause.kind), startup_failure_message(cause));
    if (states.try_get<RecoveryState>()) {
        // First registration wins; this failure's lock is not needed.
        if (lock_fd >= 0) ::close(lock_fd);
    } else {
        states.manage(std::make_shared<RecoveryState>(std::move(data_dir), std::move(cause), lock_fd));
    }
    return kRecoveryWindow;
}

// Takes instance.lock; the descriptor, -1 when the lock could not be taken
// for a reason other than another process holding it, or a failure.
std::optional<int> take_instance_lock(const std::filesystem::path& data_dir, const DataSetupOptions& options)
{
    // The gate of this process may already hold it.
    if (int held = launch_gate::take_instance_lock(); held >= 0) return held;
    auto outcome = platform::try_lock_file(data_dir, "instance.lock", options.lock_tries, options.lock_interval);
    if (auto* locked = std::get_if<platform::FileLocked>(&outcome)) return locked->descriptor;
    if (std::holds_alternative<platform::FileLockBusy>(outcome)) return std::nullopt;
    const std::string& error = std::get<platform::FileLockFailed>(outcome).error;
    std::fprintf(stderr,
                 "[db] could not take the single-instance lock (%s); starting anyway. Run only one copy of Corvane against "
                 "this database.\n",
                 error.c_str());
    log::kStartupLog.warn("could not take the single-instance lock ({}); starting anyway", error);
    return -1;
}

// The data folder is the owner's alone. One made by an earlier build (0755,
// with 0644 databases) is tightened here, before anything in it is opened;
// what cannot be changed is logged and the start goes on.
void make_data_folder_private(const std::filesystem::path& data_dir)
{
    if (auto made = platform::create_private_folders(data_dir); !made) {
        log::kStartupLog.warn("could not create the data folder {}: {}", data_dir.string(), made.error().message());
        return;
    }
    auto outcome = platform::make_folder_private(data_dir);
    if (outcome.changed > 0)
        log::kStartupLog.info("made {} items in the data folder readable by this user only", outcome.changed);
    for (const auto& failure : outcome.failures)
        log::kStartupLog.warn("could not make {} readable by this user only; check who owns it", failure);
}

} // namespace

RecoveryState::~RecoveryState()
{
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void RecoveryState::replace(StartupFailureCause failure, int instance_lock_fd)
{
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
    if (lock_fd_ >= 0 && lock_fd_ != instance_lock_fd) ::close(lock_fd_);
    lock_fd_ = instance_lock_fd;
}

StartupFailure RecoveryState::startup_failure() const
{
    StartupFailure record;
    {
        std::lock_guard lock(mutex_);
        record = build_startup_failure(failure_, data_dir_.empty() ? std::filesystem::path() : data_dir_ / db::kSnapshotsFolderName);
    }
    record.restore_may_help = restore_may_help.load();
    return record;
}

std::unique_ptr<platform::KeychainOps> database_key_keychain()
{
    auto identifier = app_identity::get();
    return platform::make_secret_service_keychain(std::string(identifier.value_or(platform::kDefaultKeychainService)),
                                                  std::string(platform::kDatabaseKeyAccount));
}

std::string_view set_up_data(StateRegistry& states, const AppContext& context, const DataSetupOptions& options)
{
    // From here on a newly started copy can pass its gate; it then meets
    // the instance lock.
    launch_gate::release_gate_lock();
    auto resolved = options.data_dir ? std::expected<std::filesystem::path, std::string>(*options.data_dir)
                                     : platform::app_data_dir(context.config.bundle_identifier);
    launch_gate::replay_launch_gate_log(resolved ? std::optional(*resolved) : std::nullopt);
    if (!resolved)
        return show_startup_failure(states, {}, StartupFailureCause::with_detail(StartupFailureKind::DataDir, resolved.error()), -1);
    const std::filesystem::path data_dir = *resolved;

    make_data_folder_private(data_dir);
    auto lock_fd = take_instance_lock(data_dir, options);
    if (!lock_fd) return show_startup_failure(states, data_dir, StartupFailureCause::plain(StartupFailureKind::AnotherInstance), -1);

    // Written before the databases open: once this build has started against
    // the folder, every older build refuses it.
    if (auto refused = check_version_marker(data_dir, context.config.version))
        return show_startup_failure(states, data_dir, std::move(*refused), *lock_fd);
    // Recordings a crash left in our temporary folder go before anything else
    // is opened.
    audio::remove_leftover_dictation_files(data_dir / "temp");
    // Raw interview recordings are working files: a week is long enough for
    // any import to have finished or been retried.
    interviews::remove_expired_raw_recordings(data_dir, std::chrono::system_clock::now());

    std::shared_ptr<platform::KeychainOps> keychain = options.keychain;
    if (!keychain) keychain = database_key_keychain();

    db::OpenDatabasesOptions open;
    open.data_dir = data_dir;
    open.instance_lock_fd = *lock_fd;
    open.keychain = keychain.get();
    open.steps = options.steps;
    open.on_work = options.on_startup_work;
    auto opened = db::open_databases(open);
    if (!opened) return show_startup_failure(states, data_dir, std::move(opened.error().cause), opened.error().instance_lock_fd);

    if (!states.try_get<db::DbState>()) states.manage(std::shared_ptr<db::DbState>(std::move(*opened)));
    return kMainWindow;
}

} // namespace corvane::app
