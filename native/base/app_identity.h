#pragma once
// The application's identity for the whole process: the bundle identifier of
// the embedded configuration, written once during start-up and read by
// everything that derives data paths and keychain service names from it.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app_identity {

// Stores the identifier. False when it was already stored (the caller treats
// that as a programming error).
bool init(std::string identifier);

// The stored identifier, or none before start-up stored it.
std::optional<std::string_view> get();

} // namespace corvane::app_identity

namespace corvane::app {

inline constexpr std::string_view kDevBundleIdentifier = "com.corvane.dev";

// True for "com.corvane.dev" and for "com.corvane.dev.<something>"; false
// for "com.corvane.dev." alone and for "com.corvane.dev" followed by letters.
bool is_dev_bundle_identifier(std::string_view identifier);

} // namespace corvane::app
