#pragma once
// The prose check: every clock time and number in a drafted summary that the
// observation record does not hold is flagged, sentence by sentence. The
// prose itself is returned unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/validation_inputs.h"
#include "base/clock_text.h"
#include "commands/json_writer.h"

namespace corvane::validation {

struct ProseFlag {
    std::size_t sentence_index = 0;
    std::string span;
    std::string flag_class; // "clock" or "number"
    std::string reason;     // severity is always "block"
};

struct ProseValidationResult {
    std::string prose;
    std::vector<ProseFlag> flags;
};

ProseValidationResult check_prose(analysis::ValidateProseInput input);
commands::JsonText write_prose_validation(const ProseValidationResult& result);
// The command: the check's reply as JSON text.
commands::JsonText validate_prose(analysis::ValidateProseInput input);

using corvane::text::is_clock_stamp;

struct ClockMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view text;
};
std::vector<ClockMatch> find_clock_stamps(std::string_view text);
void collect_clock_stamps(std::string_view text, bool with_rounding, std::unordered_set<std::string>& into);

// The dial time of seconds after midnight: "9:05", "12:40", "1:05" for 13:05.
std::string format_clock_12h(std::int64_t seconds);

// The sentences of the prose as byte ranges [first, second); together they
// are the prose.
std::vector<std::pair<std::size_t, std::size_t>> split_sentences(std::string_view prose);

// When the observation started, in seconds after midnight of its day (may
// lie before or beyond that day); none when date or clock range is missing.
std::optional<std::int64_t> observation_start_seconds(const std::optional<std::string>& date,
                                                      const std::optional<std::string>& time,
                                                      const std::optional<double>& elapsed_sec);

inline constexpr std::string_view kSentenceNotCheckable =
    "Sentence could not be checked against the observation record within the check's limits";

} // namespace corvane::validation
