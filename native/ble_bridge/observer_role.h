#pragma once
// The development switch CORVANE_DEV_FORCE_SECONDARY: when it is exactly "1"
// in a development build, every manifest the desktop sends to the phone
// announces the desktop as the secondary observer. Release builds ignore it.
#include <string>

#include "base/build_kind.h"

namespace corvane::ble_bridge {

// The manifest text with "observer_role" set to "secondary" as its first
// member, when the switch is on; otherwise (and for a text that is no JSON
// object) the text unchanged. The role is set on the parsed object, so no
// text inside a label or a note can be mistaken for it.
std::string apply_observer_role_override(std::string manifest_text, bool development_build = !app::kReleaseBuild);

} // namespace corvane::ble_bridge
