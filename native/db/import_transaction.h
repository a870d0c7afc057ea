#pragma once
// A records import is all or nothing: the page writes the file's records
// through the usual commands, one after another, inside one transaction that
// it opens on the live connection first and commits once the last record is
// written. Any failure before the commit rolls every record back, and so
// does a kill: SQLite undoes an uncommitted transaction when the database
// is opened again.
//
// While the transaction is open, the commands' own transactions become
// savepoints of it (records/sql.h). Should an error end it early, every
// command on the live database is refused (kImportUndoneText) until the page
// ends the import, so that no later record is written on its own. A page
// that is reloaded or closed before it ends its import leaves it to the
// page-load hook, which rolls it back.
#include <expected>
#include <string>

#include "db/db_state.h"

namespace corvane::db {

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
