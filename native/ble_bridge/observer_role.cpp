/*
 * Parses the manifest text and writes it again with a forced observer role, or returns it
 * untouched when the switch is off.
 */
#include "ble_bridge/observer_role.h"

#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::ble_bridge {

std::string apply_observer_role_override(std::string manifest_text, bool development_build)
{
    if (!development_build) return manifest_text;
    const char* forced = std::getenv("CORVANE_DEV_FORCE_SECONDARY");
    if (!forced || std::string_view(forced) != "1") return manifest_text;
    // Member order is kept: the phone reads the manifest as written.
    auto manifest = nlohmann::ordered_json::parse(manifest_text, nullptr, false);
    // Also catches text that does not parse, since a discarded value is no object.
    if (!manifest.is_object()) return manifest_text;
    nlohmann::ordered_json rewritten = nlohmann::ordered_json::object();
    rewritten["observer_role"] = "secondary";
    // An existing role is skipped so it can't overwrite the forced one:
    // {"a":1,"observer_role":"primary"} becomes {"observer_role":"secondary","a":1}.
    for (auto& [key, value] : manifest.items())
        if (key != "observer_role") rewritten[key] = std::move(value);
    return rewritten.dump();
}

} // namespace corvane::ble_bridge
