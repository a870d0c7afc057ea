#pragma once
// GNOME's proxy settings as a test sets them: GLib's keyfile back end in a
// folder of the test's own, the machine's variables back afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "downloads/tests/loopback_servers.h"

namespace corvane::testing {

class DesktopSettings {
public:
    DesktopSettings() : folder_(scratch_folder("desktop-proxy"))
    {
        for (const char* name : {"DESKTOP_SESSION", "XDG_CONFIG_HOME", "GSETTINGS_BACKEND"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("DESKTOP_SESSION", "gnome", 1);
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        std::filesystem::create_directories(folder_ / "glib-2.0" / "settings");
    }
    ~DesktopSettings()
    {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::filesystem::remove_all(folder_);
    }
    DesktopSettings(const DesktopSettings&) = delete;
    DesktopSettings& operator=(const DesktopSettings&) = delete;

    void write(const std::string& keyfile)
    {
        std::ofstream(folder_ / "glib-2.0" / "settings" / "keyfile", std::ios::trunc) << keyfile;
    }
    // Automatic configuration from the script at `url`.
    void use_script(const std::string& url) { write("[system/proxy]\nmode='auto'\nautoconfig-url='" + url + "'\n"); }

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace corvane::testing
