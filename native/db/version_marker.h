#pragma once
// The version marker `last-opened-by.json` in the data folder: the newest
// build that has opened this data. An older build refuses the data.
#include <compare>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/startup_failure.h"
#include "platform/atomic_file.h"

namespace corvane::app {

inline constexpr const char* kVersionMarkerName = "last-opened-by.json";

// A semantic version: major.minor.patch with optional pre-release and build
// parts, ordered by precedence with build metadata compared last.
struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release; // without the "-"
    std::string build;       // without the "+"

    static std::optional<SemanticVersion> parse(std::string_view text);
    std::string display() const;
    std::strong_ordering operator<=>(const SemanticVersion& other) const;
    bool operator==(const SemanticVersion& other) const = default;
};

// Reads the marker's version: {"version": "1.0.4"} or ["1.0.4"]; other
// members are ignored. Nothing when the text is not a version record.
std::optional<SemanticVersion> parse_version_marker(std::string_view text);

// Checks the marker against this build's version and writes it when it is
// missing or older. A failure is `newerData` or `versionMarker`.
std::optional<StartupFailureCause> check_version_marker(const std::filesystem::path& data_dir, std::string_view this_version);

using platform::write_file_atomically;

} // namespace corvane::app
