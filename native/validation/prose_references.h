#pragma once
// Dates and quotations in a drafted summary: what the prose check holds
// against the observation's date and against the record's own words.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::validation {

struct CalendarDate {
    int year = 0;
    int month = 0; // 1 to 12
    int day = 0;
};

// A date the text names: a month with a day and/or a year ("March 4",
// "4th of March", "March 2026", "March 4, 2026"), a numeric date with a year
// ("3/4/2026", "2026-03-04") or after "on" ("on 3/4"), or a day of the week.
// Parts the text does not give are 0 (weekday -1).
struct DateReference {
    std::size_t start = 0;
    std::size_t end = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    int weekday = -1; // 0 Sunday to 6 Saturday
};
std::vector<DateReference> find_dates(std::string_view text);

// The observation date as shown to the practitioner ("March 4, 2026").
std::optional<CalendarDate> read_long_date(std::string_view text);
int weekday_of(const CalendarDate& date);

// Whether what a reference names agrees with a date: every part it gives is
// the date's (a two-digit year compared by its last two digits).
bool names_date(const DateReference& reference, const CalendarDate& date);
// Whether two references name the same day, month, year or weekday.
bool same_date(const DateReference& a, const DateReference& b);

// A passage between straight double quotes or curly double quotes: its byte
// range, marks included, and the words between the marks.
struct Quotation {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view words;
};
std::vector<Quotation> find_quotations(std::string_view text);

// Whether every piece of the quoted words (pieces split at an ellipsis,
// trimmed of white space and of the marks that end a phrase) occurs in one of
// the record's texts, both made comparable by `normalize_for_match`. Words
// with nothing left to compare count as found.
bool quotation_found(std::string_view words, const std::vector<std::string>& normalized_sources);

} // namespace corvane::validation
