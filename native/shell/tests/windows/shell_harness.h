#pragma once
// One real shell for the whole test program: the web context with its
// schemes and page bridge, under a registered GTK application, routing
// command calls to a table of test commands. Tests open real windows on the
// embedded pages and run scripts in them.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "config/app_context.h"
#include "base/state_registry.h"
#include "commands/command_table.h"
#include "shell/shell.h"

namespace corvane::shell::testing {

// The thread the test program started on, which runs the GTK main loop.
inline const std::thread::id kMainThread = std::this_thread::get_id();

using Json = nlohmann::json;

class ShellHarness {
public:
    // Built once, after main() has pointed HOME and the XDG folders at a
    // fresh temporary folder.
    static ShellHarness& get();

    Shell& shell() { return *shell_; }
    app::StateRegistry& states() { return states_; }
    commands::CommandTable& table() { return *table_; }

    // Opens a window of the shell on an embedded page and waits until the
    // page has loaded. Fails the test (returns null) when it does not.
    WebKitWebView* open_page(const std::string& label, const std::string& page);
    // The view of the window with that label, or null.
    WebKitWebView* view(std::string_view label);
    // Loads another address in the view and waits for the load to finish.
    bool navigate(WebKitWebView* view, const std::string& uri);
    bool wait_for_load(WebKitWebView* view);

    // Runs an async function body in the page with `args` as its parameter
    // (a JSON value) and returns its result as JSON. A rejected promise or a
    // script error comes back as {"scriptError": text}.
    Json run_js(WebKitWebView* view, std::string_view body, const Json& args = nullptr);

    // Evaluates a script in the page as the shell's event sink does and waits
    // until it has run.
    void evaluate(WebKitWebView* view, const std::string& script);

    // Turns the main loop until the condition holds; false when it never did.
    template <class Condition>
    bool turn_until(Condition done);
    // Handles everything the main loop has pending right now.
    void drain();

    // Destroys every window the shell has open.
    void close_all_windows();

private:
    ShellHarness();

    std::unique_ptr<app::AppContext> context_;
    app::StateRegistry states_;
    std::unique_ptr<commands::CommandTable> table_;
    std::unique_ptr<Shell> shell_;
    GtkApplication* application_ = nullptr;
};

// The test commands the harness's table knows and binds (task_reply_test.cpp).
std::span<const commands::CommandSpec> test_command_specs();
void bind_test_commands(commands::CommandTable& table);
// The calling-thread commands among them (calling_thread_test.cpp).
void bind_calling_thread_test_commands(commands::CommandTable& table);

// The main loop gives up on a page after this long: a guard against a
// hanging test, not a measurement.
bool turn_main_loop_until(const std::function<bool()>& done);

template <class Condition>
bool ShellHarness::turn_until(Condition done)
{
    return turn_main_loop_until(std::function<bool()>(done));
}

} // namespace corvane::shell::testing
