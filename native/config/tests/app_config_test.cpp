// The embedded configuration: identity, the configured window, the policy's
// directives, the version parser and the allowed-link pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/app_config.h"

namespace corvane::config {
namespace {

TEST(EmbeddedAppConfig, IdentityAndVersion)
{
    auto config = embedded_app_config();
    // The stop on failure comes first because the lines below read the parsed value.
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->product_name, "Corvane");
    EXPECT_EQ(config->main_executable_name, "Corvane");
    EXPECT_EQ(config->bundle_identifier, "com.corvane.app");
    EXPECT_EQ(config->version, "1.0.4");
    EXPECT_EQ(config->semantic_version, (SemanticVersion{1, 0, 4, {}, {}}));
    // The default-constructed configuration carries the same parsed version.
    EXPECT_EQ(AppConfig{}.semantic_version, config->semantic_version);
}

TEST(EmbeddedAppConfig, MainWindow)
{
    // Taken from a default-constructed AppConfig, so this test covers the defaults and does not go
    // through embedded_app_config().
    const WindowConfig w = AppConfig{}.main_window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Corvane");
    EXPECT_FALSE(w.create_at_startup);
    EXPECT_EQ(w.inner_size, (LogicalSize{1200, 800}));
    EXPECT_EQ(w.min_inner_size, (LogicalSize{680, 540}));
    EXPECT_FALSE(w.max_inner_size);
    // Flags are grouped by expected value. When a group fails, the report shows the whole
    // expression, not which flag was wrong.
    EXPECT_TRUE(w.centered && w.keep_inside_work_area);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_EQ(w.title_bar_style, TitleBarStyle::Overlay);
    EXPECT_TRUE(w.hidden_title && w.decorations && w.shadow && w.visible && w.focused && w.focusable);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_on_bottom ||
                 w.visible_on_all_workspaces || w.content_protected);
    EXPECT_FALSE(w.shell_file_drop || w.accept_first_mouse || w.zoom_hotkeys || w.developer_tools);
    EXPECT_FALSE(w.theme);
}

TEST(EmbeddedAppConfig, ScopeHelpersAndIcon)
{
    AppConfig config;
    EXPECT_EQ(config.local_file_scope, "$APPLOCALDATA/corvane-data/interviews/**");
    std::vector<std::string> names;
    // The helpers are compared by file name, in order, so adding or reordering one in the
    // configuration means changing the list below.
    for (const auto& helper : config.helper_executables) names.emplace_back(helper_file_name(helper));
    EXPECT_EQ(names, (std::vector<std::string>{"corvane-infer", "corvane-audio", "corvane-ble-helper"}));
    EXPECT_EQ(config.bundle_icons.front(), "icons/32x32.png");

    auto icon = default_window_icon();
    // 32 x 32 pixels of 4 bytes each make 4096 bytes. The fourth byte of a pixel is its opacity,
    // so index 3 belongs to the top left corner.
    EXPECT_EQ(icon.size(), 4096u);
    EXPECT_EQ(icon[3], 0) << "the corner is transparent";
    // Row 16, column 16 is pixel 16 * 32 + 16 = 528, whose opacity byte is at 528 * 4 + 3 = 2115.
    EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255) << "the centre is opaque";
}

TEST(EmbeddedAppConfig, PolicyHasElevenDirectivesInOrderWithTheirFixedSources)
{
    AppConfig config;
    const auto& policy = config.content_security_policy;
    std::vector<std::string> names;
    for (const auto& d : policy) names.push_back(d.name);
    // Comparing the whole list catches a missing, added or moved directive at once.
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "worker-src", "style-src", "font-src",
                                               "connect-src", "img-src", "frame-src", "object-src", "base-uri",
                                               "media-src"}));

    // Checks only the first sources of a directive, so further ones may follow without failing the
    // test. The ASSERT lines leave just this lambda, and the later calls still run.
    auto starts = [&](std::string_view name, std::vector<std::string> prefix) {
        auto it = std::ranges::find(policy, name, &CspDirective::name);
        ASSERT_NE(it, policy.end());
        // The size is checked first because std::equal would otherwise read past the end of a
        // shorter source list.
        ASSERT_GE(it->sources.size(), prefix.size()) << name;
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), it->sources.begin())) << name;
        // Sources are joined with blanks in the header, so an empty source or one with a blank in
        // it would change how the directive is read.
        for (const auto& s : it->sources) EXPECT_FALSE(s.empty() || s.find(' ') != std::string::npos) << name;
    };
    starts("default-src", {"'self'"});
    starts("script-src", {"'self'", "'wasm-unsafe-eval'"});
    starts("worker-src", {"'self'", "blob:"});
    starts("style-src", {"'self'", "'unsafe-inline'"});
    starts("font-src", {"'self'", "data:"});
    starts("connect-src", {"'self'", "ipc:", "asset:"});
    starts("img-src", {"'self'", "data:", "blob:"});
    starts("frame-src", {"'self'", "blob:"});
    starts("object-src", {"'none'"});
    starts("base-uri", {"'self'"});
    starts("media-src", {"'self'", "asset:", "blob:"});
}

