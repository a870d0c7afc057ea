/*
 * Gathers the application version, the system's name and version and the processor architecture
 * into one record, and turns that record into JSON. The version comes from the configuration, the
 * architecture from compiler macros, and the system's name from an os-release file read anew on
 * each call. Parsing is kept apart from reading, so it works on any text passed in. Missing facts
 * give empty or "unknown" parts instead of an error.
 */
#include "config/system_info.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace corvane::app {
namespace {

// The value of KEY= in an os-release text, with its quotes and escapes
// removed.
std::string os_release_value(std::string_view text, std::string_view key)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The "=" must follow the key directly, or a search for VERSION would stop at VERSION_ID.
        if (!line.starts_with(key) || line.substr(key.size(), 1) != "=") continue;
        std::string_view value = line.substr(key.size() + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.remove_suffix(1);
        // Two characters are required so that a lone quote is not taken for both ends of a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the character after it kept as is; a backslash at the
            // very end stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out.push_back(value[i]);
        }
        return out;
    }
    return {};
}

std::string read_os_release()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        // The second path is tried only when the first cannot be opened.
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    return {};
}

} // namespace

std::string format_version(const config::SemanticVersion& version)
{
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre_release.empty()) text += "-" + version.pre_release;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

void to_json(nlohmann::json& out, const SystemInfo& info)
{
    out = nlohmann::json{
        {"appVersion", info.app_version},
        {"os", info.os},
        {"osVersion", info.os_version},
        {"arch", info.arch},
    };
}

std::string_view build_arch()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__)
    return "powerpc64";
#elif defined(__s390x__)
    return "s390x";
#elif defined(__loongarch64)
    return "loongarch64";
#else
    return "unknown";
#endif
}

std::string linux_os_version(std::string_view os_release)
{
    std::string version = os_release_value(os_release, "VERSION");
    // Systems that set no VERSION may still give VERSION_ID. With neither, the result ends in a
    // space after the name.
    if (version.empty()) version = os_release_value(os_release, "VERSION_ID");
    return fmt::format("Linux {} {}", os_release_value(os_release, "NAME"), version);
}

SystemInfo system_info(const config::AppConfig& config)
{
    return SystemInfo{
        .app_version = format_version(config.semantic_version),
        .os = "linux",
        .os_version = linux_os_version(read_os_release()),
        .arch = std::string(build_arch()),
    };
}

} // namespace corvane::app
