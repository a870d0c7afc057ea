#pragma once
// What the diagnostics screen shows about the installation: the
// application's version and the system it was built for and runs on.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_config.h"

namespace corvane::app {

struct SystemInfo {
    std::string app_version; // "1.0.4"
    std::string os;          // "linux"
    std::string os_version;  // "Linux Debian GNU/Linux 12 (bookworm)"
    std::string arch;        // "x86_64", "aarch64", ...
};
void to_json(nlohmann::json& out, const SystemInfo& info);

// "1.0.4", "1.1.0-beta.2", "1.0.0+abc".
std::string format_version(const config::SemanticVersion& version);

// The processor architecture this executable was compiled for.
std::string_view build_arch();

// "Linux {NAME} {VERSION}" from an os-release text; each part empty when the
// text does not give it.
std::string linux_os_version(std::string_view os_release);

SystemInfo system_info(const config::AppConfig& config);

} // namespace corvane::app
