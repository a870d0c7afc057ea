#pragma once
// How a window of the shell looks when it opens: taken from the embedded
// configuration for "main", built in code for the recovery window.
#include <functional>
#include <string>

namespace corvane::config {
struct AppConfig;
}

namespace corvane::shell {

struct WindowSpec {
    std::string label;
    std::string page; // path of an embedded page, such as "index.html"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool hide_title_text = true;
    // Asked when the user or the page asks to close the window; true keeps it
    // open. None: the window always closes.
    std::function<bool()> keep_open;
};

// The configured "main" window.
WindowSpec main_window_spec(const config::AppConfig& config);

// The window a start whose data could not be opened shows instead: the
// recovery page at a fixed 560 x 440, titled with the product name.
WindowSpec recovery_window_spec(const config::AppConfig& config);

} // namespace corvane::shell
