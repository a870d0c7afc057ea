// Archiving, un-archiving and deleting students with what belongs to them.
#include <array>

#include <fmt/format.h>

#include "db/sql_helpers.h"
#include "interviews/interview_audio.h"
#include "interviews/interviews.h"
#include "roster/students.h"

namespace corvane::roster {

using records::SqlValue;

namespace {

Result<void> run(Connection& db, std::string_view sql, std::span<const SqlValue> values)
{
    auto ran = records::run_statement(db, sql, values);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return {};
}

// The steps that belong to the interviews and indirect ABC tables report
// their database failure as a plain refusal of the deletion.
records::Failure as_other(records::Failure failure)
{
    return records::refused(std::move(failure.message));
}

struct CountedTable {
    db::SqlName table;
    std::string_view member;
};

// The tables counted for the report, in report order, with the report's names.
constexpr std::array<CountedTable, 9> kCountedTables = {{
    {"sessions", "sessions"},
    {"interventions", "interventions"},
    {"portraits", "portraits"},
    {"planned_observations", "plannedObservations"},
    {"interviews", "interviews"},
    {"student_definitions", "studentDefinitions"},
    {"student_abc_tags", "studentAbcTags"},
    {"indirect_abc_sessions", "indirectAbcSessions"},
    {"indirect_abc_entries", "indirectAbcEntries"},
}};

} // namespace

Result<Json> archive_student(Connection& db, std::string_view id)
{
    auto tx = records::Transaction::begin(db, "BEGIN DEFERRED");
    if (!tx) return std::unexpected(std::move(tx.error()));
    std::array<SqlValue, 1> key = {std::string(id)};
    if (auto r = run(db, "UPDATE students SET archived_at = COALESCE(archived_at, datetime('now')) WHERE id = ?1", key); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = run(db,
                     "UPDATE sessions SET archived_at = (SELECT archived_at FROM students WHERE id = ?1)\n"
                     "WHERE student_id = ?1 AND archived_at IS NULL",
                     key);
        !r)
        return std::unexpected(std::move(r.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return Json(nullptr);
}

Result<Json> unarchive_student(Connection& db, std::string_view id)
{
    auto tx = records::Transaction::begin(db, "BEGIN DEFERRED");
    if (!tx) return std::unexpected(std::move(tx.error()));
    std::array<SqlValue, 1> key = {std::string(id)};
    // Sessions first: they are found by the student's archive time.
    if (auto r = run(db,
                     "UPDATE sessions SET archived_at = NULL\n"
                     "WHERE student_id = ?1 AND archived_at = (SELECT archived_at FROM students WHERE id = ?1)",
                     key);
        !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = run(db, "UPDATE students SET archived_at = NULL WHERE id = ?1", key); !r)
        return std::unexpected(std::move(r.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return Json(nullptr);
}

Result<StudentRemoval> delete_student_rows(Connection& db, std::string_view id)
{
    // The write lock is taken before anything is read, so the counts are the
    // rows that go.
    auto tx = records::Transaction::begin(db, "BEGIN IMMEDIATE");
    if (!tx) return std::unexpected(std::move(tx.error()));
    std::array<SqlValue, 1> key = {std::string(id)};
    StudentRemoval removal;
    removal.report = Json::object();

    auto claims = records::run_statement(db, "DELETE FROM student_fba_claims WHERE student_id = ?1", key);
    if (!claims) return std::unexpected(std::move(claims.error()));

    for (const auto& counted : kCountedTables) {
        const std::string sql = fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ?1", counted.table.text(), "student_id");
        auto count = db::query_int64(db, sql, key);
        if (!count) return std::unexpected(records::database_failure(std::move(count.error())));
        removal.report[std::string(counted.member)] = *count;
    }
    removal.report["studentFbaClaims"] = *claims;

    if (auto rounds = interviews::delete_indirect_abc_session_rows_for_student(db, id); !rounds)
        return std::unexpected(as_other(std::move(rounds.error())));
    auto with_audio = interviews::interview_ids_with_audio(db, id);
    if (!with_audio) return std::unexpected(as_other(std::move(with_audio.error())));
    if (auto deleted = interviews::delete_interview_rows_for_student(db, id); !deleted)
        return std::unexpected(as_other(std::move(deleted.error())));

    // Refine audit entries that name the student or one of the student's
    // sessions; a value that is not JSON names nobody (and must not stop the
    // deletion).
    if (auto r = run(db,
                     "DELETE FROM settings WHERE key GLOB 'refine-audit-log:*' AND json_valid(value) AND ("
                     "json_extract(value, '$.studentId') = ?1 OR (json_extract(value, '$.studentId') IS NULL AND "
                     "json_extract(value, '$.sessionId') IN (SELECT id FROM sessions WHERE student_id = ?1)))",
                     key);
        !r)
        return std::unexpected(std::move(r.error()));

    std::array<SqlValue, 6> keys = {
        fmt::format("library:overrides:{}", id),   fmt::format("library:custom:{}", id),
        fmt::format("library:quickPhrases:{}", id), fmt::format("abcTagSets:student:{}", id),
        fmt::format("indirectAbc:formTemplate:{}", id), fmt::format("retagLog:student:{}", id),
    };
    if (auto r = run(db, "DELETE FROM settings WHERE key IN (?1, ?2, ?3, ?4, ?5, ?6)", keys); !r)
        return std::unexpected(std::move(r.error()));

    // The student's FBA snapshots: keys that begin with exactly this text,
    // compared byte for byte (LIKE would ignore letter case).
    std::array<SqlValue, 1> prefix = {fmt::format("fba:snapshot:fba-{}-", id)};
    if (auto r = run(db, "DELETE FROM settings WHERE substr(key, 1, length(?1)) = ?1", prefix); !r)
        return std::unexpected(std::move(r.error()));

    if (auto r = run(db, "DELETE FROM figure_participants WHERE student_id = ?1", key); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = run(db, "DELETE FROM students WHERE id = ?1", key); !r) return std::unexpected(std::move(r.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));

    removal.interviews_with_audio = std::move(*with_audio);
    return removal;
}

} // namespace corvane::roster
