#include "app/data_paths.h"

#include <cstdlib>

namespace corvane::app {

std::expected<std::filesystem::path, std::string> app_data_dir(const config::AppConfig& config)
{
    // The base-directory variables count only when absolute; the second
    // candidate is the default under the home folder.
    const std::pair<const char*, const char*> candidates[] = {{"XDG_DATA_HOME", ""}, {"HOME", ".local/share"}};
    for (const auto& [variable, below] : candidates) {
        const char* value = std::getenv(variable);
        if (!value || !*value || !std::filesystem::path(value).is_absolute()) continue;
        return std::filesystem::path(value) / below / config.bundle_identifier;
    }
    return std::unexpected(std::string("Neither XDG_DATA_HOME nor HOME names an absolute folder. Set HOME and open Corvane again."));
}

} // namespace corvane::app
