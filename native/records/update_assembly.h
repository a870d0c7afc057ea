#pragma once
// Turning an `updates` object into one UPDATE: each recognised key becomes
// "column = ?" with a bound value, in ascending key order, and
// "updated_at = datetime('now')" is added. Column names come only from the
// caller's compile-time key map.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/sql.h"

namespace corvane::records {

using Json = nlohmann::json;

inline constexpr std::string_view kUpdatesNotObject = "updates must be a JSON object";

enum class UpdateValue {
    // null binds NULL, a string its text, an integer in the signed 64-bit
    // range that integer, anything else its compact JSON text.
    TextOrJson,
    // null or an integer in the signed 64-bit range; anything else (text, a
    // fraction, a boolean ...) is refused rather than stored in an integer
    // column where every later read of the row would fail.
    IntegerOrNull,
    // null, a string or an integer; any other value is skipped.
    ScalarOrSkip,
    // A column that keeps JSON text: null binds NULL, any other value its
    // compact JSON text (a string becomes its quoted JSON text).
    JsonText,
    // A TEXT column: null binds NULL, a string its text, an integer or any
    // other number as a number, true and false as 1 and 0, an array or an
    // object its compact JSON text. The column's text affinity stores each of
    // them as text, so the row always reads back.
    TextByType,
    // Number columns, checked against what the row reader reads back rather
    // than against the JSON type: a flag or integer column takes null, true
    // or false (1 or 0), an integer or a whole number; a column read as a
    // number takes null, true or false, or any number. Text, fractions in an
    // integer or flag column, arrays and objects are refused before a write,
    // since no later read of the row could take them.
    IntegerColumn,
    FlagColumn,
    NumberColumn,
    // A sort position: null or an integer is stored; text is refused (the
    // reader could not take it back); any other value (a fraction, a
    // boolean, an array ...) leaves the column as it is, and the other keys
    // of the same update still apply.
    IntegerOrSkip,
};

struct UpdateKey {
    std::string_view key;
    std::string_view column;
    UpdateValue rule = UpdateValue::TextOrJson;
};

struct Assignment {
    std::string_view key;
    std::string_view column;
    SqlValue value;
};

// The assignments of `updates` (which must be an object) by the key map.
Result<std::vector<Assignment>> collect_assignments(const Json& updates, std::span<const UpdateKey> keys);

enum class TouchUpdatedAt { Yes, No };

// "UPDATE {table} SET a = ?, b = ?, updated_at = datetime('now') WHERE {key_column} = ?"
// (without the updated_at assignment for TouchUpdatedAt::No).
std::string update_statement(std::string_view table, std::span<const Assignment> assignments,
                             std::string_view key_column = "id", TouchUpdatedAt touch = TouchUpdatedAt::Yes);

// Runs the assembled UPDATE with the values in assignment order and the key last.
Result<std::int64_t> run_update(Connection& conn, std::string_view table, std::span<const Assignment> assignments,
                       std::string_view key, std::string_view key_column = "id",
                       TouchUpdatedAt touch = TouchUpdatedAt::Yes);

} // namespace corvane::records
