// Every module that owns commands registers its bindings here, in one list.
#include "app/all_commands.h"

#include <optional>
#include <string>
#include <string_view>

#include "app/recovery_commands.h"
#include "app/app_menu.h"
#include "app/exit_protocol.h"
#include "app/keep_awake.h"
#include "app/system_commands.h"
#include "app/window_theme.h"
#include "audio/dictation.h"
#include "audio/speech_model_download.h"
#include "audio/speech_model_placement.h"
#include "audio/transcription.h"
#include "audio/voice_clip.h"
#include "audio/voice_engine.h"
#include "ble_bridge/bridge_commands.h"
#include "ble_bridge/bundle_disposition.h"
#include "ble_bridge/checkout_commands.h"
#include "ble_bridge/landed_bundle_commands.h"
#include "ble_bridge/live_session.h"
#include "ble_bridge/pairing_commands.h"
#include "ble_bridge/simulation_commands.h"
#include "ble_bridge/voice_clips.h"
#include "commands/dispatcher.h"
#include "db/db_commands.h"
#include "db/import_transaction.h"
#include "db/backup_commands.h"
#include "db/recovery_folders.h"
#include "db/restore_install.h"
#include "db/restore_preview.h"
#include "db/snapshot_commands.h"
#include "exports/export_save.h"
#include "exports/figure_export.h"
#include "exports/raw_data.h"
#include "downloads/download_progress.h"
#include "inference/end_serving_request.h"
#include "inference/engine_commands.h"
#include "inference/model_commands.h"
#include "interviews/interview_commands.h"
#include "launch_gate/relocation_commands.h"
#include "prompts/prompt_commands.h"
#include "roster/roster_commands.h"
#include "sessions/session_commands.h"
#include "updates/updater_check.h"
#include "validation/validation_commands.h"

namespace corvane::commands {

// Gathers the command bindings of the application's modules into one table and sends incoming
// calls through it. Registration fills a table that the caller supplies; the production table is
// built from the command specs on first use, filled by that same registration, given a wrapper
// around thread calls, and then shared read-only. Dispatch looks up nothing itself and hands the
// call to that table. A module whose register function is not called here adds no bindings to the
// production table.
void register_all_commands(CommandTable& table)
{
    app::register_system_commands(table);
    launch_gate::register_relocation_commands(table);
    app::register_exit_commands(table);
    app::register_menu_commands(table);
    app::register_keep_awake_commands(table);
    app::register_window_theme_commands(table);
    db::register_db_commands(table);
    app::register_recovery_commands(table);
    inference::register_serving_request_end_commands(table);
    inference::register_inference_commands(table);
    downloads::register_download_query_commands(table);
    inference::register_model_commands(table);
    audio::register_speech_model_commands(table);
    audio::register_speech_model_placement_commands(table);
    updates::register_update_commands(table);
    roster::register_roster_commands(table);
    sessions::register_session_commands(table);
    interviews::register_interview_commands(table);
    db::register_snapshot_commands(table);
    db::register_backup_commands(table);
    db::register_restore_preview_commands(table);
    db::register_restore_install_commands(table);
    db::register_recovery_folder_commands(table);
    exports::register_export_commands(table);
    exports::register_figure_export_commands(table);
    exports::register_raw_data_commands(table);
    validation::register_validation_commands(table);
    prompts::register_prompt_commands(table);
    audio::register_voice_engine_commands(table);
    audio::register_dictation_commands(table);
    audio::register_transcription_commands(table);
    audio::register_voice_clip_commands(table);
    ble_bridge::register_simulation_commands(table);
    ble_bridge::register_companion_voice_commands(table);
    ble_bridge::register_companion_bridge_commands(table);
    ble_bridge::register_companion_pairing_commands(table);
    ble_bridge::register_companion_checkout_commands(table);
    ble_bridge::register_companion_bundle_ack_command(table);
    ble_bridge::register_landed_bundle_commands(table);
    ble_bridge::register_live_session_commands(table);
}

// The static local is initialized once, even when several threads arrive together: the others wait
// until the table is complete. Later calls return the same object.
const CommandTable& production_command_table()
{
    static const CommandTable* table = [] {
        // Allocated and never deleted, so the reference handed out stays valid even while other
        // static objects are destroyed at exit.
        auto* built = new CommandTable(all_command_specs());
        register_all_commands(*built);
        // A call that belongs to an open records import says so; the database
        // lets only such calls into the import's transaction.
        built->run_thread_calls_within([](const CommandCall& call, const std::function<void()>& body) {
            std::optional<std::string> import;
            // The loop does not stop at a match, so the last one wins: with the header given twice
            // as `a` and then `b`, the call carries `b`.
            for (const auto& header : call.headers)
                if (header.name == db::kImportCallHeader) import = header.value;
            // The caller object gets a view into `import`, not a copy, so the string is declared
            // first and outlives it. A call without the header passes nullopt.
            db::ImportCaller caller(import ? std::optional<std::string_view>(*import) : std::nullopt);
            // Runs while `caller` is still in scope; moved outside this block, the body would run
            // without the import mark.
            body();
        });
        return built;
    }();
    return *table;
}

// The call is moved on to the table's dispatcher, so the sender must not use it afterwards. The
// first dispatch also builds the table if nothing has asked for it yet.
bool dispatch_command(AppHandle app, CommandCall&& call)
{
    return dispatch_command_in(production_command_table(), app, std::move(call));
}

} // namespace corvane::commands
