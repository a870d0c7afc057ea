/*
 * Fills in the settings a window opens with, one set copied from the configuration and the other
 * fixed here except for its title; both leave the keep-open rule empty.
 */
#include "shell/window_spec.h"

#include "config/app_config.h"

namespace corvane::shell {

WindowSpec main_window_spec(const config::AppConfig& config)
{
    const config::WindowConfig& window = config.main_window;
    WindowSpec spec;
    spec.label = window.label;
    spec.page = window.page;
    spec.title = window.title;
    spec.width = window.inner_size.width;
    spec.height = window.inner_size.height;
    spec.min_width = window.min_inner_size.width;
    spec.min_height = window.min_inner_size.height;
    spec.resizable = window.resizable;
    spec.hide_title_text = window.hidden_title;
    return spec;
}

WindowSpec recovery_window_spec(const config::AppConfig& config)
{
    WindowSpec spec;
    spec.label = "recovery";
    spec.page = "recovery.html";
    spec.title = config.product_name;
    spec.width = spec.min_width = 560;
    spec.height = spec.min_height = 440;
    spec.resizable = false;
    // The default hides the title text, so it is switched off here to let the header bar show the
    // product name.
    spec.hide_title_text = false;
    return spec;
}

} // namespace corvane::shell
