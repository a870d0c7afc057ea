/*
 * Turns a JSON object of updates into one UPDATE statement and runs it. collect_assignments
 * matches the keys with the caller's map and converts each value by the rule of its entry,
 * update_statement writes the SQL, and run_update binds the values and executes it. The last two
 * must agree on nulls: one writes them into the text, the other leaves them out of the bound
 * values. A refused value ends the collection before any SQL is run.
 */
#include "records/update_assembly.h"

#include <cmath>

#include <fmt/format.h>

#include "records/json_reason.h"
#include "records/json_text.h"

namespace corvane::records {

namespace {

// What an INTEGER column read back as an integer can hold: null, a flag as 1
// or 0, an integer, or a number without a fraction inside the 64-bit range.
std::optional<SqlValue> stored_integer(const Json& value)
{
    if (value.is_null()) return SqlValue(nullptr);
    if (value.is_boolean()) return SqlValue(std::int64_t{value.get<bool>() ? 1 : 0});
    if (auto integer = as_int64(value)) return SqlValue(*integer);
    if (value.is_number_float()) {
        // 3.0 becomes 3, while 3.5 gives no value and is refused by the caller. The range is
        // tested before the cast because converting a double outside the 64-bit range is undefined
        // behaviour.
        const double d = value.get<double>();
        // 2^63 is the first double past the range; -2^63 itself is inside it.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return SqlValue(static_cast<std::int64_t>(d));
    }
    return std::nullopt;
}

} // namespace

Result<std::vector<Assignment>> collect_assignments(const Json& updates, std::span<const UpdateKey> keys)
{
    if (!updates.is_object()) return std::unexpected(refused(std::string(kUpdatesNotObject)));
    std::vector<Assignment> out;
    // The JSON object keeps its members sorted, so this visits keys in
    // ascending byte order; a later assignment of the same column wins.
    for (const auto& [key, value] : updates.items()) {
        // A key that is not in the map matches no entry and is ignored without an error. The scan
        // goes on after a match, so a key listed twice in the map yields an assignment for each
        // entry.
        for (const auto& entry : keys) {
            if (entry.key != key) continue;
            SqlValue bound = nullptr;
            auto integer = as_int64(value);
            // In the branches below, `break` leaves the switch and reaches the push_back, while
            // `continue` moves on to the next map entry and so leaves the column untouched.
            switch (entry.rule) {
            case UpdateValue::TextOrJson:
                if (value.is_null()) bound = nullptr;
                else if (value.is_string()) bound = value.get<std::string>();
                else if (integer) bound = *integer;
                else bound = json_column_text(value);
                break;
            case UpdateValue::IntegerOrNull:
                if (value.is_null()) bound = nullptr;
                else if (integer) bound = *integer;
                else
                    return std::unexpected(refused(fmt::format(
                        "`{}` must be a whole number or null, not {}. Send it as an integer.", key,
                        describe_found(value))));
                break;
            // A fraction, a flag, an array or an object is passed over without an error here,
            // unlike under IntegerOrNull, which refuses the whole update.
            case UpdateValue::ScalarOrSkip:
                if (value.is_null()) bound = nullptr;
                else if (value.is_string()) bound = value.get<std::string>();
                else if (integer) bound = *integer;
                else continue;
                break;
            // A string is stored with its quotes: the value abc becomes "abc", so the column can
            // be parsed as JSON again.
            case UpdateValue::JsonText:
                if (value.is_null()) bound = nullptr;
                else bound = json_column_text(value);
                break;
            case UpdateValue::TextByType:
                // Bound by the value's JSON type; the TEXT column keeps
                // numbers and flags as their text.
                if (value.is_null()) bound = nullptr;
                else if (value.is_string()) bound = value.get<std::string>();
                else if (integer) bound = *integer;
                else if (value.is_number()) bound = value.get<double>();
                else if (value.is_boolean()) bound = std::int64_t{value.get<bool>() ? 1 : 0};
                else bound = json_column_text(value);
                break;
            case UpdateValue::IntegerColumn:
            case UpdateValue::FlagColumn: {
                // Both rules share the conversion, so true becomes 1 and 2.0 becomes 2 under
                // either; only the text of the refusal differs.
                auto stored = stored_integer(value);
                if (!stored)
                    return std::unexpected(refused(
                        entry.rule == UpdateValue::FlagColumn
                            ? fmt::format("`{}` must be true, false, 1, 0 or null, not {}. Send it as a boolean.", key,
                                          describe_found(value))
                            : fmt::format("`{}` must be a whole number or null, not {}. Send it as an integer.", key,
                                          describe_found(value))));
                bound = std::move(*stored);
                break;
            }
            case UpdateValue::NumberColumn:
                if (value.is_null()) bound = nullptr;
                else if (value.is_boolean()) bound = std::int64_t{value.get<bool>() ? 1 : 0};
                else if (integer) bound = *integer;
                else if (value.is_number()) bound = value.get<double>();
                else
                    return std::unexpected(refused(fmt::format(
                        "`{}` must be a number or null, not {}. Send it as a number.", key, describe_found(value))));
                break;
            // Text refuses the whole update, but a value such as 1.5 or true drops only this key.
            case UpdateValue::IntegerOrSkip:
                if (value.is_null()) bound = nullptr;
                else if (integer) bound = *integer;
                else if (value.is_string())
                    return std::unexpected(refused(fmt::format(
                        "`{}` must be a whole number or null, not {}. Send it as an integer.", key,
                        describe_found(value))));
                else continue;
                break;
            }
            // `key` and `column` are views into the caller's map, so the map must outlive the
            // assignments.
            out.push_back({entry.key, entry.column, std::move(bound)});
        }
    }
    // Empty when no key was recognised; that is not an error here.
    return out;
}

// For a = 5 and b = null on table t the text is: UPDATE t SET a = ?, b = NULL, updated_at =
// datetime('now') WHERE id = ?
std::string update_statement(std::string_view table, std::span<const Assignment> assignments,
                             std::string_view key_column, TouchUpdatedAt touch)
{
    std::string sql = fmt::format("UPDATE {} SET ", table);
    for (std::size_t i = 0; i < assignments.size(); ++i) {
        if (i) sql += ", ";
        // Names are written into the text because SQL parameters can stand only for values, so
        // table and column names must come from code and not from input.
        sql += assignments[i].column;
        sql += std::holds_alternative<std::nullptr_t>(assignments[i].value) ? " = NULL" : " = ?";
    }
    // With no assignments the timestamp stands alone and takes no leading comma. For
    // TouchUpdatedAt::No the caller must pass at least one assignment, since SET needs a column.
    if (touch == TouchUpdatedAt::Yes) sql += assignments.empty() ? "updated_at = datetime('now')" : ", updated_at = datetime('now')";
    sql += fmt::format(" WHERE {} = ?", key_column);
    return sql;
}

Result<std::int64_t> run_update(Connection& conn, std::string_view table, std::span<const Assignment> assignments,
                       std::string_view key, std::string_view key_column, TouchUpdatedAt touch)
{
    // A null is written into the statement as "= NULL" and binds nothing.
    std::vector<SqlValue> values;
    // Room for the key as well; nulls make the final count smaller.
    values.reserve(assignments.size() + 1);
    for (const auto& a : assignments)
        if (!std::holds_alternative<std::nullptr_t>(a.value)) values.push_back(a.value);
    // Last, because the placeholder of the WHERE clause comes after those of the SET list.
    values.emplace_back(std::string(key));
    return run_statement(conn, update_statement(table, assignments, key_column, touch), values);
}

} // namespace corvane::records
