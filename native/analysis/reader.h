#pragma once
// Reading analysis records (see schema.h) from JSON, and writing the ones
// that go back to the page.
//
// A record is read from a JSON object or a JSON array:
// - Object: the members whose names are the record's keys are read in
//   ascending byte order of the names (other members are skipped unread);
//   a name met a second time fails with "duplicate field `{key}`". Then the
//   first required field, in declaration order, that no member supplied
//   fails with "missing field `{key}`".
// - Array: element i is field i. A field with a default may be left off the
//   end; the first field with neither element nor default fails with
//   "invalid length {i}, expected struct {R} with {n} elements", and an
//   array longer than the record with "invalid length {length}, expected
//   fewer elements in array".
// - Anything else fails with "invalid type: {found}, expected struct {R}".
// A value of the wrong kind fails with "invalid type: {found}, expected
// {kind}" and an integer out of its kind's range with "invalid value: ...".
// The first failure ends the reading and is the whole result.
//
// Two sources: a parsed JSON tree (a command's argument, as the dispatcher
// parsed it; the JSON library has already kept one of two equal names), or
// the JSON text itself, read in one pass over a tape of its values. Both
// give the same records and the same refusals.
//
// Every analysis record is readable through these functions, and through a
// command parameter arg<R>("input") (commands/json_reader.h).
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "analysis/schema.h"

namespace corvane::commands {
class JsonWriter;
}

namespace corvane::analysis {

template <AnalysisRecord R>
std::expected<R, std::string> read_record(const Json& value);
// A JSON array of records, each in object or array form.
template <AnalysisRecord R>
std::expected<std::vector<R>, std::string> read_list(const Json& value);

template <AnalysisRecord R>
std::expected<R, std::string> read_record_text(std::string_view json_text);
template <AnalysisRecord R>
std::expected<std::vector<R>, std::string> read_list_text(std::string_view json_text);

// The record as a JSON object, its members in declaration order; an
// optional holding none is null, or left out where the record says so.
template <AnalysisRecord R>
void write_record(commands::JsonWriter& out, const R& record);

// Lets the command layer read a record parameter (found by its lookup).
template <AnalysisRecord R>
std::expected<R, std::string> read_json(const Json& value, std::type_identity<R>)
{
    return read_record<R>(value);
}

} // namespace corvane::analysis
