/*
 * Turns the build settings and the deployment into the application's configuration values, and
 * holds the rules applied to them: version parsing and ordering, the policy text, the allowed-link
 * check and a drawn icon. The configured_ functions supply the default members of AppConfig, so
 * constructing one already runs them, and embedded_app_config then parses its version text. A link
 * check builds its pattern from the LinkSettings and compiles it afresh on each call. Nothing here
 * keeps state between calls.
 */
#include "config/app_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>

// Has to come before pcre2.h: it maps the unsuffixed pcre2_ names to the 8-bit library, which
// matches the byte strings used here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "config/blank_separated.h"
#include "config/build_settings.h"
#include "config/deployment.h"

namespace corvane::config {

namespace {

// A setting may hold several sources separated by blanks ("https://a https://b").
void append_sources(std::vector<std::string>& sources, std::string_view setting)
{
    for (auto& source : blank_separated(setting)) sources.push_back(std::move(source));
}

// Literals come first, then the words of each setting in order. An empty setting adds nothing, so
// a directive never gains a blank source.
std::vector<std::string> sources(std::initializer_list<std::string_view> literal,
                                 std::initializer_list<std::string_view> settings = {})
{
    std::vector<std::string> out(literal.begin(), literal.end());
    for (auto setting : settings) append_sources(out, setting);
    return out;
}

// True for empty text as well, so the parsing functions test for emptiness themselves.
bool is_numeric_identifier(std::string_view part) { return std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }); }

bool is_identifier_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers of a pre-release or build suffix; pre-release
// numbers may not carry leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_leading_zero_forbidden)
{
    if (text.empty()) return false;
    std::size_t pos = 0;
    while (true) {
        auto dot = text.find('.', pos);
        auto part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // An empty part is refused, which covers a leading, doubled or trailing dot: "a." leaves
        // an empty last part.
        if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
        // "rc.01" is refused as a pre-release but accepted as build metadata; a lone "0" passes in
        // both.
        if (numeric_leading_zero_forbidden && is_numeric_identifier(part) && part.size() > 1 && part[0] == '0')
            return false;
        if (dot == std::string_view::npos) return true;
        pos = dot + 1;
    }
}

// `text` is the whole version and serves only the error message; `part` is the number being read.
std::expected<std::uint64_t, std::string> parse_version_number(std::string_view part, std::string_view text)
{
    if (part.empty() || !is_numeric_identifier(part) || (part.size() > 1 && part[0] == '0'))
        return std::unexpected("invalid version number in \"" + std::string(text) + "\"");
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The digits were checked above, so what fails here is a value beyond 64 bits, such as
    // 18446744073709551616.
    if (ec != std::errc{} || ptr != part.data() + part.size())
        return std::unexpected("version number out of range in \"" + std::string(text) + "\"");
    return value;
}

// Walks both texts one dot-separated part at a time until a pair differs. "beta.2" ranks below
// "beta.10": "beta" ties, then 2 has fewer digits than 10.
std::strong_ordering compare_pre_release(std::string_view a, std::string_view b)
{
    // A version without a pre-release ranks above one with it.
    if (a.empty() || b.empty()) return a.empty() <=> b.empty();
    while (true) {
        auto da = a.find('.'), db = b.find('.');
        auto pa = a.substr(0, da), pb = b.substr(0, db);
        bool na = is_numeric_identifier(pa), nb = is_numeric_identifier(pb);
        std::strong_ordering order = std::strong_ordering::equal;
        // Comparing length and then text orders numbers of any size without converting them, and
        // relies on the parser having refused leading zeros. A numeric part ranks below one with
        // letters.
        if (na && nb)
            order = pa.size() != pb.size() ? pa.size() <=> pb.size() : pa.compare(pb) <=> 0;
        else if (na != nb)
            order = na ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            order = pa.compare(pb) <=> 0;
        if (order != 0) return order;
        // All shared parts are equal here, so the text with parts left over ranks higher: "beta"
        // comes before "beta.1", and two that end together are equal.
        if (da == std::string_view::npos || db == std::string_view::npos)
            return (da == std::string_view::npos ? 0 : 1) <=> (db == std::string_view::npos ? 0 : 1);
        a.remove_prefix(da + 1);
        b.remove_prefix(db + 1);
    }
}

// Escapes every character that means something in a regular expression.
std::string regex_literal(std::string_view text)
{
    // Only punctuation gets a backslash; before a letter or digit it could form a class such as
    // \d. An unescaped dot in an origin would let any character stand in its place.
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}/-#&~").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b)
{
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    return compare_pre_release(a.pre_release, b.pre_release);
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text)
{
    SemanticVersion version;
    std::string_view core = text;
    // Build metadata is cut off before the dash is looked for, since it may hold dashes itself:
    // "1.0.0+a-b" has no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(version.build, false))
            return std::unexpected("invalid build metadata in \"" + std::string(text) + "\"");
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true))
            return std::unexpected("invalid pre-release in \"" + std::string(text) + "\"");
        core = core.substr(0, dash);
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = core.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::unexpected("\"" + std::string(text) + "\" is not a MAJOR.MINOR.PATCH version");
        auto number = parse_version_number(core.substr(0, dot), text);
        if (!number) return std::unexpected(number.error());
        *fields[i] = *number;
        core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
    }
    return version;
}

