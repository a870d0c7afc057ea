/*
 * Builds the text lines that the FBA prompts have in common. Callers collect lines in a
 * PromptParts vector, format_definition_history appends to that vector in place, and join_parts
 * turns the finished vector into one string. Definitions in a history are compared after their
 * whitespace is normalized, so sessions that differ only in spacing count as having the same one.
 */
#include "prompts/fba_blocks.h"

#include <fmt/format.h>

#include "base/unicode_text.h"

namespace corvane::prompts {
namespace {

// Collapses each run of whitespace to one space. A definition without words becomes nullopt, so
// blank and missing definitions compare equal.
std::optional<std::string> normalized(const std::optional<std::string>& definition)
{
    if (!definition) return std::nullopt;
    std::string out;
    for (auto word : text::split_white_space(*definition)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> entry_label(const analysis::SessionDefinition& entry)
{
    // The date is used only when session_ref is absent; a session_ref that is present but blank
    // gives no label.
    const auto& source = entry.session_ref ? entry.session_ref : entry.date;
    if (!source) return std::nullopt;
    const std::string_view t = text::trim(*source);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

} // namespace

std::string join_parts(const PromptParts& parts)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\n';
        out += parts[i];
    }
    return out;
}

std::string join_settings(const std::vector<std::string>& settings)
{
    std::string out;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (i) out += ", ";
        out += settings[i];
    }
    return out.empty() ? "unspecified" : out;
}

void format_definition_history(PromptParts& parts, std::string_view label, const std::optional<std::string>& definition,
                               const std::vector<analysis::SessionDefinition>& history)
{
    if (history.empty()) {
        parts.push_back(fmt::format("{}: {}", label, definition && !definition->empty() ? *definition : "Not provided"));
        return;
    }
    std::vector<std::optional<std::string>> texts;
    for (const auto& entry : history) texts.push_back(normalized(entry.definition));
    // From here on the definition argument is not read; the history alone decides.
    if (std::all_of(texts.begin(), texts.end(), [&](const auto& t) { return t == texts.front(); })) {
        parts.push_back(fmt::format("{}: {}", label, texts.front() ? *texts.front() : "Not provided"));
        return;
    }
    parts.push_back(fmt::format("{}: Varies by session", label));
    parts.push_back("Interpret each session's evidence only under the definition listed for that session. Do not apply one "
                    "session's definition to another session.");
    parts.push_back("Definition history:");
    // Groups neighbouring sessions with equal definitions. Texts A, A, B, A give the runs 1-2, 3
    // and 4, so a definition that returns later gets its own line.
    for (std::size_t i = 0; i < history.size();) {
        std::size_t j = i;
        while (j + 1 < history.size() && texts[j + 1] == texts[i]) ++j;
        const auto first = entry_label(history[i]);
        const auto last = entry_label(history[j]);
        // A run with one labelled end uses that label alone; with none, it is numbered by its
        // first session, counting from 1.
        std::string run_label;
        if (i == j) run_label = first ? *first : fmt::format("Session {}", i + 1);
        else if (first && last) run_label = fmt::format("{} \u2013 {}", *first, *last);
        else if (first || last) run_label = first ? *first : *last;
        else run_label = fmt::format("Session {}", i + 1);
        parts.push_back(fmt::format("- {}: {}", run_label, texts[i] ? *texts[i] : "Not provided"));
        i = j + 1;
    }
}

} // namespace corvane::prompts
