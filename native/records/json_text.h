#pragma once
// JSON members kept as text in a column. Written compactly with the members
// of every object in ascending byte order of their names; read back with a
// failure that is logged by table, column and row position only, since the
// text itself may hold a student's records.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/sql.h"

namespace corvane::records {

using Json = nlohmann::json;

// Where a stored value was read: its table and its position in the result.
struct RowPlace {
    std::string_view table;
    std::size_t row = 0;
};

// Compact JSON text with object members sorted by name.
std::string json_column_text(const Json& value);

// Parses a stored JSON text (only whitespace may follow the value). On
// failure logs "{table}.{column}" with the row position and the byte offset
// of the fault, and returns a Json failure carrying the parser's message.
std::expected<Json, Failure> parse_stored_json(std::string_view text, std::string_view table,
                                               std::string_view column, std::size_t row);

// Parses a stored JSON text without logging; on failure the byte offset of
// the fault (the parser's message would quote the text, so it is dropped).
std::expected<Json, std::size_t> parse_json_text(std::string_view text);

// The failure of a stored JSON text, by table, column and byte position only.
Failure unreadable_json_failure(std::string_view table, std::string_view column, std::size_t byte);

// True when a column holds text that is not a readable JSON document.
// NULL (no text) is readable: it simply means "none".
bool holds_unreadable_json(const std::optional<std::string>& stored);

// Logs that an unreadable stored JSON member was kept although a save named
// it (by table and column only, never its content).
void log_kept_unreadable_json(std::string_view table, std::string_view column);

} // namespace corvane::records
