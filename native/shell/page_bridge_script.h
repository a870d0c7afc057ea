#pragma once
// The script the shell puts into each of its own top-level pages before any
// page script runs: window.__CORVANE_SHELL__ with invoke() and listen(), and
// the delivery function through which the shell hands events to the page.
#include <string_view>

namespace corvane::shell {

std::string_view page_bridge_script();

} // namespace corvane::shell
