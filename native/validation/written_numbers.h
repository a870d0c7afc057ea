#pragma once
// Numbers as prose writes them, beyond ASCII digits: digits of any script
// ("３", "٣"), number words ("three", "forty-seven", "a dozen", "a hundred",
// "twice"), fractions in words ("half", "a quarter of", "two thirds of"),
// ordinals ("third", "21st"), and clock times in words ("ten forty-two",
// "half past nine", "9 o'clock"). The checks read all of them by the rule
// they apply to digits, so a figure spelled out is checked like one written
// in digits.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "validation/text_ops.h"

namespace corvane::validation {

enum class NumberForm { Digits, Words, Ordinal };

struct WrittenNumber {
    std::size_t start = 0; // byte range in the text
    std::size_t end = 0;
    double value = 0;
    NumberForm form = NumberForm::Digits;
    // Other values the same words may stand for, any of which the record may
    // hold: "half" is 50 (per cent) or 0.5, "half an hour" 30 or 0.5.
    std::vector<double> also;
};

// Every number the text writes, in text order, digit runs being the matches
// of `\d+\.?\d*` in any script. Idioms that are no figure ("no one", "at
// once", "at first", "a second", "the second half") are left out, and so is
// "once" joining two clauses ("once the bell rang").
std::vector<WrittenNumber> find_written_numbers(std::string_view text);

// Every reading of every number the text writes, as canonical texts.
void add_written_number_texts(std::string_view text, NumberTexts& into);

// A clock time written in words, or an hour in digits with "o'clock" or a
// half of the day ("9 AM"): its byte range and the clock it names as "h:mm".
struct WordClock {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string clock;
};
std::vector<WordClock> find_word_clocks(std::string_view text);

// The text with the decimal digits of every script written as ASCII digits.
std::string ascii_digits(std::string_view text);

} // namespace corvane::validation
