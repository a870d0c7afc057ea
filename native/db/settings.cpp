#include "db/settings.h"

#include <sqlite3.h>

namespace corvane::db {

namespace {

using nlohmann::json;

std::expected<json, CommandError> parse_stored_value(std::string_view text)
{
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& error) {
        return std::unexpected(db_error_from_json(error.what()));
    }
}

std::expected<std::string, CommandError> value_text(const PreparedStatement& stmt, int column)
{
    auto text = stmt.column_text(column);
    if (!text) return std::unexpected(db_error_from_sqlite(text.error()));
    return std::move(*text);
}

// A text column of the current row: one look-up for the common case of a
// stored text, the checked read (with its refusal) for anything else.
[[gnu::always_inline]] inline std::expected<std::string_view, SqliteError> row_text(const PreparedStatement& stmt, int column)
{
    sqlite3_value* value = sqlite3_column_value(stmt.handle(), column);
    if (sqlite3_value_type(value) != SQLITE_TEXT) return stmt.column_text_view(column);
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (!bytes) return std::string_view();
    return std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

template <class Body>
auto with_connection(DbState& state, std::optional<bool> is_demo, Body body) -> decltype(body(std::declval<Connection&>()))
{
    auto held = lock_selected_database(state, is_demo);
    if (!held) return std::unexpected(db_error_from_access(held.error()));
    return body(held->connection());
}

} // namespace

std::string stored_setting_text(const json& value)
{
    // nlohmann's objects keep their members sorted by name (byte order), and
    // dump() writes compact JSON with the shortest round-trip numbers.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<std::optional<json>, CommandError> read_setting_value(Connection& conn, const std::string& key)
{
    auto stmt = conn.prepare_cached("SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return std::unexpected(db_error_from_sqlite(stmt.error()));
    if (auto bound = stmt->bind(1, key); !bound) return std::unexpected(db_error_from_sqlite(bound.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error_from_sqlite(row.error()));
    if (!*row) return std::optional<json>{};
    auto text = value_text(*stmt, 0);
    if (!text) return std::unexpected(text.error());
    auto value = parse_stored_value(*text);
    if (!value) return std::unexpected(value.error());
    return std::optional<json>(std::move(*value));
}

std::expected<void, CommandError> write_setting_value(Connection& conn, const std::string& key, const json& value)
{
    const SqlValue params[] = {key, stored_setting_text(value)};
    auto written = execute(conn, "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2",
                           params);
    if (!written) return std::unexpected(db_error_from_sqlite(written.error()));
    return {};
}

std::expected<void, CommandError> delete_setting_row(Connection& conn, const std::string& key)
{
    const SqlValue params[] = {key};
    auto removed = execute(conn, "DELETE FROM settings WHERE key = ?1", params);
    if (!removed) return std::unexpected(db_error_from_sqlite(removed.error()));
    return {};
}

std::expected<json, CommandError> get_setting(DbState& state, const std::string& key, std::optional<bool> is_demo)
{
    return with_connection(state, is_demo, [&](Connection& conn) -> std::expected<json, CommandError> {
        auto value = read_setting_value(conn, key);
        if (!value) return std::unexpected(value.error());
        return value->value_or(json(nullptr));
    });
}

std::expected<void, CommandError> set_setting(DbState& state, const std::string& key, const json& value,
                                              std::optional<bool> is_demo)
{
    return with_connection(state, is_demo, [&](Connection& conn) { return write_setting_value(conn, key, value); });
}

std::expected<void, CommandError> delete_setting(DbState& state, const std::string& key, std::optional<bool> is_demo)
{
    return with_connection(state, is_demo, [&](Connection& conn) { return delete_setting_row(conn, key); });
}

std::expected<commands::JsonText, CommandError> list_settings(DbState& state, const std::optional<std::string>& prefix,
                                                              std::optional<bool> is_demo)
{
    return with_connection(state, is_demo, [&](Connection& conn) -> std::expected<commands::JsonText, CommandError> {
        // The prefix is a LIKE pattern as given: "_" and "%" in it match, and
        // ASCII letters match in either case.
        auto stmt = prefix ? conn.prepare_cached("SELECT key, value FROM settings WHERE key LIKE ?1")
                           : conn.prepare_cached("SELECT key, value FROM settings");
        if (!stmt) return std::unexpected(db_error_from_sqlite(stmt.error()));
        if (prefix) {
            if (auto bound = stmt->bind(1, *prefix + "%"); !bound) return std::unexpected(db_error_from_sqlite(bound.error()));
        }
        // Written straight to the reply's text: a stored value is almost
        // always the compact sorted text set_setting wrote, which is exactly
        // what its parsed tree would dump to, so it is copied; any other text
        // is parsed (failing the whole list when it is not JSON) and dumped.
        static const std::string kKeyName = commands::JsonWriter::written_key("key");
        static const std::string kValueName = commands::JsonWriter::written_key("value");
        commands::JsonWriter items;
        items.reserve(16 * 1024); // a family's list is rarely smaller; growing from nothing copies it repeatedly
        items.begin_array();
        while (true) {
            auto row = stmt->step();
            if (!row) return std::unexpected(db_error_from_sqlite(row.error()));
            if (!*row) break;
            auto key = row_text(*stmt, 0);
            if (!key) return std::unexpected(db_error_from_sqlite(key.error()));
            auto text = row_text(*stmt, 1);
            if (!text) return std::unexpected(db_error_from_sqlite(text.error()));
            items.begin_object();
            items.key_written(kKeyName);
            items.string(*key);
            items.key_written(kValueName);
            if (!items.dump_form_text(*text)) {
                auto value = parse_stored_value(*text);
                if (!value) return std::unexpected(value.error());
                items.value(*value);
            }
            items.end_object();
        }
        items.end_array();
        return std::move(items).finish();
    });
}

void to_json(nlohmann::json& out, const CommandError& error)
{
    // "code" sorts before "message", so the object keeps the reply's order.
    out = json{{"code", command_error_code_name(error.code)}, {"message", error.message}};
}

} // namespace corvane::db
