/*
 * Finds the name to show for this computer. desktop_display_name feeds the whole machine-info file
 * to pretty_hostname_of, which keeps the last PRETTY_HOSTNAME value with its shell quoting
 * removed, and asks the kernel only when that gives nothing. Both sources end in usable_name, so a
 * returned name is trimmed, not empty and valid UTF-8.
 */
#include "ble_bridge/desktop_name.h"

#include <fstream>
#include <sstream>

#include <unistd.h>

#include "commands/json_writer.h"

namespace corvane::ble_bridge {
namespace {

constexpr std::string_view kNameBlanks = " \t\r\n\f\v";

std::string_view name_trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(kNameBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kNameBlanks) - first + 1);
}

std::optional<std::string> usable_name(std::string_view text)
{
    std::string_view name = name_trimmed(text);
    if (name.empty() || !commands::is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}

// One assignment's value as the shell reads it: double quotes with
// backslash escapes, single quotes as written, or a bare word.
std::string shell_unquoted(std::string_view raw)
{
    raw = name_trimmed(raw);
    std::string out;
    if (!raw.empty() && raw.front() == '\'') {
        const auto end = raw.find('\'', 1);
        // For 'Lab PC' the closing quote is at index 7, so 6 characters are taken from index 1.
        // Without a closing quote the rest of the text is the value.
        return std::string(raw.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    }
    const bool quoted = !raw.empty() && raw.front() == '"';
    for (std::size_t i = quoted ? 1 : 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quoted && c == '"') break;
        // The escaped character is added here and skips the quote test, so "a\"b" gives a"b. A
        // lone backslash at the very end is kept as it is.
        if (c == '\\' && i + 1 < raw.size()) {
            out += raw[++i];
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

std::optional<std::string> pretty_hostname_of(std::string_view machine_info)
{
    std::optional<std::string> found;
    std::istringstream lines{std::string(machine_info)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view entry = name_trimmed(line);
        if (entry.empty() || entry.front() == '#' || entry.front() == ';') continue;
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos || name_trimmed(entry.substr(0, equals)) != "PRETTY_HOSTNAME") continue;
        // An empty last assignment also replaces an earlier good one, and the caller then falls
        // back to the host name.
        found = shell_unquoted(entry.substr(equals + 1)); // the last assignment wins
    }
    if (!found) return std::nullopt;
    return usable_name(*found);
}

std::optional<std::string> desktop_display_name(const std::filesystem::path& machine_info)
{
    std::ifstream in(machine_info, std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (auto pretty = pretty_hostname_of(text.str())) return pretty;
    }
    char host[256] = {};
    // The last byte is held back from gethostname, so the zeroed buffer stays terminated even if a
    // long name is cut.
    if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
    return usable_name(host);
}

} // namespace corvane::ble_bridge
