// The limits a manifest must keep before it goes to the phone: each limit
// just inside passes and just outside fails with its exact text, and the
// first violation in check order is the one reported.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ble_protocol/manifest_validation.h"

namespace corvane::ble_protocol {
namespace {

// Length is set in copies, not bytes: repeat("é", 40) is 40 characters but 80 bytes in UTF-8. A
// unit of two characters doubles the length, which the escape row relies on: 21 copies of a quote
// and a line feed make 42 characters, over the limit of 40. Zero copies give an empty text.
std::string repeat(std::string_view unit, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

// The smallest ABC manifest that passes: one behaviour, one antecedent tag and one consequence
// tag. It has to pass as it stands, because the table takes any error as the result of the change
// made to it.
Manifest abc_manifest()
{
    AbcBody body;
    body.session_token = "s1";
    // The colour must be valid here, since an empty one is refused and would fail the ABC rows
    // that are meant to pass.
    body.behaviors = {{1, "Hit", "#a86c53", std::nullopt}};
    body.antecedent_tags = {{1, "Demand", false}};
    body.consequence_tags = {{1, "Escape", ConsequenceCategory::Escape, false}};
    return Manifest{2, std::nullopt, ObserverRole::Primary, {}, body};
}
// total_duration_s keeps its default, which the expected texts show to be 0. That stands for no
// total: the interval of 15 passes here although 15 is more than 0, while the same interval with a
// total of 10 is refused as degenerate.
Manifest interval_manifest()
{
    IntervalBody body;
    body.session_token = "s1";
    body.method = IntervalMethod::PartialInterval;
    body.buttons = {{1, "On task", std::nullopt}};
    body.interval_s = 15;
    return Manifest{2, std::nullopt, ObserverRole::Primary, {}, body};
}
// The token has to be filled in, because an empty one is refused for the timed and narrative
// kinds, though it passes for the ABC and interval kinds.
Manifest timed_manifest()
{
    TimedBody body;
    body.session_token = "s1";
    body.buttons = {{1, "Out of seat", std::nullopt}};
    return Manifest{2, std::nullopt, ObserverRole::Primary, {}, body};
}
// This kind has no buttons, tags or timing of its own, so it suits the rules shared between kinds,
// such as the version and the number of activity options.
Manifest narrative_manifest() { return Manifest{2, std::nullopt, ObserverRole::Primary, {}, NarrativeVoiceBody{"s1", false, {}}}; }

// These accessors return references into the manifest's own body, so an assignment through them
// changes `m` itself. std::get throws std::bad_variant_access when the body is of another kind, so
// a change must be paired with the base manifest of the same kind.
AbcBody& abc(Manifest& m) { return std::get<AbcBody>(m.body); }
IntervalBody& interval(Manifest& m) { return std::get<IntervalBody>(m.body); }
TimedBody& timed(Manifest& m) { return std::get<TimedBody>(m.body); }

// The labels and abbreviations stay well inside their limits, so only the count can make a case
// fail. options(0) gives a list that is present but empty, which is a different input from having
// no list at all.
std::vector<ActivityOption> options(std::size_t count)
{
    std::vector<ActivityOption> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back({"a" + std::to_string(i), "Activity", "Act"});
    return list;
}
// Works for both tag types because it touches nothing but `label`. The other fields keep their
// defaults, so the tags share one id; the rows with 12 and 16 tags pass like that, so repeated ids
// are not what the count rows test.
template <class Tag>
std::vector<Tag> tags(std::size_t count)
{
    std::vector<Tag> list(count);
    // An empty label would be refused, so each tag needs one before the count can be judged alone.
    for (std::size_t i = 0; i < count; ++i) list[i].label = "Tag";
    return list;
}

// One row of the table: a name for failure messages, a way to build the manifest, and the exact
// text expected.
struct Limit {
    const char* what;
    // Holds a function instead of a finished manifest, so a row can be a plain base function or a
    // base with a change applied.
    std::function<Manifest()> make;
    std::string error; // empty: passes
};

// Exactly at the label limit in characters but 80 bytes long, so a check that counted bytes would
// refuse it.
const std::string k40 = repeat("é", 40);
// One character over the limit, and the expected texts quote it whole: the error does not shorten
// a long label.
const std::string k41 = repeat("é", 41);

// Each row changes a passing manifest and compares the whole error text, so a change of wording
// fails here as well as a change of limit. Rows that break two rules at once pin the order of the
// checks.
TEST(ManifestValidation, EveryLimitJustInsideAndJustOutside)
{
    // Turns a base function and a change into a maker. `change` is `auto` because every lambda has
    // its own type; the common type comes later, when the row stores the result in a
    // std::function.
    const auto with = [](Manifest (*base)(), auto change) {
        // Both are captured by value, since the parameters of `with` are gone by the time the
        // maker runs.
        return [base, change] {
            // A new manifest is built on each call, so a change made for one row cannot leak into
            // the next.
            Manifest m = base();
            change(m);
            return m;
        };
    };
    // Most limits come as a pair of rows, such as 12 antecedent tags passing and 13 failing with
    // "got 13". A new limit needs both sides, or a bound that is off by one would go unnoticed.
    const std::vector<Limit> limits = {
        {"version 2", abc_manifest, ""},
        {"version 3", with(abc_manifest, [](Manifest& m) { m.v = 3; }), "unsupported protocol version: got 3, expected 2"},
        {"version 1 on any kind", with(narrative_manifest, [](Manifest& m) { m.v = 1; }), "unsupported protocol version: got 1, expected 2"},
        // Labels: 1 to 40 characters, multi-byte ones counted once.
        {"40 two-byte characters", with(abc_manifest, [](Manifest& m) { abc(m).behaviors[0].label = k40; }), ""},
        {"41 characters", with(abc_manifest, [](Manifest& m) { abc(m).behaviors[0].label = k41; }),
         "label \"" + k41 + "\" exceeds 40 characters"},
        {"label shown with escapes", with(interval_manifest, [](Manifest& m) { interval(m).buttons[0].label = repeat("\"\n", 21); }),
         "label \"" + repeat("\\\"\\n", 21) + "\" exceeds 40 characters"},
        {"empty button label", with(interval_manifest, [](Manifest& m) { interval(m).buttons[0].label.clear(); }),
         "button label must not be empty"},
        {"empty consequence label", with(abc_manifest, [](Manifest& m) { abc(m).consequence_tags[0].label.clear(); }),
         "button label must not be empty"},
        {"41-character antecedent label", with(abc_manifest, [](Manifest& m) { abc(m).antecedent_tags[0].label = repeat("a", 41); }),
         "label \"" + repeat("a", 41) + "\" exceeds 40 characters"},
        {"40-character timed button", with(timed_manifest, [](Manifest& m) { timed(m).buttons[0].label = repeat("b", 40); }), ""},
        // Definitions: at most 1000 characters.
        {"definition of 1000", with(interval_manifest, [](Manifest& m) { interval(m).buttons[0].definition = repeat("ü", 1000); }), ""},
        {"definition of 1001", with(interval_manifest, [](Manifest& m) { interval(m).buttons[0].definition = repeat("ü", 1001); }),
         "definition is 1001 chars, max 1000"},
        {"empty definition", with(abc_manifest, [](Manifest& m) { abc(m).behaviors[0].definition = ""; }), ""},
        {"behaviour definition of 1001", with(abc_manifest, [](Manifest& m) { abc(m).behaviors[0].definition = repeat("d", 1001); }),
         "definition is 1001 chars, max 1000"},
        // ABC lists.
        {"0 behaviours", with(abc_manifest, [](Manifest& m) { abc(m).behaviors.clear(); }), "ABC manifest must have 1..=5 behaviors, got 0"},
        {"5 behaviours", with(abc_manifest, [](Manifest& m) { abc(m).behaviors.assign(5, abc(m).behaviors[0]); }), ""},
        {"6 behaviours", with(abc_manifest, [](Manifest& m) { abc(m).behaviors.assign(6, abc(m).behaviors[0]); }),
         "ABC manifest must have 1..=5 behaviors, got 6"},
        {"0 antecedent tags", with(abc_manifest, [](Manifest& m) { abc(m).antecedent_tags.clear(); }),
         "ABC antecedent tag count out of range (got 0)"},
        {"12 antecedent tags", with(abc_manifest, [](Manifest& m) { abc(m).antecedent_tags = tags<AbcAntecedentTag>(12); }), ""},
        {"13 antecedent tags", with(abc_manifest, [](Manifest& m) { abc(m).antecedent_tags = tags<AbcAntecedentTag>(13); }),
         "ABC antecedent tag count out of range (got 13)"},
        {"0 consequence tags", with(abc_manifest, [](Manifest& m) { abc(m).consequence_tags.clear(); }),
         "ABC consequence tag count out of range (got 0)"},
        {"16 consequence tags", with(abc_manifest, [](Manifest& m) { abc(m).consequence_tags = tags<AbcConsequenceTag>(16); }), ""},
        {"17 consequence tags", with(abc_manifest, [](Manifest& m) { abc(m).consequence_tags = tags<AbcConsequenceTag>(17); }),
         "ABC consequence tag count out of range (got 17)"},
        // Colours.
        {"lower-case colour", with(abc_manifest, [](Manifest& m) { abc(m).behaviors[0].color = "#a86c53"; }), ""},
        {"upper-case colour", with(abc_manifest, [](Manifest& m) { abc(m).behaviors[0].color = "#A86C53"; }), ""},
        {"six-character colour", with(abc_manifest, [](Manifest& m) { abc(m).behaviors[0].color = "#a86c5"; }),
         "color \"#a86c5\" is not a 7-char hex string (#RRGGBB)"},
        {"colour without hash", with(abc_manifest, [](Manifest& m) { abc(m).behaviors[0].color = "a86c53f"; }),
         "color \"a86c53f\" is not a 7-char hex string (#RRGGBB)"},
        {"colour with a non-hex digit", with(abc_manifest, [](Manifest& m) { abc(m).behaviors[0].color = "#a86c5g"; }),
         "color \"#a86c5g\" is not a 7-char hex string (#RRGGBB)"},
        {"empty colour", with(abc_manifest, [](Manifest& m) { abc(m).behaviors[0].color.clear(); }),
         "color \"\" is not a 7-char hex string (#RRGGBB)"},
        {"label checked before colour", with(abc_manifest, [](Manifest& m) {
             // Both fields are wrong, the label with 41 characters and the colour with no hash,
             // and only the label may be reported.
             abc(m).behaviors[0].label = k41;
             abc(m).behaviors[0].color = "red";
         }),
         "label \"" + k41 + "\" exceeds 40 characters"},
        // Activity options.
        {"10 activity options", with(narrative_manifest, [](Manifest& m) { std::get<NarrativeVoiceBody>(m.body).activity_options = options(10); }), ""},
        {"11 activity options", with(interval_manifest, [](Manifest& m) { interval(m).activity_options = options(11); }),
         "activity_options count out of range (max 10, got 11)"},
        {"empty list of options", with(abc_manifest, [](Manifest& m) { abc(m).activity_options = options(0); }), ""},
        {"option without id", with(timed_manifest, [](Manifest& m) { timed(m).activity_options = {{"", "Math", "Ma"}}; }),
         "button label must not be empty"},
        {"option with a 41-character label", with(timed_manifest, [](Manifest& m) { timed(m).activity_options = {{"m", k41, "Ma"}}; }),
         "label \"" + k41 + "\" exceeds 40 characters"},
        {"option without abbreviation", with(timed_manifest, [](Manifest& m) { timed(m).activity_options = {{"m", "Math", ""}}; }),
         "button label must not be empty"},
        {"8-character abbreviation", with(timed_manifest, [](Manifest& m) { timed(m).activity_options = {{"m", "Math", repeat("é", 8)}}; }), ""},
        {"9-character abbreviation", with(timed_manifest, [](Manifest& m) { timed(m).activity_options = {{"m", "Math", "Mathemat1"}}; }),
         "label \"Mathemat1\" exceeds 40 characters"},
        // Interval timing.
        {"interval 0 with no total", with(interval_manifest, [](Manifest& m) { interval(m).interval_s = 0; }),
         "degenerate interval timing: interval_s=0, total_duration_s=0"},
        {"interval longer than total", with(interval_manifest, [](Manifest& m) { interval(m).total_duration_s = 10; }),
         "degenerate interval timing: interval_s=15, total_duration_s=10"},
        {"interval equal to total", with(interval_manifest, [](Manifest& m) { interval(m).total_duration_s = 15; }), ""},
        {"interval 1 with no total", with(interval_manifest, [](Manifest& m) { interval(m).interval_s = 1; }), ""},
        {"timing checked before buttons", with(interval_manifest, [](Manifest& m) {
             // With the interval at 0 and no buttons either, the timing error has to win over the
             // one for an empty button list.
             interval(m).interval_s = 0;
             interval(m).buttons.clear();
         }),
         "degenerate interval timing: interval_s=0, total_duration_s=0"},
        // Buttons and tokens.
        {"interval without buttons", with(interval_manifest, [](Manifest& m) { interval(m).buttons.clear(); }), "buttons array must not be empty"},
        {"timed without buttons", with(timed_manifest, [](Manifest& m) { timed(m).buttons.clear(); }), "buttons array must not be empty"},
        {"timed with empty token", with(timed_manifest, [](Manifest& m) { timed(m).session_token.clear(); }), "session_token must not be empty"},
        {"narrative with empty token", with(narrative_manifest, [](Manifest& m) { std::get<NarrativeVoiceBody>(m.body).session_token.clear(); }),
         "session_token must not be empty"},
        {"interval with empty token passes", with(interval_manifest, [](Manifest& m) { interval(m).session_token.clear(); }), ""},
        {"abc with empty token passes", with(abc_manifest, [](Manifest& m) { abc(m).session_token.clear(); }), ""},
    };
    for (const auto& limit : limits) {
        // The result is empty when the manifest passes and holds the first violation otherwise, so
        // a true value means failure.
        const auto failure = validate_manifest(limit.make());
        if (limit.error.empty()) {
            // The dereference in the message is sound because the streamed part is evaluated only
            // when the expectation fails, and then `failure` holds an error.
            EXPECT_FALSE(failure) << limit.what << ": " << protocol_error_text(*failure);
        } else {
            // This has to be an ASSERT, as the next line dereferences `failure`. It ends the whole
            // test, so the rows after a wrongly passing one are not run.
            ASSERT_TRUE(failure) << limit.what;
            EXPECT_EQ(protocol_error_text(*failure), limit.error) << limit.what;
        }
    }
}

// Calls the separate checks directly, without a manifest around them, and expects the same texts
// that validate_manifest gives.
TEST(ManifestValidation, TheSingleChecksOfTheCheckoutOffer)
{
    // The dash takes three bytes in UTF-8 but counts as one character.
    EXPECT_FALSE(check_label_length("Maya – Tuesday"));
    EXPECT_EQ(protocol_error_text(*check_label_length("")), "button label must not be empty");
    EXPECT_EQ(protocol_error_text(*check_label_length(k41)), "label \"" + k41 + "\" exceeds 40 characters");
    EXPECT_FALSE(check_label_length(k40));
    // No definition at all passes, just as an empty one does in the table above.
    EXPECT_FALSE(check_definition_length(std::nullopt));
    EXPECT_EQ(protocol_error_text(*check_definition_length(repeat("x", 1001))), "definition is 1001 chars, max 1000");
    EXPECT_FALSE(check_activity_options(std::nullopt));
}

// Shows the split of work: the reader accepts any string as a colour, and only the later check
// judges its form. Reading a manifest is therefore not enough to know that it keeps the limits.
TEST(ManifestValidation, AManifestReadFromTextIsCheckedAsItCame)
{
    // The front end's text goes through the reader and then the checks.
    auto read = parse_manifest(R"({"v":2,"kind":"abc","session_token":"s","behaviors":[{"id":1,"label":"Hit","color":"#12345G"}],)"
                               R"("antecedent_tags":[{"id":1,"label":"a"}],"consequence_tags":[{"id":1,"label":"c"}],"allow_flag":true})");
    ASSERT_TRUE(read) << read.error();
    // The text has the hash and the right length of seven, so it is the last digit, G, that makes
    // it fail.
    EXPECT_EQ(protocol_error_text(*validate_manifest(*read)), "color \"#12345G\" is not a 7-char hex string (#RRGGBB)");
}

} // namespace
} // namespace corvane::ble_protocol
