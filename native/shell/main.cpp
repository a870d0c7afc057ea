// The corvane executable: the start-up steps in their order, then the GTK
// shell and its event loop.
#include "app/startup.h"
#include "shell/shell_options.h"
#include "shell/startup_shell.h"

int main(int argc, char** argv)
{
    using namespace corvane;
    const shell::ShellOptions options = shell::parse_shell_options(argc, argv);

    std::unique_ptr<app::AppContext> context = app::build_app_context();
    app::check_and_record_identity(*context);
    if (auto logging = app::start_logging(*context); !logging.ok) shell::report_start_failure(*context, logging.error);

    static app::StateRegistry states; // shared by every command until the process ends
    app::register_state_objects(states);
    app::install_panic_hook();

    return shell::run_shell(*context, states, options, argv[0]);
}
