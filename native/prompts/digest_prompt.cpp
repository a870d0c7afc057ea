/*
 * Turns one observation session into a system message taken from the pack texts and a user message
 * holding a tagged session block. The method name is resolved first, since it decides which
 * figures are required, which sections appear and how numbers are worded. The numeric checks run
 * next, before any text is built, and the later formatting leans on what they guarantee. Sections
 * are then appended to one string in a fixed order, followed by a word budget that grows with the
 * amount of material. Failures come back as a message with a common prefix, never as a partial
 * prompt.
 */
#include "prompts/digest_prompt.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "prompts/timed_summaries.h"

namespace corvane::prompts {
namespace {

// The name in this prefix differs from the C++ function's name, so search for this text when
// tracing an error message back to the code.
constexpr std::string_view kPrefix = "build_session_digest_prompt: ";

enum class Method { PartialInterval, WholeInterval, MomentaryTime, Frequency, Abc, Anecdotal, Duration, Latency };

struct MethodName {
    std::string_view name;
    Method method;
};
// Names are matched exactly, including case. The size is written out, so a new method needs both a
// new row and a larger number; raising the number alone would leave a row with an empty name,
// which an empty method string would match.
constexpr std::array<MethodName, 8> kMethods = {{
    {"PARTIAL_INTERVAL", Method::PartialInterval},
    {"WHOLE_INTERVAL", Method::WholeInterval},
    {"MOMENTARY_TIME", Method::MomentaryTime},
    {"FREQUENCY", Method::Frequency},
    {"ABC", Method::Abc},
    {"ANECDOTAL", Method::Anecdotal},
    {"DURATION", Method::Duration},
    {"LATENCY", Method::Latency},
}};

// Only A to Z are lowered, by arithmetic instead of a locale call, so PARTIAL_INTERVAL becomes
// "partial interval" under any locale.
std::string method_words(std::string_view name)
{
    std::string words(name);
    for (char& c : words) c = c == '_' ? ' ' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return words;
}

std::string refuse(std::string_view message) { return fmt::format("{}{}", kPrefix, message); }

// A filled result is the finished error message and nullopt means the value passed, which lets
// callers test and return it in one statement. Zero is accepted.
std::optional<std::string> below_zero(std::string_view label, double value)
{
    if (value < 0) return refuse(fmt::format("{} must be non-negative, got {}", label, plain_number(value)));
    return std::nullopt;
}

// For FREQUENCY a rate may carry pct, count or both; for other methods pct is required even when a
// count is present. This is what makes the value_or(0) fallbacks on pct in the composer
// unreachable. An absent list passes.
std::optional<std::string> check_rates(const std::optional<std::vector<analysis::BehaviorRate>>& rates, bool frequency,
                                       std::string_view which)
{
    if (!rates) return std::nullopt;
    const std::string pct_label = fmt::format("{}.pct", which), count_label = fmt::format("{}.count", which);
    for (const auto& r : *rates) {
        if (r.pct) {
            if (auto e = below_zero(pct_label, *r.pct)) return e;
        } else if (!(frequency && r.count)) {
            return refuse(fmt::format("{}.pct must be present unless FREQUENCY count-only", which));
        }
        if (r.count)
            if (auto e = below_zero(count_label, *r.count)) return e;
    }
    return std::nullopt;
}

// A total takes precedence: when it is present, only total and rate are checked and pct is not
// looked at. Without a total, pct is required and a lone rate does not help. The breakdown section
// of the composer chooses its wording in the same order, so the two must change together.
std::optional<std::string> check_breakdown(const std::optional<std::vector<analysis::ActivityBreakdown>>& breakdown)
{
    if (!breakdown) return std::nullopt;
    for (const auto& activity : *breakdown) {
        for (const auto& r : activity.behavior_rates) {
            if (r.total) {
                if (auto e = below_zero("activityBreakdown.behaviorRate.total", *r.total)) return e;
                if (r.rate)
                    if (auto e = below_zero("activityBreakdown.behaviorRate.rate", *r.rate)) return e;
            } else if (!r.pct) {
                return refuse("activityBreakdown.behaviorRate must carry pct or total+rate");
            } else if (auto e = below_zero("activityBreakdown.behaviorRate.pct", *r.pct)) {
                return e;
            }
        }
    }
    return std::nullopt;
}

// FREQUENCY: "Count: 8 (1.5 per minute)", "Count: 8", "Rate: 1.5 per minute".
std::optional<std::string> frequency_words(const analysis::BehaviorRate& r, std::string_view count_word)
{
    if (r.count && r.pct)
        return fmt::format("{}: {} ({} per minute)", count_word, round_half_away_unsigned(*r.count), one_decimal(*r.pct));
    if (r.count) return fmt::format("{}: {}", count_word, round_half_away_unsigned(*r.count));
    // Under FREQUENCY the pct field holds a per-minute rate, not a percentage. With no count to
    // label, the student's line starts with "Rate: " while the peer line keeps "Peer: ", as in
    // "Peer: 1.5 per minute".
    if (r.pct) return fmt::format("{}{} per minute", count_word == "Count" ? "Rate: " : "Peer: ", one_decimal(*r.pct));
    return std::nullopt;
}

template <class List>
bool has_items(const std::optional<List>& list)
{
    return list && !list->empty();
}

// The budget rests on p, the number of notes plus, for ABC, the number of entries. Below 6 it is
// 80 words; from 12 upwards it is 200, but only with two distinct behaviors or an activity
// breakdown; otherwise 150. So 12 notes on a single behavior without a breakdown still give 150.
std::uint32_t word_budget(const analysis::SessionDigestInput& in, Method method, std::size_t abc_count)
{
    const std::size_t notes = in.notes ? in.notes->size() : 0;
    const std::size_t p = notes + (method == Method::Abc ? abc_count : 0);
    // The set holds views into the input's strings, so it must not outlive the input. ABC names
    // come from the entries, because that method's behavior rates are not written to the prompt.
    std::unordered_set<std::string_view> names;
    if (method == Method::Abc) {
        if (in.abc_entries)
            for (const auto& e : *in.abc_entries)
                for (const auto& b : e.behaviors)
                    if (!b.empty()) names.insert(b);
    } else if (in.behavior_rates) {
        for (const auto& r : *in.behavior_rates) names.insert(r.name);
    }
    const bool activities = method != Method::Abc && has_items(in.activity_breakdown);
    if (p < 6) return 80;
    if (p >= 12 && (names.size() >= 2 || activities)) return 200;
    return 150;
}

} // namespace

// Counts live in a vector in order of first appearance, and the map only remembers each tag's
// position in it. Tags that are empty after cleaning are dropped, and entries lacking the chosen
// side or its tags are skipped.
std::string abc_tag_counts(const std::vector<analysis::AbcEntry>& entries, bool antecedent)
{
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& e : entries) {
        const auto& side = antecedent ? e.antecedent : e.consequence;
        if (!side || !side->tags) continue;
        for (const auto& tag : *side->tags) {
            std::string cleaned = normalize_label_text(tag);
            if (cleaned.empty()) continue;
            // The map takes a copy of the key, so the string can still be moved into the vector
            // below. A fresh tag starts at 0 and is raised to 1 by the shared increment.
            auto [it, fresh] = index.try_emplace(cleaned, counts.size());
            if (fresh) counts.emplace_back(std::move(cleaned), 0);
            ++counts[it->second].second;
        }
    }
    // Stability keeps tied tags in first-appearance order. Sorting makes the positions in the map
    // stale, so the map must not be used after this point.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    for (const auto& [tag, n] : counts) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} {}", tag, n);
    }
    return out;
}

