#pragma once
// What a drafted summary may be checked against: the numbers, clock times,
// positions, texts and date the session's record holds. The record is the
// narrative entries, the notes and the observation frame, and, for a summary
// written in one pass from the session's figures, those figures as its
// summary prompt was given them: the statistics with the roundings a
// faithful summary words them with, the ABC, duration and latency entries
// with their counts, totals, means and ranges, and the entries' clock times.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/validation_inputs.h"
#include "validation/prose_references.h"
#include "validation/text_ops.h"

namespace corvane::validation {

struct SummaryRecord {
    NumberTexts numbers;                     // canonical texts of the numbers the record holds
    std::unordered_set<std::string> clocks;  // clock texts of the record's texts and frame
    std::unordered_set<std::string> entry_clocks; // the dial minute of every timed entry
    std::size_t positions = 0;               // how many entries, intervals, episodes or trials an ordinal may count
    std::vector<std::string> texts;          // the record's words, as `normalize_for_match` makes them
    std::vector<DateReference> dates;        // dates the record's texts name
    std::optional<CalendarDate> observed_on;
};

// The record of a prose check, with the observation's start in seconds after
// midnight when it is known.
SummaryRecord summary_record(const analysis::ValidateProseInput& input, std::optional<std::int64_t> start);

} // namespace corvane::validation
