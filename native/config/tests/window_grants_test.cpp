// Which window may call which of the shell's own operations.
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/window_grants.h"

namespace corvane::config {
namespace {

// Checks two gates that answer with a refusal text or with nothing when the request is allowed. A
// GrantCase row gives an operation and whether the main and recovery windows may call it; the
// first test tries each row under several window labels and once as a foreign origin. The second
// test passes links to refuse_link, whose answer depends on the links in the configuration.
struct GrantCase {
    const char* operation;
    bool main;
    bool recovery;
};

TEST(WindowGrants, EachOperationIsGrantedToItsWindowsOnly)
{
    const GrantCase cases[] = {
        {"plugin:webview|set_webview_zoom", true, false},
        {"plugin:dialog|ask", true, false},
        {"plugin:dialog|confirm", true, false},
        {"plugin:dialog|message", true, false},
        {"plugin:dialog|save", true, false},
        {"plugin:dialog|open", true, true},
        {"plugin:opener|open_url", true, false},
        {"plugin:window|close", true, false},
        {"plugin:window|minimize", true, false},
        {"plugin:window|toggle_maximize", true, false},
        {"plugin:window|is_maximized", true, true},
        // Not offered to any page: file access, child processes, exit and
        // restart, the updater, window changes beyond the controls.
        {"plugin:fs|read_file", false, false},
        {"plugin:fs|write_file", false, false},
        {"plugin:shell|spawn", false, false},
        {"plugin:process|exit", false, false},
        {"plugin:process|restart", false, false},
        {"plugin:updater|check", false, false},
        {"plugin:window|set_size", false, false},
        {"plugin:window|set_title", false, false},
        {"plugin:webview|create_webview_window", false, false},
        {"plugin:window|close ", false, false},
        {"PLUGIN:window|close", false, false},
    };
    for (const auto& c : cases) {
        for (const auto& [label, granted] : {std::pair{"main", c.main}, std::pair{"recovery", c.recovery},
                                             std::pair{"other", false}, std::pair{"", false}}) {
            // An empty result means granted, hence the negation in the next check. The rows with a
            // trailing space and with capitals show that an operation name must match exactly.
            auto refusal = refuse_shell_operation(c.operation, label);
            EXPECT_EQ(!refusal.has_value(), granted) << c.operation << " in " << label;
            // The text is compared in full, so a change of wording in the refusal fails here.
            if (refusal) EXPECT_EQ(*refusal, std::string("Command ") + c.operation + " not allowed by ACL");
        }
        // A page of any other origin gets no grant at all.
        EXPECT_TRUE(refuse_shell_operation(c.operation, "main", false).has_value()) << c.operation;
    }
}

TEST(WindowGrants, LinksOutsideThePatternAreRefused)
{
    AppConfig config;
    // A listed host is not enough by itself: a plain path below it is allowed, but a query string,
    // a percent escape or the http scheme on a listed host is refused. The mail entry is matched
    // by a mailto link.
    config.links = {"https://corvane.example", "https://docs.corvane.example", "", "help@corvane.example"};
    EXPECT_FALSE(refuse_link(config, "https://corvane.example/privacy/companion/"));
    EXPECT_FALSE(refuse_link(config, "mailto:help@corvane.example"));
    for (const char* url : {"https://corvane.example/privacy?x=1", "http://corvane.example/", "file:///etc/passwd",
                            "https://docs.corvane.example/a%2e", "https://evil.example/"}) {
        auto refusal = refuse_link(config, url);
        ASSERT_TRUE(refusal) << url;
        // The refusal must end with the link exactly as it was passed in.
        EXPECT_TRUE(refusal->ends_with(url));
    }
}

} // namespace
} // namespace corvane::config