std::expected<PromptMessages, std::string> compose_session_digest_prompt(const analysis::SessionDigestInput& in,
                                                                         const DigestPackTexts& texts)
{
    const MethodName* method = nullptr;
    for (const auto& m : kMethods)
        if (m.name == in.method) method = &m;
    if (!method) return std::unexpected(refuse(fmt::format("Unknown observation method: {}", quoted_text(in.method))));
    const Method kind = method->method;
    const bool frequency = kind == Method::Frequency;
    // These checks come before any division or formatting, and the first failure ends the call.
    if (auto e = below_zero("duration", in.duration)) return std::unexpected(*e);
    if (auto e = check_rates(in.behavior_rates, frequency, "behaviorRate")) return std::unexpected(*e);
    if (auto e = check_rates(in.peer_behavior_rates, frequency, "peerBehaviorRate")) return std::unexpected(*e);
    if (auto e = check_breakdown(in.activity_breakdown)) return std::unexpected(*e);

    // A supplied wall-clock figure wins over the recorded duration, which is in seconds: 600 gives
    // 10 minutes.
    const std::uint64_t minutes = in.wall_minutes ? *in.wall_minutes : round_half_away_unsigned(in.duration / 60);
    const std::uint32_t intervals = in.interval_count.value_or(0);
    // Counted whatever the method is, so entries attached to a non-ABC session still affect the
    // closing test for texts[1], though they are not listed.
    const std::size_t abc_count = in.abc_entries ? in.abc_entries->size() : 0;

    std::string u = "<session>\n  <context>\n";
    u += fmt::format("    Student: {}\n", format_student_name(in.student_name, in.student_pronouns));
    switch (kind) {
    case Method::PartialInterval:
    case Method::WholeInterval:
    case Method::MomentaryTime:
        u += fmt::format("    Method: {}, {} intervals, {} minutes\n", method_words(method->name), intervals, minutes);
        break;
    case Method::Frequency: u += fmt::format("    Method: frequency recording, {} minutes\n", minutes); break;
    case Method::Abc:
        u += fmt::format("    Method: ABC recording, {} {}\n", abc_count, abc_count == 1 ? "entry" : "entries");
        break;
    default: u += fmt::format("    Method: {} recording, {} minutes\n", method_words(method->name), minutes); break;
    }
    const bool has_session_notes = in.session_notes && !in.session_notes->empty();
    // The setting is left out when the session notes already begin with the same text, so the
    // model does not read it twice.
    if (in.context && !in.context->empty() && !(in.session_notes && in.session_notes->starts_with(*in.context)))
        u += fmt::format("    Setting: {}\n", escape_xml_text(*in.context));
    if (has_session_notes) u += fmt::format("    Session notes: {}\n", escape_xml_text(*in.session_notes));
    u += "  </context>\n";

    if (kind != Method::Abc && has_items(in.behavior_rates)) {
        u += "  <behaviors>\n";
        for (const auto& r : *in.behavior_rates) {
            u += fmt::format("    <behavior name=\"{}\">\n", escape_xml_text(r.name));
            if (frequency) {
                if (auto words = frequency_words(r, "Count")) u += fmt::format("      {}\n", *words);
            } else {
                u += fmt::format("      Interval occurrence: {}%\n", format_percent(r.pct.value_or(0)));
            }
            if (has_items(in.peer_behavior_rates)) {
                // Peers are paired by exact name and the first match is used. A peer rate with no
                // matching student behavior is not shown.
                auto peer = std::find_if(in.peer_behavior_rates->begin(), in.peer_behavior_rates->end(),
                                         [&](const auto& p) { return p.name == r.name; });
                if (peer != in.peer_behavior_rates->end()) {
                    if (frequency) {
                        if (auto words = frequency_words(*peer, "Peer")) u += fmt::format("      {}\n", *words);
                    } else {
                        u += fmt::format("      Peer: {}%\n", format_percent(peer->pct.value_or(0)));
                    }
                }
            }
            u += "    </behavior>\n";
        }
        u += "  </behaviors>\n";
    }

    if (kind == Method::Duration && in.duration_entries) {
        std::vector<analysis::DurationEntry> timed;
        // Entries without a duration are dropped before the summary is made.
        for (const auto& e : *in.duration_entries)
            if (e.duration) timed.push_back(e);
        u += summarize_duration_entries(timed, in.duration);
    } else if (kind == Method::Latency && in.latency_entries) {
        u += summarize_latency_entries(*in.latency_entries);
    } else if (kind == Method::Abc) {
        // When a separate counting list is supplied it must run parallel to the displayed entries.
        // The check also applies with no displayed entries, so a non-empty counting list is then
        // refused.
        if (in.abc_counting_entries && in.abc_counting_entries->size() != abc_count)
            return std::unexpected(refuse(fmt::format("abcCountingEntries length {} != abcEntries length {}",
                                                      in.abc_counting_entries->size(), abc_count)));
        // A non-zero count also proves that abc_entries holds a value, which the loop below relies
        // on.
        if (abc_count != 0) {
            u += fmt::format("  <abc_entries count=\"{}\">\n", abc_count);
            for (const auto& e : *in.abc_entries) {
                u += "    ";
                u += format_abc_entry_line(e, in.activity_set);
                u += '\n';
            }
            // The listed lines come from abc_entries, but the tag totals come from the counting
            // list when there is one, so the totals can differ from what the lines show.
            const auto& source = in.abc_counting_entries ? *in.abc_counting_entries : *in.abc_entries;
            if (auto a = abc_tag_counts(source, true); !a.empty()) u += fmt::format("    Antecedent tags: {}\n", a);
            if (auto c = abc_tag_counts(source, false); !c.empty()) u += fmt::format("    Consequence tags: {}\n", c);
            u += "  </abc_entries>\n";
        }
    }

    if (has_items(in.notes)) {
        u += "  <observer_notes>\n";
        for (const auto& note : *in.notes) {
            u += "    ";
            u += entry_time_piece(note.elapsed, note.wall_sec);
            if (has_items(note.tags)) {
                u += '[';
                for (std::size_t i = 0; i < note.tags->size(); ++i) {
                    if (i) u += ", ";
                    append_escaped(u, (*note.tags)[i]);
                }
                u += "] ";
            }
            append_escaped(u, note.text);
            u += '\n';
        }
        u += "  </observer_notes>\n";
    }

    // ABC sessions get no breakdown, which matches word_budget ignoring it for that method.
    if (kind != Method::Abc && has_items(in.activity_breakdown)) {
        u += "  <activity_breakdown>\n";
        for (const auto& a : *in.activity_breakdown) {
            u += fmt::format("    <activity name=\"{}\" time_pct=\"{}\">\n", escape_xml_text(a.activity), a.time_pct);
            for (const auto& r : a.behavior_rates) {
                const std::string name = escape_xml_text(r.name);
                if (r.total && r.rate)
                    u += fmt::format("      <behavior name=\"{}\">{} events ({}/min)</behavior>\n", name,
                                     truncate_toward_zero(*r.total), one_decimal(*r.rate));
                else if (r.total)
                    u += fmt::format("      <behavior name=\"{}\">{} events</behavior>\n", name,
                                     truncate_toward_zero(*r.total));
                else
                    u += fmt::format("      <behavior name=\"{}\">{}%</behavior>\n", name,
                                     format_percent(r.pct.value_or(0)));
            }
            u += "    </activity>\n";
        }
        u += "  </activity_breakdown>\n";
    }
    u += "</session>";
    u += fmt::format("\n\nWord budget: up to {} words.", word_budget(in, kind, abc_count));
    const std::size_t notes = in.notes ? in.notes->size() : 0;
    // The second pack text is added only when there is nothing but figures: no ABC entries,
    // session notes or observer notes. An ABC session with zero entries qualifies, while an
    // anecdotal one never does.
    if (kind != Method::Anecdotal && abc_count == 0 && !has_session_notes && notes == 0) u += texts[1];
    return system_and_user(texts[0], std::move(u));
}

} // namespace corvane::prompts
