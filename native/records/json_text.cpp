#include "records/json_text.h"

#include "base/log.h"

namespace corvane::records {

std::string json_column_text(const Json& value)
{
    // nlohmann's object type is an ordered map, so dump() already sorts the
    // members; replacing bad UTF-8 keeps a write from ever throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<Json, std::size_t> parse_json_text(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        return std::unexpected(e.byte);
    }
}

Failure unreadable_json_failure(std::string_view table, std::string_view column, std::size_t byte)
{
    Failure failure;
    failure.kind = FailureKind::Json;
    // The parser's message quotes the offending text; keep only its position.
    failure.message = fmt::format("stored JSON in {}.{} cannot be read: syntax error at byte {}", table, column, byte);
    return failure;
}

std::expected<Json, Failure> parse_stored_json(std::string_view text, std::string_view table,
                                               std::string_view column, std::size_t row)
{
    auto parsed = parse_json_text(text);
    if (parsed) return std::move(*parsed);
    log::warn("corvane_lib::records", "[records] {}.{} at row {} holds JSON that cannot be read (fault at byte {})", table, column, row,
                 parsed.error());
    return std::unexpected(unreadable_json_failure(table, column, parsed.error()));
}

bool holds_unreadable_json(const std::optional<std::string>& stored)
{
    if (!stored) return false;
    return !Json::accept(stored->begin(), stored->end());
}

void log_kept_unreadable_json(std::string_view table, std::string_view column)
{
    log::warn("corvane_lib::records", "[records] {}.{} holds JSON that cannot be read; kept as stored because the save did not change it",
                 table, column);
}

} // namespace corvane::records