TEST(EmbeddedAppConfig, PolicyTextJoinsDirectivesAndSources)
{
    // Covers directives with one source and with several, and shows that no separator follows the
    // last directive.
    std::vector<CspDirective> policy = {{"default-src", {"'self'"}},
                                        {"connect-src", {"'self'", "ipc:", "https://a.example"}},
                                        {"object-src", {"'none'"}}};
    EXPECT_EQ(format_content_security_policy(policy),
              "default-src 'self'; connect-src 'self' ipc: https://a.example; object-src 'none'");
}

// The expected version counts only when valid is true; rows for refused texts leave it at its
// default.
struct VersionCase {
    const char* text;
    bool valid;
    SemanticVersion expected = {};
};

TEST(SemanticVersionParsing, AcceptsOnlyWellFormedVersions)
{
    // The refused rows cover missing, extra and empty number parts, leading zeros, a prefix
    // letter, a trailing blank, and empty pre-release or build parts. "1.0.4-01" fails because a
    // numeric pre-release part may not start with zero. The last row has twenty digits and exceeds
    // even a 64-bit number, so it must be refused, not wrapped.
    const VersionCase cases[] = {
        {"1.0.4", true, {1, 0, 4, {}, {}}},
        {"0.0.0", true, {0, 0, 0, {}, {}}},
        {"12.340.5678", true, {12, 340, 5678, {}, {}}},
        {"1.1.0-beta.2", true, {1, 1, 0, "beta.2", {}}},
        {"1.0.0-rc.1+build.7", true, {1, 0, 0, "rc.1", "build.7"}},
        {"1.0.0+20261216", true, {1, 0, 0, {}, "20261216"}},
        {"", false},
        {"1", false},
        {"1.0", false},
        {"1.0.4.1", false},
        {"v1.0.4", false},
        {"01.0.4", false},
        {"1..4", false},
        {"1.0.4-", false},
        {"1.0.4-01", false},
        {"1.0.4-beta..1", false},
        {"1.0.4+", false},
        {"1.0.4 ", false},
        {"1.0.x", false},
        {"99999999999999999999.0.0", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_semantic_version(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << '"' << c.text << '"';
        // Both conditions are needed: a text refused by mistake has no value to read, and one
        // accepted by mistake has no expected version to compare with.
        if (parsed && c.valid) {
            EXPECT_EQ(*parsed, c.expected) << c.text;
            // Equality ignores the build part, as the last check of the next test shows, so a
            // wrong build would pass the line above unnoticed.
            EXPECT_EQ(parsed->build, c.expected.build) << c.text;
        }
    }
}

TEST(SemanticVersionParsing, OrdersByPrecedence)
{
    // Each neighbouring pair shows a rule: "alpha" comes before the longer "alpha.1", a number
    // before a word, "beta.2" before "beta.11" by value, and "rc.1" before the finished 1.0.0.
    // Comparing as text would put "10.0.0" before "2.0.0".
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                               "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.4", "1.1.0", "2.0.0", "10.0.0"};
    // Only neighbours are compared, 11 pairs for the 12 entries, so a new entry must be put in its
    // proper place. Both directions are tested.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semantic_version(ascending[i]), b = parse_semantic_version(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(*b, *a);
    }
    // Build parts do not take part in precedence, so versions that differ only there are equal.
    EXPECT_EQ(*parse_semantic_version("1.0.4+a"), *parse_semantic_version("1.0.4+b"));
}

LinkSettings test_links()
{
    // The values are given by position and must follow the field order of LinkSettings. Fixed ones
    // keep the link table below independent of the settings a build was made with.
    return {"https://corvane.example", "https://docs.corvane.example",
            "https://www.vendor.example/legal/standard-eula/", "support@corvane.example"};
}

struct LinkCase {
    const char* url;
    bool allowed;
};

