#pragma once
// The settings table: one JSON value per key, in each database. The three
// operations work on a connection the caller has selected and locked; the
// command bodies select and lock by `isDemo` themselves.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/json_writer.h"
#include "db/command_error.h"
#include "db/connection.h"
#include "db/db_state.h"

namespace corvane::db {

// The stored form of a value: compact JSON, object members in ascending byte
// order of their names.
std::string stored_setting_text(const nlohmann::json& value);

// Nothing when no row has the key.
std::expected<std::optional<nlohmann::json>, CommandError> read_setting_value(Connection& conn, const std::string& key);
std::expected<void, CommandError> write_setting_value(Connection& conn, const std::string& key, const nlohmann::json& value);
std::expected<void, CommandError> delete_setting_row(Connection& conn, const std::string& key);

// The commands get_setting, set_setting, delete_setting and list_settings.
std::expected<nlohmann::json, CommandError> get_setting(DbState& state, const std::string& key, std::optional<bool> is_demo);
std::expected<void, CommandError> set_setting(DbState& state, const std::string& key, const nlohmann::json& value,
                                              std::optional<bool> is_demo);
std::expected<void, CommandError> delete_setting(DbState& state, const std::string& key, std::optional<bool> is_demo);
// Every row, or the rows whose key is LIKE `prefix` followed by "%"; an array
// of {key, value}, already written as the reply's JSON text. One row that
// does not parse fails the whole list.
std::expected<commands::JsonText, CommandError> list_settings(DbState& state, const std::optional<std::string>& prefix,
                                                          std::optional<bool> is_demo);

// The JSON form of a CommandError reply ({"code", "message"}).
void to_json(nlohmann::json& out, const CommandError& error);

} // namespace corvane::db
