#pragma once
// Replacing the live database with a prepared restore candidate while the
// application runs. The live connection is taken out of DbState, checkpointed
// and closed; a durable pre-restore snapshot is saved; the candidate is
// renamed over the live file and proven to be the file that was prepared;
// the database is reopened. Whatever happens, DbState ends with a usable
// connection, or with the live database marked unavailable by a text that
// says exactly what happened on disk.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "db/db_state.h"
#include "db/durable_file.h"
#include "db/open_connection.h"
#include "db/restore_candidate.h"
#include "db/restore_preview.h"

namespace corvane::app {
class EventSink;
}
namespace corvane::commands {
class CommandTable;
}

namespace corvane::db {

struct SwapOutcome {
    enum class Kind { NotInstalled, NotVerified, SidecarsRemain, DurabilityUnconfirmed, Installed };
    Kind kind = Kind::NotInstalled;
    std::string text;
};

struct InstallOutcome {
    enum class Kind { Refused, LiveClosed, Replaced, Installed };
    Kind kind = Kind::Refused;
    std::string text;
    Connection connection; // Refused: the connection it had; Installed: the new one
    std::optional<std::filesystem::path> pre_restore_snapshot;
    bool durability = false; // Replaced: only the folder sync failed
};

struct ConfirmableRestore {
    StagedRestoreFile staged;
    std::optional<SecretText> passphrase;
};

std::expected<ConfirmableRestore, std::string> take_confirmable_restore(const std::string& token);

std::expected<void, std::string> remove_side_files_or_fail(const std::filesystem::path& path);

SwapOutcome swap_in_restore_candidate(PreparedCandidate& candidate, StagingFileGuard& guard,
                                      const std::filesystem::path& candidate_path, const std::filesystem::path& live);

InstallOutcome install_staged_restore(Connection live_connection, const std::filesystem::path& live,
                                      const StagedRestoreFile& staged, const std::filesystem::path& snapshots,
                                      const std::optional<SecretText>& passphrase);

// Opens the live database as the window's commands use it.
std::expected<Connection, DbOpenError> reopen_live_database(const std::filesystem::path& live);

std::expected<void, std::string> confirm_restore(DbState& state, const std::filesystem::path& data_folder,
                                                 const std::string& token, app::EventSink& events);

std::expected<void, std::string> restore_managed_snapshot(DbState& state, const std::filesystem::path& data_folder,
                                                          const std::string& file_name, app::EventSink& events);

// The recovery window's failure record for a restore that changed nothing.
nlohmann::json restore_failure_live_untouched(const std::string& text, bool restore_may_help);

void register_restore_install_commands(commands::CommandTable& table);

} // namespace corvane::db