// Two tests share this table: one expects the marked result under test_links(), the other expects
// every row to be refused under empty settings. Rows with an "X" in place of a dot prove that dots
// in a setting match only dots. Rows with the site's name followed by more host text or an "@"
// prove that a matching beginning is not enough. The row ending in a line break matters because
// "$" in some pattern dialects also matches just before one.
const LinkCase k_link_cases[] = {
    // The maker's website: bare origin and the listed pages, each with an optional "/".
    {"https://corvane.example", true},
    {"https://corvane.example/", true},
    {"https://corvane.example/terms", true},
    {"https://corvane.example/privacy", true},
    {"https://corvane.example/privacy/companion", true},
    {"https://corvane.example/privacy/companion/", true},
    {"https://corvane.example/security/", true},
    {"https://corvane.example/docs", true},
    {"https://corvane.example/third-party-notices/", true},
    {"https://corvane.example/privacy/companion/?ref=app", false},
    {"https://corvane.example/privacy/companion?ref=app", false},
    {"https://corvane.example/privacy#section", false},
    {"http://corvane.example/privacy", false},
    {"https://corvane.example/blog", false},
    {"https://corvane.example/terms//", false},
    {"https://corvane.example/docs/setup", false},
    {"https://Corvane.example/terms", false},
    {"https://corvane.example/TERMS", false},
    {"https://corvaneXexample/terms", false},
    {"https://corvane.example.evil.test/terms", false},
    {"https://corvane.example@evil.test/", false},
    {"https://corvane.example/terms\n", false},
    {" https://corvane.example/terms", false},
    {"xhttps://corvane.example", false},
    // The documentation site: any run of letters, digits, "_", "/" and "-".
    {"https://docs.corvane.example", true},
    {"https://docs.corvane.example/", true},
    {"https://docs.corvane.example/getting-started/first_session", true},
    {"https://docs.corvane.example/Guides/ABC-2/", true},
    {"https://docs.corvane.example/guide.html", false},
    {"https://docs.corvane.example/a%20b", false},
    {"https://docs.corvane.example/a?b", false},
    {"https://docs.corvane.example/a#b", false},
    {"http://docs.corvane.example/", false},
    {"https://docsXcorvane.example/", false},
    // The vendor's licence page, exactly.
    {"https://www.vendor.example/legal/standard-eula/", true},
    {"https://www.vendor.example/legal/standard-eula/x", false},
    {"https://www.vendor.example/legal/standard-eula", false},
    // Mail to the support address only.
    {"mailto:support@corvane.example", true},
    {"mailto:support@corvane.example?subject=Help", false},
    {"mailto:other@corvane.example", false},
    {"MAILTO:support@corvane.example", false},
    {"mailto:support@corvaneXexample", false},
    // Everything else.
    {"javascript:alert(1)", false},
    {"file:///etc/passwd", false},
    {"", false},
};

TEST(AllowedLinks, MatchTheWholeLinkAgainstTheSettings)
{
    AppConfig config;
    // Replaces the links that the default configuration carries, so the results depend on the
    // table and test_links() alone.
    config.links = test_links();
    for (const auto& c : k_link_cases) EXPECT_EQ(is_allowed_link(config, c.url), c.allowed) << '"' << c.url << '"';
}

TEST(AllowedLinks, EmptySettingsAllowNothing)
{
    AppConfig config;
    // With every setting empty, the allowed rows of the table must be refused as well. The empty
    // link is the telling case, since an empty pattern used as a regular expression would match
    // it.
    config.links = {};
    EXPECT_EQ(allowed_link_pattern(config.links), "");
    for (const auto& c : k_link_cases) EXPECT_FALSE(is_allowed_link(config, c.url)) << c.url;
}

TEST(AllowedLinks, EachSettingOpensOnlyItsOwnAlternative)
{
    AppConfig config;
    config.links = {};
    // With one setting filled, the empty ones must add no alternative to the pattern; an empty
    // alternative would let the empty link through.
    config.links.docs_origin = "https://docs.corvane.example";
    EXPECT_TRUE(is_allowed_link(config, "https://docs.corvane.example/start"));
    EXPECT_FALSE(is_allowed_link(config, "https://corvane.example/terms"));
    EXPECT_FALSE(is_allowed_link(config, "mailto:support@corvane.example"));
    // Pins the exact pattern text. Each doubled backslash in the literal is a single one in the
    // pattern, so the dots of the origin are matched literally. The path group is optional, which
    // admits the bare origin, and the outer group makes "^" and "$" apply to every alternative,
    // not just the first and last.
    EXPECT_EQ(allowed_link_pattern(config.links), "^(?:https:\\/\\/docs\\.corvane\\.example(?:/[A-Za-z0-9_/-]*)?)$");
}

} // namespace
} // namespace corvane::config
