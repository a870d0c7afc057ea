#include "config/window_grants.h"

#include <array>

#include <fmt/format.h>

#include "config/app_config.h"

namespace corvane::config {
namespace {

// The recovery window shows a fixed page: it may ask about its own window
// and choose a backup file to restore, but change nothing else through the shell.
constexpr std::array kGrants = std::to_array<ShellGrant>({
    {"plugin:webview|set_webview_zoom", true, false},
    {"plugin:dialog|ask", true, false},
    {"plugin:dialog|confirm", true, false},
    {"plugin:dialog|message", true, false},
    {"plugin:dialog|save", true, false},
    // Both windows choose a backup file to restore.
    {"plugin:dialog|open", true, true},
    {"plugin:opener|open_url", true, false},
    {"plugin:window|close", true, false},
    {"plugin:window|minimize", true, false},
    {"plugin:window|toggle_maximize", true, false},
    {"plugin:window|is_maximized", true, true},
    // The data folder's path, which the page names in its clean-up of leftover interview audio.
    {"plugin:path|resolve_directory", true, true},
});

} // namespace

std::span<const ShellGrant> shell_grants() { return kGrants; }

std::optional<std::string> refuse_shell_operation(std::string_view operation, std::string_view window_label,
                                                  bool page_is_local)
{
    if (page_is_local) {
        for (const auto& grant : kGrants) {
            if (grant.operation != operation) continue;
            if ((window_label == "main" && grant.main) || (window_label == "recovery" && grant.recovery))
                return std::nullopt;
        }
    }
    return fmt::format("Command {} not allowed by ACL", operation);
}

std::optional<std::string> refuse_link(const AppConfig& config, std::string_view url)
{
    if (is_allowed_link(config, url)) return std::nullopt;
    return fmt::format("Corvane opens only its own website, documentation and support links; this link was "
                       "refused: {}",
                       url);
}

} // namespace corvane::config
