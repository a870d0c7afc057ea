#pragma once
// How a window of the shell looks when it opens: taken from the embedded
// configuration for "main", built in code for the recovery window.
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
};

// The configured "main" window.
WindowSpec main_window_spec(const config::AppConfig& config);

} // namespace corvane::shell
