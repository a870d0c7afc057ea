#pragma once
// Which window may call which of the shell's own operations. The
// application's named commands are outside these grants; every window may
// call them. One table, fixed with the program: the shell offers only the
// services the page uses (events go through the page bridge itself), and an
// operation without an entry is refused to every window.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::config {

struct AppConfig;

struct ShellGrant {
    std::string_view operation; // "plugin:<service>|<operation>"
    bool main = false;
    bool recovery = false;
};

std::span<const ShellGrant> shell_grants();

// nullopt when the window may call the operation from a page of its own
// origin; otherwise "Command {} not allowed by ACL".
std::optional<std::string> refuse_shell_operation(std::string_view operation, std::string_view window_label,
                                                  bool page_is_local = true);

// nullopt when the link may be opened in the user's default handler;
// otherwise the refusal text.
std::optional<std::string> refuse_link(const AppConfig& config, std::string_view url);

} // namespace corvane::config
