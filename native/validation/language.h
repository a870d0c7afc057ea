#pragma once
// Interpretive language and certainty wording: which language classes a text
// uses, the text preparations that keep quoted speech and colloquial
// contractions from counting as the observer's own wording, and the hedging
// and overgeneralization rewordings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::validation {

inline constexpr std::string_view kEchoRemark =
    "Interpretive language echoes the observation record \u2014 attribute it to the observer rather than stating it as fact";
inline constexpr std::string_view kIntentRemark =
    "Intent verb \u2014 confirm the record states the direction or expectation it presumes";

// "causal", "emotional" or "function"; any other class is never mentioned.
bool mentions_language_class(std::string_view language_class, std::string_view text);

// The text without quoted speech (curly passages, then straight ones), line
// by line; every line, the last included, ends with a line feed.
std::string strip_quoted_passages(std::string_view text);

// strip_quoted_passages, then gotta, wanna, gonna and hafta written out.
std::string expand_colloquial_contractions(std::string_view text);

// The certainty and diagnosis wording hedged outside quoted passages; none
// when nothing changed.
std::optional<std::string> apply_hedging(std::string_view text);

// Sweeping wording ("always", "consistently"...) made "in one observed
// instance" when the claim cites fewer than three entries; else none.
std::optional<std::string> soften_overgeneralization(std::string_view text,
                                                     const std::optional<std::vector<std::uint64_t>>& note_indices);

} // namespace corvane::validation
