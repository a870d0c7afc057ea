/*
 * Builds the system and user messages that ask for a summary across several sessions.
 * compose_cross_session_summary_prompt picks one of four variants from the mode and the data
 * present, then appends to a single string in a fixed order: example and template, the
 * cross_session data block, and the rules. The helpers before it word dates, counts and phase
 * labels and strip pronouns from digests. The failure it reports itself is an ABC value whose
 * shape cannot be rendered.
 */
#include "prompts/cross_session_prompt.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace corvane::prompts {

using analysis::Json;

namespace {

constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

// Decides which role, example and template texts are used; the three are always taken from the
// same variant.
enum class Variant { Intervention, Mixed, Abc, Interval };

// Indexes into CrossSessionPackTexts, in key order.
enum Text : std::size_t {
    // Unnumbered on purpose of position: each value is the index of the matching key in
    // kCrossSessionPackKeys, so role_abc is 3 and baseline_framing is 19. Reordering either list
    // alone would swap texts without a compile error.
    rules_core, footer_descriptive, footer_intervention, role_abc, role_interval, role_mixed, role_intervention,
    example_abc, example_interval, example_mixed, example_intervention, scaffolding, template_abc, template_interval,
    template_mixed, template_intervention, intro, note_few, note_some, baseline_framing
};

// Splits at the dashes and demands exactly three pieces, as views into the text. The pieces are
// not checked for digits and may be empty, so the callers judge the month and day.
std::optional<std::array<std::string_view, 3>> date_parts(std::string_view text)
{
    std::array<std::string_view, 3> parts;
    std::size_t n = 0, at = 0;
    while (true) {
        const std::size_t dash = text.find('-', at);
        // A fourth piece is caught here, before it would be written past the array.
        if (n == 3) return std::nullopt;
        parts[n++] = text.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at);
        if (dash == std::string_view::npos) break;
        at = dash + 1;
    }
    if (n != 3) return std::nullopt;
    return parts;
}

