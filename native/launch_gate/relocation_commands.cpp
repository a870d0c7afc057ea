/*
 * Connects the page to the state file that the launch gate reads at the next start. The page
 * records a found update or asks for the copy offer on restart; both go through change_state,
 * which loads the state, changes it and saves it. In the other direction the page collects the
 * note left by a hand-off and asks whether a copy is needed and whether the instance lock is held.
 * The data folder travels as an expected value, so a failed lookup reaches the command bodies as
 * an error.
 */
#include "launch_gate/relocation_commands.h"

#include "config/app_context.h"
#include "base/log.h"
#include "db/version_marker.h"
#include "commands/command_table.h"
#include "db/db_state.h"
#include "launch_gate/bundle.h"
#include "launch_gate/gate_files.h"
#include "launch_gate/gate_process.h"
#include "platform/app_data_dir.h"

namespace corvane::launch_gate {

namespace fs = std::filesystem;
using commands::AppHandle;
using commands::Mode;

namespace {

using Folder = std::expected<fs::path, std::string>;

// The version is checked before the folder, and nothing is loaded or written if either is bad.
// `change` is a plain function pointer, so the lambdas passed in cannot capture; the normalised
// version reaches them as the second argument.
std::expected<void, std::string> change_state(const Folder& folder, const std::string& version,
                                              void (*change)(RelocationState&, const std::string&))
{
    auto normalized = normalize_version(version);
    if (!normalized) return std::unexpected(normalized.error());
    if (!folder) return std::unexpected(folder.error());
    // The whole state is loaded and saved again, so the fields that `change` leaves alone keep
    // their values.
    RelocationState state = load_relocation_state(*folder);
    change(state, *normalized);
    if (auto saved = save_relocation_state(*folder, state); !saved)
        return std::unexpected("could not save relocation state: " + saved.error());
    return {};
}

Folder data_folder(const AppHandle& app) { return platform::app_data_dir(app.context.config.bundle_identifier); }

} // namespace

std::expected<std::string, std::string> normalize_version(const std::string& text)
{
    auto parsed = app::SemanticVersion::parse(text);
    if (!parsed) return std::unexpected("not a version: " + text);
    return parsed->display();
}

nlohmann::json check_app_relocatable(const std::optional<fs::path>& bundle, const std::optional<fs::path>& personal,
                                     bool (*writable)(const fs::path&), bool (*read_only_volume)(const fs::path&))
{
    return {{"needsCopy", needs_copy_to_applications(bundle, personal, writable, read_only_volume)}};
}

std::expected<void, std::string> record_pending_update(const Folder& folder, const std::string& version)
{
    return change_state(folder, version, [](RelocationState& state, const std::string& v) { state.pending_update = v; });
}

std::expected<void, std::string> request_copy_on_restart(const Folder& folder, const std::string& version)
{
    return change_state(folder, version, [](RelocationState& state, const std::string& v) {
        // All three changes are needed for the offer to appear: decide looks at ask_on_launch only
        // when pending_update parses, and a block left by a failed open would end the decision
        // before either is read.
        state.ask_on_launch = true;
        state.pending_update = v;
        state.open_blocked_for.reset();
    });
}

nlohmann::json take_relocation_note(const Folder& folder)
{
    auto note = take_launch_note();
    if (!note) return nullptr;
    if (note->kind != Note::Kind::OldCopyOpened) return note_json(*note);
    // The old copy stays where IT put it and keeps being opened; saying so
    // once per data folder is enough.
    if (!folder) return nullptr;
    RelocationState state = load_relocation_state(*folder);
    if (state.old_copy_note_shown) return nullptr;
    state.old_copy_note_shown = true;
    // A failed save is only logged. The page still gets the note, and may get it once more after a
    // later launch.
    if (auto saved = save_relocation_state(*folder, state); !saved)
        log::warn("corvane_lib::launch_gate", "[launch-gate] could not save relocation state: {}", saved.error());
    return note_json(*note);
}

// Zero is a valid descriptor, so only a negative number means that the lock is not held.
nlohmann::json instance_lock_status(int instance_lock_fd) { return {{"enforced", instance_lock_fd >= 0}}; }

void register_relocation_commands(commands::CommandTable& table)
{
    table.bind("instance_lock_status", Mode::Thread, commands::state<db::DbState>("DbState"),
               [](db::DbState& db) { return instance_lock_status(db.instance_lock_fd()); });
    table.bind("check_app_relocatable", Mode::Thread, [] {
        // An empty path means that the running executable could not be determined; it is passed on
        // as no bundle, without a search.
        const fs::path executable = running_executable();
        return check_app_relocatable(executable.empty() ? std::nullopt : find_app_bundle(executable), personal_applications_dir());
    });
    // The data folder is looked up at each call, so nothing about it is kept between commands.
    table.bind("record_pending_update", Mode::Thread, commands::app_handle, commands::arg<std::string>("version"),
               [](AppHandle app, std::string version) { return record_pending_update(data_folder(app), version); });
    table.bind("request_copy_on_restart", Mode::Thread, commands::app_handle, commands::arg<std::string>("version"),
               [](AppHandle app, std::string version) { return request_copy_on_restart(data_folder(app), version); });
    table.bind("take_relocation_note", Mode::Thread, commands::app_handle,
               [](AppHandle app) { return take_relocation_note(data_folder(app)); });
}

} // namespace corvane::launch_gate
