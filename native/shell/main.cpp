// The corvane executable: the start-up steps in their order, then the GTK
// shell and its event loop.
#include "app/exit_protocol.h"
#include "app/startup.h"
#include "base/panic_hook.h"
#include "launch_gate/bundle.h"
#include "launch_gate/launch_gate.h"
#include "launch_gate/relocation_commands.h"
#include "platform/app_data_dir.h"
#include "shell/gate_dialogs.h"
#include "shell/shell_options.h"
#include "shell/startup_shell.h"
#include "updates/update_install.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    const shell::ShellOptions options = shell::parse_shell_options(argc, argv);

    std::unique_ptr<app::AppContext> context = app::build_app_context();
    app::check_and_record_identity(*context);
    // Before logging: may end this process quietly when another copy is
    // starting or the launch went to the copy in ~/Applications.
    launch_gate::run_launch_gate(launch_gate::gate_setup_for_this_process(
        context->config.bundle_identifier, context->config.version, !context->config.updater.endpoints.empty(),
        shell::gate_dialogs()));
    // Found once, before an update at exit may swap the application folder.
    static const std::filesystem::path executable = launch_gate::running_executable();
    static const std::optional<std::filesystem::path> bundle = launch_gate::find_app_bundle(executable);
    app::exit_protocol().updates.find_app_bundle = [] { return bundle; };
    app::exit_protocol().updates.install = [identifier = context->config.bundle_identifier](const updates::DownloadedUpdate& downloaded) {
        if (!bundle) return std::expected<void, std::string>(std::unexpected(std::string("not an installed copy")));
        return updates::install_update(downloaded.bytes, downloaded.update.version, {*bundle, identifier, {}});
    };
    app::exit_protocol().updates.needs_copy_to_applications = [](const std::filesystem::path& bundle) {
        return launch_gate::needs_copy_to_applications(bundle, launch_gate::personal_applications_dir());
    };
    app::exit_protocol().updates.record_update_waiting = [identifier = context->config.bundle_identifier](const std::string& version) {
        return launch_gate::record_pending_update(platform::app_data_dir(identifier), version);
    };
    if (auto logging = app::start_logging(*context); !logging.ok) shell::report_start_failure(*context, logging.error);

    static app::StateRegistry states; // shared by every command until the process ends
    app::register_state_objects(states);
    app::install_panic_hook();

    // A restart starts the executable found at start: after an installed
    // update, that path holds the new version.
    return shell::run_shell(*context, states, options, executable.empty() ? argv[0] : executable.c_str());
}
