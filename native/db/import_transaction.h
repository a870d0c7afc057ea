#pragma once
// A records import is all or nothing: the page writes the file's records
// through the usual commands, one after another, inside one transaction that
// it opens on the live connection first and commits once the last record is
// written. Any failure before the commit rolls every record back, and so
// does a kill: SQLite undoes an uncommitted transaction when the database
// is opened again.
//
// While the transaction is open, the commands' own transactions become
// savepoints of it (records/sql.h). Only the import's own commands may use
// the live database then: each carries the import's token in the header
// "x-records-import", and every other call on the live database is refused
// with kImportRunningText, so that nothing written outside the import is
// undone with it, and nothing read outside it sees records that may yet be
// rolled back. Refused, not held back: the calling-thread commands run one
// after another on one thread, so a call that waited for the import would
// hold up the import's own next call behind it. Should an error end the
// transaction early, the import's commands are refused (kImportUndoneText)
// until the page ends the import, so that no later record is written on its
// own. A page that is reloaded or closed before it ends its import leaves it
// to the page-load hook, which rolls it back.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/db_state.h"

namespace corvane::db {

// The header by which a command call says it belongs to the open import.
inline constexpr std::string_view kImportCallHeader = "x-records-import";

// The refusal of a call on the live database from outside an open import.
inline constexpr const char* kImportRunningText =
    "A records import is running, so Corvane cannot save or read records until it finishes. Wait for the import to "
    "finish, then try again.";

// For its lifetime, marks the calls made on this thread as belonging to the
// import whose token the call carried (none: not the import's).
class ImportCaller {
public:
    explicit ImportCaller(std::optional<std::string_view> token);
    ~ImportCaller();
    ImportCaller(const ImportCaller&) = delete;
    ImportCaller& operator=(const ImportCaller&) = delete;

private:
    std::optional<std::string_view> previous_;
};

// Whether the call running on this thread carries `token`.
bool called_by_import(const std::string& token);

// Opens the import's transaction; the token that ends it.
std::expected<std::string, std::string> begin_import_transaction(DbState& state);
// Commits it. Fails, with the import undone, when the transaction ended
// before (an error rolled it back) or the commit fails.
std::expected<void, std::string> commit_import_transaction(DbState& state, const std::string& token);
// Rolls it back; nothing of the file stays.
std::expected<void, std::string> roll_back_import_transaction(DbState& state, const std::string& token);
// Rolls back whatever import is open, for the page that began it is gone.
// True when there was one.
bool abandon_import_transaction(DbState& state);

} // namespace corvane::db
