/*
 * Reads the two indirect ABC record types from JSON through their schemas and writes the log lines
 * for stored columns that could not be used. The schemas' failure hooks call the two logging
 * functions, which report a syntax error by its byte position and any other misfit by its reason
 * with quoted values cut out.
 */
#include "interviews/indirect_abc_records.h"

#include "base/log.h"

namespace corvane::interviews {

std::expected<IndirectAbcSession, std::string> read_json(const Json& value, std::type_identity<IndirectAbcSession>)
{
    return records::from_json<IndirectAbcSession>(value);
}

std::expected<IndirectAbcEntry, std::string> read_json(const Json& value, std::type_identity<IndirectAbcEntry>)
{
    return records::from_json<IndirectAbcEntry>(value);
}

namespace {

// The reader's message names what it found, quoting texts and numbers from
// the stored record; the log keeps only the kind of value.
std::string without_quoted_values(std::string_view reason)
{
    std::string out;
    // Holds the quote character being skipped, or 0 outside quotes. `string "abc", expected a
    // list` becomes `string, expected a list`: the space before the quote goes too. An unclosed
    // quote drops the rest.
    char open = 0;
    for (char c : reason) {
        if (open) {
            if (c == open) open = 0;
            continue;
        }
        if (c == '"' || c == '`') {
            open = c;
            if (!out.empty() && out.back() == ' ') out.pop_back();
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

void log_unreadable_indirect_abc_json(std::string_view column, std::size_t byte)
{
    log::error(kIndirectAbcLogTarget, "indirect_abc: corrupt JSON in column \"{}\": syntax error at byte {}", column,
               byte);
}

void log_unfit_indirect_abc_json(std::string_view column, std::string_view reason)
{
    const std::string safe = without_quoted_values(reason);
    if (column == "behaviors")
        log::error(kIndirectAbcLogTarget, "indirect_abc: corrupt behavior catalog in column \"behaviors\": {}", safe);
    else
        log::error(kIndirectAbcLogTarget, "indirect_abc: corrupt behavior id list in column \"{}\": {}", column, safe);
}

} // namespace corvane::interviews
