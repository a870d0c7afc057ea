#pragma once
// The shell's own operations that pages call ("plugin:<service>|<operation>"),
// each checked against the window grants first. Main thread.
#include <functional>
#include <string_view>

#include <webkit2/webkit2.h>

#include "commands/command_call.h"
#include "shell/ipc_protocol.h"

namespace corvane::shell {

class Shell;

// Runs one operation for the calling view; `done` receives the reply once,
// possibly later (a dialog answers when the user does).
void run_shell_operation(Shell& shell, WebKitWebView* view, std::string_view operation,
                         const commands::CallArguments& arguments, std::function<void(IpcReply)> done);

} // namespace corvane::shell
