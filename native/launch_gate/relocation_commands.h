#pragma once
// The commands between the page and the launch gate: check_app_relocatable,
// record_pending_update, request_copy_on_restart, take_relocation_note and
// instance_lock_status. The bodies take their places as arguments so that
// they can be exercised on a folder of the test's choosing.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "launch_gate/bundle.h"

namespace corvane::commands {
class CommandTable;
}

namespace corvane::launch_gate {

// The version in display form, or "not a version: {text}".
std::expected<std::string, std::string> normalize_version(const std::string& text);

nlohmann::json check_app_relocatable(const std::optional<std::filesystem::path>& bundle,
                                     const std::optional<std::filesystem::path>& personal,
                                     bool (*writable)(const std::filesystem::path&) = is_folder_writable,
                                     bool (*read_only_volume)(const std::filesystem::path&) = on_read_only_volume);
std::expected<void, std::string> record_pending_update(const std::expected<std::filesystem::path, std::string>& folder,
                                                       const std::string& version);
std::expected<void, std::string> request_copy_on_restart(const std::expected<std::filesystem::path, std::string>& folder,
                                                         const std::string& version);
nlohmann::json take_relocation_note(const std::expected<std::filesystem::path, std::string>& folder);

// {"enforced": false} when this process opened the data without holding
// instance.lock (it could not be taken for a reason other than another
// copy holding it): the page then warns instead of starting silently as a
// possible second writer.
nlohmann::json instance_lock_status(int instance_lock_fd);

void register_relocation_commands(commands::CommandTable& table);

} // namespace corvane::launch_gate
