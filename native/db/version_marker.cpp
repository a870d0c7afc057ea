/*
 * Stops an older build from working on data that a newer build has recorded. The check reads a
 * JSON marker from the data folder, takes its one version string, parses it strictly and compares
 * it with the running version. A newer version, an unreadable file or a malformed record comes
 * back as a failure value, while a missing or older marker is rewritten and start-up may go on.
 * The order puts build metadata last, so two builds of one release still rank apart when their
 * metadata differs.
 */
#include "db/version_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "base/private_files.h"

namespace corvane::app {

namespace {

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece, so
// callers can count or refuse them. The views point into the caller's text and must not outlive
// it.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool all_digits(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> numeric_part(std::string_view s)
{
    // "0" passes but "01" does not, so a number has a single spelling.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A number past 64 bits, such as 18446744073709551616, ends here as a refusal instead of
    // wrapping round.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero)
{
    for (auto id : split(text, '.')) {
        if (id.empty()) return false;
        for (char c : id)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
        // Applies to pre-releases: "rc.01" is refused, while "01a" passes because it is a word,
        // not a number.
        if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
}

// Dot-separated identifiers: numbers compare numerically and below words,
// words compare by bytes, and a longer list wins a tie.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b)
{
    auto left = split(a, '.');
    auto right = split(b, '.');
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        bool ln = all_digits(left[i]), rn = all_digits(right[i]);
        if (ln && rn) {
            // Without leading zeros the longer digit string is the larger number, so 9 sorts below
            // 10 by length alone. No conversion means that long numbers cannot overflow.
            if (left[i].size() != right[i].size()) return left[i].size() <=> right[i].size();
            if (auto c = left[i].compare(right[i]); c != 0) return c <=> 0;
        } else if (ln != rn) {
            return ln ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = left[i].compare(right[i]); c != 0) {
            return c <=> 0;
        }
    }
    return left.size() <=> right.size();
}

} // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text)
{
    SemanticVersion version;
    // The "+" is cut off before the "-" is looked for, because build metadata may itself hold a
    // dash: "1.0.0+a-b" has the build "a-b" and no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        // "1.0.0+" fails here, as its build is one empty identifier. In a parsed version an empty
        // string therefore means that the part was absent.
        if (!valid_identifiers(version.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = numeric_part(core[0]), minor = numeric_part(core[1]), patch = numeric_part(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string SemanticVersion::display() const
{
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const
{
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
    // A release ranks above its pre-releases.
    if (pre_release.empty() != other.pre_release.empty())
        return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(pre_release, other.pre_release); !pre_release.empty() && c != 0) return c;
    // A version with build metadata ranks above the same one without it: 1.0.0 < 1.0.0+1.
    if (build.empty() != other.build.empty()) return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    if (build.empty()) return std::strong_ordering::equal;
    return compare_identifiers(build, other.build);
}

std::optional<SemanticVersion> parse_version_marker(std::string_view text)
{
    using nlohmann::json;
    int version_keys = 0;
    // The parser keeps one value for a repeated key, so this count is the sole trace of a second
    // "version". Keys of nested objects arrive at a greater depth and are not counted.
    json::parser_callback_t count_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && parsed == "version") ++version_keys;
        return true;
    };
    // Broken JSON yields a discarded value, which is neither object nor array, so `version` stays
    // null and the text is refused below.
    json marker = json::parse(text, count_keys, /*allow_exceptions=*/false);
    const json* version = nullptr;
    if (marker.is_object()) {
        // Zero is refused as well, before operator[] could insert a null member under the missing
        // key.
        if (version_keys != 1) return std::nullopt;
        version = &marker["version"];
    } else if (marker.is_array() && marker.size() == 1) {
        version = &marker[0];
    }
    if (!version || !version->is_string()) return std::nullopt;
    return SemanticVersion::parse(version->get<std::string>());
}

std::optional<StartupFailureCause> check_version_marker(const std::filesystem::path& data_dir, std::string_view this_version)
{
    const std::filesystem::path marker = data_dir / kVersionMarkerName;
    auto this_build = SemanticVersion::parse(this_version);
    auto marker_failure = [&](const std::string& error) {
        return StartupFailureCause::with_detail(StartupFailureKind::VersionMarker, fmt::format("{}: {}", marker.string(), error));
    };

    int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::string text;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        // Saved before the close, which may overwrite errno.
        int read_error = n < 0 ? errno : 0;
        ::close(fd);
        if (read_error) return marker_failure(fmt::format("{} (os error {})", std::strerror(read_error), read_error));

        auto recorded = parse_version_marker(text);
        if (!recorded)
            return StartupFailureCause::with_detail(StartupFailureKind::VersionMarker,
                                                    fmt::format("{} is not a version record", marker.string()));
        // With 1.4.0 recorded, a running 1.3.9 is refused, 1.4.0 returns with the file untouched,
        // and 1.5.0 falls through to the write.
        if (this_build && *recorded > *this_build)
            return StartupFailureCause::newer_data(recorded->display(), this_build->display());
        if (this_build && *recorded == *this_build) return std::nullopt;
    } else if (errno != ENOENT) {
        // Any error but a missing file stops here: the marker may exist, and writing over it could
        // erase a newer build's record.
        int err = errno;
        return marker_failure(fmt::format("{} (os error {})", std::strerror(err), err));
    }

    nlohmann::json record = {{"version", this_build ? this_build->display() : std::string(this_version)}};
    if (auto written = write_file_atomically(marker, record.dump()); !written) return marker_failure(written.error());
    return std::nullopt;
}

} // namespace corvane::app
