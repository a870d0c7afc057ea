#pragma once
// The configuration carried inside the executable. Nothing here is read from
// disk and nothing changes while the process runs: a default-constructed
// AppConfig already is the product's configuration. Outside addresses (the
// maker's sites, analytics, feedback, crash reports, updates) are build
// settings that default to empty; an empty setting simply leaves its source,
// link or endpoint out.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::config {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release; // "beta.2" of "1.1.0-beta.2"
    std::string build;       // "abc" of "1.0.0+abc"; ignored when comparing

    friend bool operator==(const SemanticVersion& a, const SemanticVersion& b)
    {
        return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release;
    }
    friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (no leading zeros, no "v").
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct LogicalSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

enum class TitleBarStyle {
    Visible,     // the platform's ordinary title bar
    Transparent, // transparent title bar above the page
    Overlay,     // the page extends under a transparent title bar
};

// The one configured window. The shell creates it from this description
// after the databases have opened; the recovery window is built in code.
struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = "Corvane";
    bool create_at_startup = false;
    LogicalSize inner_size{1200, 800};
    LogicalSize min_inner_size{680, 540};
    std::optional<LogicalSize> max_inner_size; // none
    bool centered = true;                      // no position given
    bool keep_inside_work_area = true;         // a size larger than the work area is reduced to it
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    TitleBarStyle title_bar_style = TitleBarStyle::Overlay;
    bool hidden_title = true; // the buttons stay, the title text does not show
    bool decorations = true;
    bool shadow = true;
    bool visible = true;
    bool focused = true;
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    // Drops reach the page as ordinary drag-and-drop events.
    bool shell_file_drop = false;
    // The first click into an inactive window only activates it.
    bool accept_first_mouse = false;
    std::optional<std::string> theme; // none: follow the system appearance
    bool zoom_hotkeys = false;
    bool developer_tools = false;
};

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
    friend bool operator==(const CspDirective&, const CspDirective&) = default;
};

// Settings from which the allowed-link pattern is built.
struct LinkSettings {
    std::string website_origin; // "https://…" without a trailing "/"
    std::string docs_origin;    // "https://…" without a trailing "/"
    std::string licence_url;    // the platform vendor's end-user licence page
    std::string support_email;  // address only, without "mailto:"
};

// From the deployment (config/deployment.h).
struct UpdaterSettings {
    std::vector<std::string> endpoints; // HTTPS address ending in "/latest.json"
    std::string public_key;             // minisign public key, base64 of the two-line text
};

// The parts of the configuration that come from build settings.
std::vector<CspDirective> configured_content_security_policy();
std::vector<std::string> configured_helper_executables();
LinkSettings configured_link_settings();
UpdaterSettings configured_updater_settings();

struct AppConfig {
    std::string product_name = "Corvane";
    std::string main_executable_name = "Corvane";
    std::string version = "1.0.4";
    SemanticVersion semantic_version{1, 0, 4, {}, {}};
    std::string bundle_identifier = "com.corvane.app";

    WindowConfig main_window;
    std::vector<CspDirective> content_security_policy = configured_content_security_policy();

    // Glob of the local-file scheme's scope; "$APPLOCALDATA" is the data folder.
    std::string local_file_scope = "$APPLOCALDATA/corvane-data/interviews/**";

    // Helper executables as the bundle lists them; each ships beside the main
    // executable under its last path component.
    std::vector<std::string> helper_executables = configured_helper_executables();
    std::vector<std::string> bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.icns", "icons/icon.ico"};

    LinkSettings links = configured_link_settings();
    UpdaterSettings updater = configured_updater_settings();
};

// The embedded configuration, with the version text checked against its
// parsed form. Fails only when the version text does not parse.
std::expected<AppConfig, std::string> embedded_app_config();

// "default-src 'self'; script-src …" with "; " between directives and single
// blanks between sources.
std::string format_content_security_policy(const std::vector<CspDirective>& policy);

// The file name a helper executable ships under beside the main executable
// ("binaries/corvane-infer" -> "corvane-infer").
std::string_view helper_file_name(std::string_view helper);

// The allowed-link pattern: one regular expression anchored at both ends,
// empty when no link setting is given (then no link is allowed).
std::string allowed_link_pattern(const LinkSettings& links);

// Whether the whole link matches the allowed-link pattern of this
// configuration; with no link settings nothing matches.
bool is_allowed_link(const AppConfig& config, std::string_view url);

// The 32 x 32 default window icon as RGBA pixels.
inline constexpr int k_default_icon_size = 32;
std::array<std::uint8_t, k_default_icon_size * k_default_icon_size * 4> default_window_icon();

} // namespace corvane::config
