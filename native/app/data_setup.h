#pragma once
// The data part of the set-up step, the one call the shell makes before it
// opens its first window:
//
//   auto window = app::set_up_data(states, context);   // "main" or "recovery"
//
// It resolves the data folder, takes `instance.lock` (10 tries, 300 ms
// apart), checks and writes the version marker `last-opened-by.json`, opens
// the live and demo databases (keychain account "database-key"), and then
// registers either DbState (answer "main") or RecoveryState with the start-up
// failure (answer "recovery"). The shell opens the window of that label; the
// recovery window must refuse to close while
// RecoveryState::restore_in_progress is set.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "config/app_context.h"
#include "base/state_registry.h"
#include "db/migration_steps.h"
#include "db/open_databases.h"
#include "platform/keychain.h"

namespace corvane::app {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kRecoveryWindow = "recovery";

struct DataSetupOptions {
    // The application data folder; by default $XDG_DATA_HOME/<bundle identifier>.
    std::optional<std::filesystem::path> data_dir;
    // The keychain of the database key; by default the Secret Service under
    // the recorded bundle identifier, account "database-key".
    std::shared_ptr<platform::KeychainOps> keychain;
    int lock_tries = 10;
    std::chrono::milliseconds lock_interval{300};
    std::span<const db::MigrationStep> steps = db::migration_steps();
    // Told, on the calling thread, when a long piece of start-up work begins
    // (updating an existing database to this version): the shell shows
    // db::startup_work_text of it while the user waits. May be empty.
    std::function<void(db::StartupWork)> on_startup_work;
};

// Returns the label of the window to open: kMainWindow or kRecoveryWindow.
std::string_view set_up_data(StateRegistry& states, const AppContext& context, const DataSetupOptions& options = {});

// The keychain of the database key in this process: the Secret Service under
// the recorded bundle identifier (com.corvane.app before it is recorded).
std::unique_ptr<platform::KeychainOps> database_key_keychain();

} // namespace corvane::app
