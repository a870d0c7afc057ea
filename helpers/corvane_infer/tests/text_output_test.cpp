/*
 * Feeds pieces of generated text to TextOutput and checks what each call releases, the text that
 * remains and whether a stop text was met. Every case gets a fresh object, takes its pieces in
 * order and ends with finish(), so `released` has one entry more than `pieces`.
 */
#include "text_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::infer {
namespace {

struct Case {
    const char * name;
    std::vector<std::string> stops;
    std::vector<std::string> pieces;
    std::vector<std::string> released;  // what each feed returns, then finish()
    std::string text;
    bool stopped;
};

TEST(TextOutput, ReleasesWholeCharactersUpToTheFirstStop) {
    const std::string e_acute = "\xC3\xA9";
    const std::string snowman = "\xE2\x98\x83";
    const std::string fffd = "\xEF\xBF\xBD";
    // Literals such as "a\xFF" "b" are split because a hex escape would otherwise swallow the b as
    // another digit. In "stop across tokens" the E is held back as a possible start of END, then
    // EN. The third piece completes END, the text is cut back to "ab" and "zz" is dropped.
    const Case cases[] = {
        {"plain", {}, {"Hel", "lo"}, {"Hel", "lo", ""}, "Hello", false},
        {"character split over tokens", {}, {"caf\xC3", "\xA9!"}, {"caf", e_acute + "!", ""}, "caf" + e_acute + "!", false},
        {"three-byte character in three tokens", {}, {"\xE2", "\x98", "\x83"}, {"", "", snowman, ""}, snowman, false},
        {"stray byte", {}, {"a\xFF" "b"}, {"a" + fffd + "b", ""}, "a" + fffd + "b", false},
        {"broken sequence", {}, {"a\xE2\x98" "b"}, {"a" + fffd + "b", ""}, "a" + fffd + "b", false},
        {"unfinished character at the end", {}, {"ok\xE2\x98"}, {"ok", fffd}, "ok" + fffd, false},
        {"surrogate encoding refused", {}, {"\xED\xA0\x80"}, {fffd + fffd + fffd, ""}, fffd + fffd + fffd, false},
        {"stop inside one token", {"END"}, {"abcENDxyz"}, {"abc", ""}, "abc", true},
        {"stop across tokens", {"END"}, {"abE", "N", "Dzz"}, {"ab", "", "", ""}, "ab", true},
        {"stop prefix that is not a stop", {"END"}, {"abE", "N", "x"}, {"ab", "", "ENx", ""}, "abENx", false},
        {"stop prefix left at the end", {"END"}, {"abEN"}, {"ab", "EN"}, "abEN", false},
        {"earliest of two stops", {"yz", "\n\n"}, {"a\n", "\nbyz"}, {"a", "", ""}, "a", true},
        {"empty stop ignored", {""}, {"ab"}, {"ab", ""}, "ab", false},
        {"nothing after the stop", {"x"}, {"ax", "b"}, {"a", "", ""}, "a", true},
        {"stop with a character split", {e_acute}, {"ab\xC3", "\xA9" "c"}, {"ab", "", ""}, "ab", true},
    };
    for (const auto & c : cases) {
        TextOutput out(c.stops);
        std::vector<std::string> released;
        std::string joined;
        for (const auto & piece : c.pieces) {
            released.push_back(out.feed(piece));
            joined += released.back();
            // text() may be ahead of what was released, by a held-back stop prefix, but the
            // released part must stay its beginning.
            EXPECT_EQ(out.text().substr(0, joined.size()), joined) << c.name;
        }
        released.push_back(out.finish());
        joined += released.back();
        EXPECT_EQ(released, c.released) << c.name;
        EXPECT_EQ(out.text(), c.text) << c.name;
        EXPECT_EQ(joined, c.text) << c.name;
        EXPECT_EQ(out.stopped(), c.stopped) << c.name;
    }
}

}  // namespace
}  // namespace corvane::infer
