#pragma once
// The three schemes of the shell's web context:
//   app://localhost/...     the embedded front-end files (the page origin)
//   ipc://localhost/<name>  command calls (POST, JSON or raw body)
//   asset://localhost/<path> local files inside the interview-audio scope
#include <webkit2/webkit2.h>

namespace corvane::shell {

class Shell;

void register_schemes(Shell& shell, WebKitWebContext* web_context);

} // namespace corvane::shell
