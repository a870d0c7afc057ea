#pragma once
// The launch gate's alerts: GTK message dialogs shown before any window of
// the application exists (GTK is brought up for them alone).
#include "launch_gate/relocation.h"

namespace corvane::shell {

launch_gate::Dialogs gate_dialogs();

} // namespace corvane::shell