// The whole part must be a number that fits U; trailing characters, a minus sign or overflow give
// nullopt.
template <class U>
std::optional<U> read_unsigned(std::string_view part, bool plus_allowed)
{
    // std::from_chars takes no leading plus, so an allowed one is removed first.
    if (plus_allowed && part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    U value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

// Letters and slashes only, with at least one slash: "she/her" passes, while "age 7" or "left
// early" does not.
bool is_pronoun_set(std::string_view text)
{
    if (text.empty() || text.find('/') == std::string_view::npos) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::string two_decimals(double value)
{
    // Large enough for any finite double: the greatest has 309 digits before the point, and a
    // sign, the point and two decimals come on top.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

// Names a phase by its dates when both are given, otherwise by its place in the list, counted from
// 1. The session count falls back to the first behavior's n and then to 0.
std::string phase_label(const analysis::PhaseStatInput& phase, std::size_t position)
{
    std::uint32_t n = 0;
    if (phase.session_count) n = *phase.session_count;
    else if (phase.behaviors && !phase.behaviors->empty()) n = phase.behaviors->front().n;
    if (has_text(phase.start_date) && has_text(phase.end_date)) {
        if (*phase.start_date == *phase.end_date)
            return fmt::format("{} ({} session{})", format_short_date(*phase.start_date), n, n == 1 ? "" : "s");
        return fmt::format("{}\u2013{} ({} sessions)", format_short_date(*phase.start_date), format_short_date(*phase.end_date), n);
    }
    return fmt::format("Observation Period {} ({} sessions)", position, n);
}

} // namespace

// Turns "2024-03-05" into "March 5, 2024". Text it cannot read comes back unchanged, and
// format_date_range relies on that to notice a failure.
std::string format_long_date(std::string_view text)
{
    const auto parts = date_parts(text);
    if (!parts) return std::string(text);
    // An unreadable month becomes 0, which the range check below turns away.
    const std::uint64_t month = read_unsigned<std::uint64_t>((*parts)[1], true).value_or(0);
    std::string_view day = (*parts)[2];
    while (day.starts_with('0')) day.remove_prefix(1);
    // A day of "00" is empty once its zeros are stripped, so it is refused here as well.
    if (month < 1 || month > 12 || day.empty()) return std::string(text);
    return fmt::format("{} {}, {}", kMonths[month - 1], day, (*parts)[0]);
}

// Gives the date without its year, "March 5" for "2024-03-05". It is more lenient than the long
// form: once there are three pieces, an unreadable month or day becomes 1 and a month of 13 is
// held to December.
std::string format_short_date(std::string_view text)
{
    const auto parts = date_parts(text);
    if (!parts) return std::string(text);
    std::uint64_t month = read_unsigned<std::uint64_t>((*parts)[1], true).value_or(1);
    month = std::clamp<std::uint64_t>(month, 1, 12);
    const std::uint32_t day = read_unsigned<std::uint32_t>((*parts)[2], false).value_or(1);
    return fmt::format("{} {}", kMonths[month - 1], day);
}

// "2024-03-05 to 2024-04-02" becomes "March 5 to April 2, 2024"; with different years both are
// kept. Text without " to " is treated as a single date.
std::string format_date_range(std::string_view range)
{
    const std::size_t to = range.find(" to ");
    if (to == std::string_view::npos) return format_long_date(range);
    const std::string_view left = trim_unicode(range.substr(0, to)), right = trim_unicode(range.substr(to + 4));
    const std::string l = format_long_date(left), r = format_long_date(right);
    // An end that comes back unchanged was not a date, so the whole range is returned as given and
    // not half converted.
    if (l == left || r == right) return std::string(range);
    // The text before the first dash is the year. When both agree, the left date is cut at its
    // last comma to drop the repeated year.
    if (left.substr(0, left.find('-')) == right.substr(0, right.find('-')))
        return fmt::format("{} to {}", std::string_view(l).substr(0, l.rfind(", ")), r);
    return fmt::format("{} to {}", l, r);
}

// Removes a pronoun note that directly follows the student's name, so "Student (she/her) sat"
// becomes "Student sat" for the name "Student". Other parentheses after the name are kept.
std::string remove_digest_pronouns(std::string_view digest, std::string_view student_name)
{
    const std::string_view name = trim_unicode(student_name);
    // With an empty name the needle would be just a space and a parenthesis and would match notes
    // after any word.
    if (name.empty()) return std::string(digest);
    const std::string needle = std::string(name) + " (";
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t hit = digest.find(needle, at);
        if (hit == std::string_view::npos) break;
        // The needle ends in the opening parenthesis, so this is its index.
        const std::size_t open = hit + needle.size() - 1;
        const std::size_t close = digest.find(')', open + 1);
        if (close != std::string_view::npos && is_pronoun_set(digest.substr(open + 1, close - open - 1))) {
            out.append(digest, at, hit - at);
            out.append(name);
            at = close + 1;
        } else {
            // Not a pronoun note: the text is copied up to and including the parenthesis, and the
            // search resumes behind it so that the loop moves on.
            out.append(digest, at, open + 1 - at);
            at = open + 1;
        }
    }
    out.append(digest, at);
    return out;
}

// A share is given only from 10 instances up: 4 of 12 reads "(4 of 12 instances, 33%)", while 4 of
// 9 reads "(4 instances)". The same test keeps a zero total out of the division.
std::string instance_count_wording(std::string_view label, std::uint64_t count, std::uint64_t total)
{
    if (total >= 10 && count > 0)
        return fmt::format("{} ({} of {} instances, {}%)", label, count, total,
                           round_half_away(static_cast<double>(count) / static_cast<double>(total) * 100));
    return fmt::format("{} ({} {})", label, count, count == 1 ? "instance" : "instances");
}

// A string is used as it stands. An object needs a string under "pair" or, failing that, under
// "tag", and is worded with its count. Any other shape is an error that quotes the value.
std::expected<std::string, std::string> render_cross_session_value(const Json& value, std::uint32_t total)
{
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object()) {
        const Json* label = nullptr;
        if (auto pair = value.find("pair"); pair != value.end() && pair->is_string()) label = &*pair;
        else if (auto tag = value.find("tag"); tag != value.end() && tag->is_string()) label = &*tag;
        if (label) {
            // Stays 0 when the count is absent, negative or not an integer.
            std::uint64_t count = 0;
            if (auto c = value.find("count"); c != value.end()) {
                if (c->is_number_unsigned()) count = c->get<std::uint64_t>();
                else if (c->is_number_integer() && c->get<std::int64_t>() >= 0) count = static_cast<std::uint64_t>(c->get<std::int64_t>());
            }
            return instance_count_wording(label->get_ref<const std::string&>(), count, total);
        }
    }
    return std::unexpected(fmt::format("unrenderable cross-session value shape: {}", value.dump()));
}

std::string_view cross_session_task(const analysis::CrossSessionSummaryInput& input)
{
    return input.mode == "intervention" ? "cross_session_intervention" : "cross_session_summary";
}

std::expected<PromptMessages, std::string> compose_cross_session_summary_prompt(const analysis::CrossSessionSummaryInput& in,
                                                                                const CrossSessionPackTexts& t)
{
    // A phase list alone is not enough; at least one phase must hold a behavior.
    const bool interval_data = in.phase_stats && std::any_of(in.phase_stats->begin(), in.phase_stats->end(), [](const auto& p) {
                                   return p.behaviors && !p.behaviors->empty();
                               });
    const bool abc_data = in.abc_chain_data && !in.abc_chain_data->empty();
    // The intervention mode wins whatever data is present. Otherwise the data decides, and input
    // with neither kind falls to Interval.
    const Variant variant = in.mode == "intervention" ? Variant::Intervention
                            : interval_data && abc_data ? Variant::Mixed
                            : abc_data                  ? Variant::Abc
                                                        : Variant::Interval;
    const bool intervention = variant == Variant::Intervention;
    struct VariantTexts {
        Text role, example, form;
    };
    const VariantTexts v = variant == Variant::Intervention ? VariantTexts{role_intervention, example_intervention, template_intervention}
                           : variant == Variant::Mixed      ? VariantTexts{role_mixed, example_mixed, template_mixed}
                           : variant == Variant::Abc        ? VariantTexts{role_abc, example_abc, template_abc}
                                                            : VariantTexts{role_interval, example_interval, template_interval};
    std::string u;
    if (intervention) u += t[scaffolding] + "\n\n";
    u += t[v.example] + "\n\n" + t[v.form] + "\n\n";
    // The intro is joined directly to the opening tag, so any line break between them has to be
    // part of the pack text.
    u += t[intro];
    u += "<cross_session>\n  <context>\n";
    u += fmt::format("    Student: {}\n", format_student_name(in.student_name, in.student_pronouns));
    u += fmt::format("    Date range: {}\n", format_date_range(in.date_range.value_or("")));
    // An absent count is taken as 0, which also selects the note for few sessions below.
    const std::uint32_t sessions = in.session_count.value_or(0);
    u += fmt::format("    Sessions: {}\n  </context>\n", sessions);
    // Volume notes and session digests go only into descriptive prompts. One or two sessions get
    // the first note, three or four the second, and five or more none.
    if (!intervention) {
        if (sessions < 3) u += fmt::format("\n  <data_volume_note>{}</data_volume_note>\n", t[note_few]);
        else if (sessions < 5) u += fmt::format("\n  <data_volume_note>{}</data_volume_note>\n", t[note_some]);
        if (in.session_digests && !in.session_digests->empty()) {
            u += "\n<session_summaries>\n";
            for (const auto& d : *in.session_digests) {
                // A digest needs both a date and a text; others are left out.
                if (!has_text(d.date) || !has_text(d.digest)) continue;
                const std::string_view context = d.context ? trim_unicode(*d.context) : std::string_view();
                if (context.empty()) u += fmt::format("  <session date=\"{}\">\n", format_short_date(*d.date));
                else u += fmt::format("  <session date=\"{}\" context=\"{}\">\n", format_short_date(*d.date), escape_xml_text(context));
                u += fmt::format("    {}\n  </session>\n", remove_digest_pronouns(*d.digest, in.student_name));
            }
            u += "</session_summaries>\n";
        }
    }
    // An intervention prompt lists its phases even if none holds a behavior, while a descriptive
    // one needs interval data.
    if (in.phase_stats && !in.phase_stats->empty() && (intervention || interval_data)) {
        u += "\n<phase_data>\n";
        std::size_t position = 0;
        for (const auto& phase : *in.phase_stats) {
            // Counted for every phase, dated or not, so "Observation Period 3" is the third phase
            // in the list.
            ++position;
            // Only intervention prompts show the phase's own name; descriptive ones get a label
            // made from dates or position.
            if (intervention) u += fmt::format("  <phase name=\"{}\">\n", escape_xml_text(phase.phase));
            else u += fmt::format("  <phase label=\"{}\">\n", phase_label(phase, position));
            if (phase.behaviors) {
                for (const auto& b : *phase.behaviors) {
                    u += fmt::format("    <behavior name=\"{}\">\n", escape_xml_text(b.name));
                    // A single session has no spread to report, so just its value is written. With
                    // more, the range is given, and the standard deviation only for interventions.
                    if (b.n == 1) u += fmt::format("      Interval occurrence: {}% (1 session)\n", format_percent(b.mean));
                    else if (intervention)
                        u += fmt::format("      Mean: {}% | SD: {} | Range: {}\u2013{}% | Sessions: {}\n", format_percent(b.mean),
                                         two_decimals(b.sd), format_percent(b.min), format_percent(b.max), b.n);
                    else
                        u += fmt::format("      Mean: {}% | Range: {}\u2013{}% | Sessions: {}\n", format_percent(b.mean),
                                         format_percent(b.min), format_percent(b.max), b.n);
                    u += "    </behavior>\n";
                }
            }
            if (phase.regression)
                for (const auto& trend : *phase.regression)
                    u += fmt::format("    <trend name=\"{}\" direction=\"{}\" slope=\"{}\" />\n", escape_xml_text(trend.name),
                                     escape_xml_text(trend.direction), two_decimals(trend.slope));
            u += "  </phase>\n";
        }
        u += "</phase_data>\n";
    }
    if (intervention && in.pnd_data && !in.pnd_data->empty()) {
        u += "\n<pnd_data>\n";
        for (const auto& p : *in.pnd_data)
            u += fmt::format("  <pnd behavior=\"{}\" value=\"{}%\" from=\"{}\" to=\"{}\" />\n", escape_xml_text(p.name),
                             plain_number(p.pnd), escape_xml_text(p.from_phase), escape_xml_text(p.to_phase));
        u += "</pnd_data>\n";
    }
    if (intervention && in.level_changes && !in.level_changes->empty()) {
        u += "\n<level_changes>\n";
        for (const auto& c : *in.level_changes) {
            // Without a percent change the attribute carries words, so that it is not read as a
            // change of 0%.
            const std::string percent = c.percent_change ? fmt::format("{}%", round_half_away(*c.percent_change)) : "undefined (zero baseline)";
            u += fmt::format("  <change behavior=\"{}\" direction=\"{}\" percent=\"{}\" from=\"{}\" to=\"{}\" />\n",
                             escape_xml_text(c.name), escape_xml_text(c.direction), percent, escape_xml_text(c.from_phase),
                             escape_xml_text(c.to_phase));
        }
        u += "</level_changes>\n";
    }
    // Written for every variant that has chain data, interventions included.
    if (abc_data) {
        u += "\n<abc_analysis>\n";
        for (const auto& chain : *in.abc_chain_data) {
            u += fmt::format("  <behavior name=\"{}\" total_instances=\"{}\">\n", escape_xml_text(chain.behavior), chain.total);
            if (chain.top_chain) {
                auto top = render_cross_session_value(*chain.top_chain, chain.total);
                // One value that cannot be rendered abandons the whole prompt; the text built so
                // far is dropped.
                if (!top) return std::unexpected(std::move(top.error()));
                u += fmt::format("    Top chain: {}\n", *top);
            }
            // Both lists share one loop through pointers to the optional members, so nothing is
            // copied. An absent or empty list gets no line.
            for (const auto& [list, heading] : {std::pair{&chain.antecedents, "Antecedents"}, std::pair{&chain.consequences, "Consequences"}}) {
                if (!*list || (*list)->empty()) continue;
                std::string joined;
                for (const auto& value : **list) {
                    auto text = render_cross_session_value(value, chain.total);
                    if (!text) return std::unexpected(std::move(text.error()));
                    if (!joined.empty()) joined += "; ";
                    joined += *text;
                }
                u += fmt::format("    {} across sessions: {}\n", heading, joined);
            }
            u += "  </behavior>\n";
        }
        u += "</abc_analysis>\n";
    }
    if (intervention && has_text(in.baseline_narrative)) u += t[baseline_framing] + *in.baseline_narrative + "\n";
    u += "</cross_session>\n\n";
    // The rules follow the closed data block. The suffix is appended straight after the core with
    // no separator, so the pack texts must bring their own.
    u += t[rules_core];
    u += t[intervention ? footer_intervention : footer_descriptive];
    // The role text becomes the system message; everything gathered in u is the user message.
    return system_and_user(t[v.role], std::move(u));
}

} // namespace corvane::prompts
