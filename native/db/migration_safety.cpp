/*
 * Compares the database before and after a migration and stores an alert when records went
 * missing. record_pre_migration runs first, and its record goes by value into
 * check_migration_data_loss after the runner. There the captured evidence decides; the student and
 * session counts step in only when evidence is lacking or cannot be verified. A failed count or
 * capture is tolerated, and only an alert that cannot be saved becomes an error.
 */
#include "db/migration_safety.h"

#include <fmt/format.h>

#include "db/migration_steps.h"
#include "db/migrations.h"

namespace corvane::db {
namespace {

constexpr const char* kRowCountDrop = "RowCountDrop";

// -1 stands for an unknown count, as in PreMigrationRecord, and row_count_drop_fallback ignores
// it.
std::int64_t count_or_unknown(Connection& conn, CountedTable table) { return fallback_row_count(conn, table).value_or(-1); }

} // namespace

// The three readings are independent: one that fails keeps its default of -1 or no evidence, and
// the others are still taken.
PreMigrationRecord record_pre_migration(Connection& live, std::int64_t from_version)
{
    PreMigrationRecord record;
    record.from_version = from_version;
    if (auto students = fallback_row_count(live, CountedTable::Students)) {
        record.students_before = *students;
    } else {
        fmt::print(stderr, "[snapshots] pre-migration student count query failed; student display metadata is unavailable "
                           "for this run.\n");
    }
    if (auto sessions = fallback_row_count(live, CountedTable::Sessions)) {
        record.sessions_before = *sessions;
    } else {
        fmt::print(stderr, "[snapshots] pre-migration session count query failed; session display metadata is unavailable "
                           "for this run.\n");
    }
    if (auto evidence = capture_durable_evidence(live)) {
        record.evidence = std::move(*evidence);
    } else {
        fmt::print(stderr, "[snapshots] pre-migration durable-data evidence unavailable: {}\n", evidence.error());
    }
    return record;
}

std::optional<DataLossFinding> row_count_drop_fallback(std::int64_t students_before, std::int64_t students_after,
                                                       std::int64_t sessions_before, std::int64_t sessions_after)
{
    // 12 to 11 is a drop; 12 to -1 and -1 to 0 are not, as one side is unknown. Only the net
    // change shows: one row lost and one added leave 12 at 12.
    auto dropped = [](std::int64_t before, std::int64_t after) { return before >= 0 && after >= 0 && after < before; };
    if (dropped(students_before, students_after)) return DataLossFinding{"students", kRowCountDrop};
    if (dropped(sessions_before, sessions_after)) return DataLossFinding{"sessions", kRowCountDrop};
    return std::nullopt;
}

std::expected<void, std::string> check_migration_data_loss(Connection& live, const std::filesystem::path& data_folder,
                                                           PreMigrationRecord before)
{
    std::int64_t to_version = read_schema_version(live).value_or(static_cast<std::int64_t>(kLatestMigration));
    // Counted even when the evidence decides, because the log line and the alert carry both
    // counts.
    std::int64_t students_after = count_or_unknown(live, CountedTable::Students);
    std::int64_t sessions_after = count_or_unknown(live, CountedTable::Sessions);
    // Reads only the counts in `before`, so it still works after the evidence has been moved out.
    auto fallback = [&] {
        return row_count_drop_fallback(before.students_before, students_after, before.sessions_before, sessions_after);
    };

    std::optional<DataLossFinding> loss;
    if (!before.evidence) {
        loss = fallback();
        if (!loss)
            fmt::print(stderr, "[snapshots] pre-migration durable-data evidence was unavailable; used the student/session "
                               "count fallback and observed no row-count drop for this run.\n");
    } else if (auto violation = verify_durable_evidence(std::move(*before.evidence), live, before.from_version, to_version)) {
        if (violation->invariant == DurableInvariant::InvariantUnavailable) {
            // Could not be checked (a transient read failure): the counts decide.
            loss = fallback();
            if (!loss)
                fmt::print(stderr, "[snapshots] durable-data evidence could not be verified post-migration (transient read "
                                   "failure); the student/session count fallback observed no row-count drop, so no alert "
                                   "was raised.\n");
        } else {
            // A definite violation stands on its own; unchanged counts do not overrule it.
            loss = DataLossFinding{violation->table, std::string(invariant_name(violation->invariant))};
        }
    }
    if (!loss) return {};

    // Printed before the save, so the finding reaches standard error even if the alert cannot be
    // stored. An unknown count shows as -1.
    fmt::print(stderr, "[snapshots] MIGRATION DATA LOSS DETECTED: table {}, invariant {}, students {}->{}, sessions {}->{}{}\n",
               loss->table, loss->invariant, before.students_before, students_after, before.sessions_before,
               sessions_after,
               before.snapshot_verified ? "" : " (no verified pre-migration backup exists for this data)");

    MigrationAlert alert;
    alert.at_unix = unix_time_now();
    alert.from_version = before.from_version;
    alert.to_version = to_version;
    alert.app_latest_migration = static_cast<std::int64_t>(kLatestMigration);
    alert.students_before = before.students_before;
    alert.students_after = students_after;
    alert.sessions_before = before.sessions_before;
    alert.sessions_after = sessions_after;
    alert.affected_table = loss->table;
    alert.affected_invariant = loss->invariant;

    // The lambda moves the alert into the state, so `alert` must not be read afterwards.
    if (auto saved = change_snapshot_state(data_folder, [&](SnapshotState& state) { state.migration_alert = std::move(alert); });
        !saved)
        return std::unexpected(
            "Confirmed migration data loss was detected, but its safety alert could not be durably published: " +
            saved.error());
    return {};
}

} // namespace corvane::db
