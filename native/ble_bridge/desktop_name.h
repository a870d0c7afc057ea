#pragma once
// The name this computer shows the phone in a live session's manifest: the
// "pretty" host name the desktop's settings keep in /etc/machine-info
// (PRETTY_HOSTNAME), else the host name. Looked up again at every open.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::ble_bridge {

// The PRETTY_HOSTNAME of a machine-info text (shell-style assignments, the
// value bare or quoted), trimmed; none when absent, empty or not UTF-8.
std::optional<std::string> pretty_hostname_of(std::string_view machine_info);
// The pretty host name from `machine_info`, else the kernel's host name,
// trimmed; none when neither gives a UTF-8 text that is not blank.
std::optional<std::string> desktop_display_name(const std::filesystem::path& machine_info = "/etc/machine-info");

} // namespace corvane::ble_bridge
