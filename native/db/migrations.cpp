#include "db/migrations.h"

#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace corvane::db {

namespace {

std::expected<void, SqliteError> apply_step(Connection& conn, const MigrationStep& step)
{
    if (auto begun = conn.execute_batch("BEGIN DEFERRED"); !begun) return begun;
    if (auto applied = step.apply(conn.handle()); !applied) return applied;
    SqlValue version = static_cast<std::int64_t>(step.version);
    if (auto recorded = execute(conn, "INSERT INTO schema_version (version) VALUES (?1)", std::span(&version, 1)); !recorded)
        return std::unexpected(recorded.error());
    return conn.execute_batch("COMMIT");
}

// Holds nothing but the version table: a database this runner is about to
// create from nothing.
bool holds_nothing_yet(Connection& conn)
{
    auto objects = query_int64(conn, "SELECT count(*) FROM sqlite_master");
    return objects && *objects == 1;
}

// While a new, empty database gets its schema, its steps commit without
// syncing the log, and the log is not copied into the file: there is nothing
// in it to lose yet. A crash on the way leaves the file as it was and the log
// cut at a whole commit (its frames are checksummed in sequence), from where
// the next start goes on. The sync setting and the automatic checkpoint of
// normal operation come back before the last step, whose commit then syncs
// the log with every step in it; they come back on every other way out too.
class CreationWithoutSyncs {
public:
    explicit CreationWithoutSyncs(Connection& conn) : conn_(conn)
    {
        auto sync = query_int64(conn, "PRAGMA synchronous");
        auto checkpoint = query_int64(conn, "PRAGMA wal_autocheckpoint");
        if (!sync || !checkpoint) return; // creates with the usual syncs
        normal_ = fmt::format("PRAGMA synchronous = {}; PRAGMA wal_autocheckpoint = {};", *sync, *checkpoint);
        (void)conn.execute_batch("PRAGMA wal_autocheckpoint = 0; PRAGMA synchronous = OFF;");
    }
    CreationWithoutSyncs(const CreationWithoutSyncs&) = delete;
    CreationWithoutSyncs& operator=(const CreationWithoutSyncs&) = delete;
    ~CreationWithoutSyncs() { restore(); }

    void restore()
    {
        if (normal_.empty()) return;
        if (auto restored = conn_.execute_batch(normal_); !restored)
            std::fprintf(stderr, "[migrations] could not restore the sync settings after creating the schema: %s\n",
                         restored.error().message.c_str());
        normal_.clear();
    }

private:
    Connection& conn_;
    std::string normal_; // the statement that brings the normal settings back
};

} // namespace

std::optional<std::int64_t> read_schema_version(Connection& conn)
{
    auto stmt = conn.prepare_cached("SELECT 1 FROM sqlite_master WHERE type='table' AND name='schema_version'");
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row) return std::nullopt;
    if (!*row) return 0;
    auto version = query_int64(conn, kSchemaVersionQuery);
    if (!version) return std::nullopt;
    return *version;
}

std::expected<void, SqliteError> run_migrations(Connection& conn, std::span<const MigrationStep> steps)
{
    if (auto created = conn.execute_batch(kCreateSchemaVersionTable); !created) return created;
    auto current = query_int64(conn, kSchemaVersionQuery);
    if (!current) return std::unexpected(current.error());

    std::optional<CreationWithoutSyncs> creating;
    if (*current == 0 && !steps.empty() && holds_nothing_yet(conn)) creating.emplace(conn);

    bool retired_credentials = false;
    for (const auto& step : steps) {
        if (*current >= 0 && step.version <= static_cast<std::uint64_t>(*current)) continue;
        if (creating && &step == &steps.back()) creating->restore();
        if (auto applied = apply_step(conn, step); !applied) {
            // A failed step leaves nothing behind, not even its version row.
            if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
            return applied;
        }
        if (step.version == kCredentialRetirementStep) retired_credentials = true;
    }

    if (retired_credentials) {
        auto stmt = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        std::expected<bool, SqliteError> row = stmt ? stmt->step() : std::unexpected(stmt.error());
        if (!row)
            std::fprintf(stderr,
                         "[migrations] could not checkpoint the WAL after retiring the OAuth credentials: %s. The rows are "
                         "deleted; their bytes are overwritten at the next checkpoint.\n",
                         row.error().message.c_str());
    }
    return {};
}

} // namespace corvane::db
