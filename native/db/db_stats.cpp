/*
 * Answers two read-only questions about the database: its schema version, and a JSON summary of
 * row counts and file size. Both functions lock the selected database through the shared state,
 * run their queries on the held connection and turn any database error into plain text. The
 * statistics call gives up the lock before it measures the file on disk.
 */
#include "db/db_stats.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "db/migrations.h"
#include "db/sql_helpers.h"

namespace corvane::db {

namespace {

struct CountedTableName {
    const char* reply_key;
    SqlName table;
};

// One entry both fills a reply key and names the table to count, so the two spellings may differ,
// as plannedObservations and planned_observations do.
constexpr CountedTableName kStatsTables[] = {
    {"students", "students"},
    {"sessions", "sessions"},
    {"portraits", "portraits"},
    {"interventions", "interventions"},
    {"plannedObservations", "planned_observations"},
    {"indirectAbcSessions", "indirect_abc_sessions"},
    {"groups", "groups"},
    {"rooms", "rooms"},
};

} // namespace

std::expected<std::int64_t, std::string> get_db_schema_version(DbState& state, std::optional<bool> is_demo)
{
    auto held = lock_selected_database(state, is_demo);
    if (!held) return std::unexpected(held.error().text);
    auto version = query_int64(held->connection(), kSchemaVersionQuery);
    if (!version) return std::unexpected(version.error().message);
    return *version;
}

std::expected<nlohmann::json, std::string> get_db_stats(DbState& state)
{
    // Nothing partial is returned: one failed count ends the call with an error.
    nlohmann::json reply;
    {
        auto held = lock_selected_database(state, false);
        if (!held) return std::unexpected(held.error().text);
        auto version = query_int64(held->connection(), kSchemaVersionQuery);
        if (!version) return std::unexpected(version.error().message);
        reply["schemaVersion"] = *version;
        nlohmann::json counts = nlohmann::json::object();
        for (const auto& counted : kStatsTables) {
            auto rows = count_table_rows(held->connection(), counted.table);
            if (!rows) return std::unexpected(rows.error().message);
            counts[counted.reply_key] = *rows;
        }
        reply["recordCounts"] = std::move(counts);
    } // the connection is released before the file is looked at

    struct stat info {};
    if (::stat(state.live_path().c_str(), &info) == 0) {
        reply["fileSizeBytes"] = static_cast<std::uint64_t>(info.st_size);
    } else if (errno == ENOENT) {
        reply["fileSizeBytes"] = 0;
    } else {
        // The number is copied first because later library calls may overwrite errno.
        int err = errno;
        return std::unexpected(fmt::format("could not stat database file: {} (os error {})", std::strerror(err), err));
    }
    return reply;
}

} // namespace corvane::db
