#pragma once
// Running a record body on the database the call selected, and turning its
// failure into the reply form of its command: a CommandError object for the
// student commands and the planned-observation import, a plain text for the
// rest.
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "db/command_error.h"
#include "db/db_state.h"
#include "records/sql.h"

namespace corvane::records {

enum class ErrorForm { PlainText, CommandError };

db::CommandError command_error_of(const records::Failure& failure);
Json reply_of(const records::Failure& failure, ErrorForm form);
Json reply_of(const db::DbAccessError& error, ErrorForm form);

// Selects and locks the database by `is_demo`, runs `body` on the held
// connection and releases the lock when the reply is made.
// The body replies a tree (Json) or a reply already written as text
// (commands::JsonText).
template <class Body, class Value = typename std::invoke_result_t<Body, db::Connection&>::value_type>
std::expected<Value, Json> on_database(db::DbState& state, std::optional<bool> is_demo, ErrorForm form, Body&& body)
{
    auto held = db::lock_selected_database(state, is_demo);
    if (!held) return std::unexpected(reply_of(held.error(), form));
    records::Result<Value> result = std::forward<Body>(body)(held->connection());
    if (!result) return std::unexpected(reply_of(result.error(), form));
    return std::move(*result);
}

} // namespace corvane::records