std::vector<CspDirective> configured_content_security_policy()
{
    namespace bs = build_settings;
    // Only connect-src and frame-src take build settings; the other directives are the same in
    // every build.
    return {
        {"default-src", sources({"'self'"})},
        {"script-src", sources({"'self'", "'wasm-unsafe-eval'"})},
        {"worker-src", sources({"'self'", "blob:"})},
        {"style-src", sources({"'self'", "'unsafe-inline'"})},
        {"font-src", sources({"'self'", "data:"})},
        // asset: reaches only the interview audio folder: the page reads a
        // recording whole and plays it from a blob, which the web view's
        // player seeks where it cannot seek a custom scheme's stream.
        {"connect-src",
         sources({"'self'", "ipc:", "asset:"}, {bs::analytics_origin, bs::feedback_origin, bs::crash_report_origins})},
        {"img-src", sources({"'self'", "data:", "blob:"})},
        {"frame-src", sources({"'self'", "blob:"}, {bs::survey_form_origin})},
        {"object-src", sources({"'none'"})},
        {"base-uri", sources({"'self'"})},
        {"media-src", sources({"'self'", "asset:", "blob:"})},
    };
}

std::vector<std::string> configured_helper_executables()
{
    return {"binaries/corvane-infer", "binaries/corvane-audio", "binaries/corvane-ble-helper"};
}

LinkSettings configured_link_settings()
{
    namespace bs = build_settings;
    return {std::string(bs::website_origin), std::string(bs::docs_origin), std::string(bs::licence_url),
            std::string(bs::support_email)};
}

UpdaterSettings configured_updater_settings()
{
    UpdaterSettings settings;
    append_sources(settings.endpoints, deployment().update_endpoint);
    settings.public_key = deployment().update_public_key;
    return settings;
}

std::expected<AppConfig, std::string> embedded_app_config()
{
    AppConfig config;
    auto parsed = parse_semantic_version(config.version);
    if (!parsed) return std::unexpected("The embedded version " + parsed.error() + ".");
    // The parsed text replaces the default semantic_version, so the two agree even if only the
    // text was changed.
    config.semantic_version = *parsed;
    return config;
}

std::string format_content_security_policy(const std::vector<CspDirective>& policy)
{
    std::string out;
    for (const auto& directive : policy) {
        if (!out.empty()) out += "; ";
        out += directive.name;
        for (const auto& source : directive.sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

std::string_view helper_file_name(std::string_view helper)
{
    // The result is a view into the argument, so the caller must keep that text alive. A name
    // without a slash comes back whole.
    auto slash = helper.rfind('/');
    return slash == std::string_view::npos ? helper : helper.substr(slash + 1);
}

std::string allowed_link_pattern(const LinkSettings& links)
{
    std::vector<std::string> alternatives;
    // After the website origin only the listed pages match, each with an optional final slash. The
    // docs path allows no dot, query or fragment, and the licence and mail links must match
    // exactly.
    if (!links.website_origin.empty())
        alternatives.push_back(regex_literal(links.website_origin) +
                               "(?:/terms|/privacy|/privacy/companion|/security|/docs|/third-party-notices)?/?");
    if (!links.docs_origin.empty())
        alternatives.push_back(regex_literal(links.docs_origin) + "(?:/[A-Za-z0-9_/-]*)?");
    if (!links.licence_url.empty()) alternatives.push_back(regex_literal(links.licence_url));
    if (!links.support_email.empty()) alternatives.push_back("mailto:" + regex_literal(links.support_email));
    if (alternatives.empty()) return {};

    // The group makes both anchors apply to every alternative; without it "^" would bind to the
    // first alone and "$" to the last.
    std::string pattern = "^(?:";
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        if (i) pattern += '|';
        pattern += alternatives[i];
    }
    pattern += ")$";
    return pattern;
}

bool is_allowed_link(const AppConfig& config, std::string_view url)
{
    auto pattern = allowed_link_pattern(config.links);
    if (pattern.empty()) return false;

    int error = 0;
    PCRE2_SIZE error_offset = 0;
    // "$" must not accept a trailing newline: the whole link has to match.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_DOLLAR_ENDONLY, &error, &error_offset, nullptr);
    // Every failure, whether in compiling, allocating or matching, gives a negative result or an
    // early return, so the link is refused.
    if (!code) return false;
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
    int rc = match ? pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(url.data()), url.size(), 0, 0, match, nullptr)
                   : PCRE2_ERROR_NOMEMORY;
    pcre2_match_data_free(match);
    pcre2_code_free(code);
    return rc >= 0;
}

std::array<std::uint8_t, k_default_icon_size * k_default_icon_size * 4> default_window_icon()
{
    // A plain mark drawn in code: a deep teal disc with a lighter ring,
    // anti-aliased at the edge, transparent outside.
    std::array<std::uint8_t, k_default_icon_size * k_default_icon_size * 4> pixels{};
    // With 32 pixels the centre is 15.5, between two pixels, which keeps the disc symmetric; the
    // radius is 15.
    constexpr double centre = (k_default_icon_size - 1) / 2.0;
    constexpr double radius = k_default_icon_size / 2.0 - 1.0;
    for (int y = 0; y < k_default_icon_size; ++y) {
        for (int x = 0; x < k_default_icon_size; ++x) {
            double d = std::hypot(x - centre, y - centre);
            // Alpha falls from full at distance 14.5 to none at 15.5, giving a soft edge one pixel
            // wide.
            double coverage = std::clamp(radius + 0.5 - d, 0.0, 1.0);
            // The ring lies between distances 8.25 and 10.8, well inside the disc, and its own
            // edges are not blended.
            bool ring = d > radius * 0.55 && d < radius * 0.72;
            auto* px = &pixels[static_cast<std::size_t>((y * k_default_icon_size + x) * 4)];
            px[0] = ring ? 0xB8 : 0x1F;
            px[1] = ring ? 0xE0 : 0x5F;
            px[2] = ring ? 0xD8 : 0x66;
            px[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
        }
    }
    return pixels;
}

} // namespace corvane::config
