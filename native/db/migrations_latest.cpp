/*
 * Supplies the steps from migration_steps() to the two-argument run_migrations overload.
 */
#include "db/migrations.h"

namespace corvane::db {

std::expected<void, SqliteError> run_migrations(Connection& conn) { return run_migrations(conn, migration_steps()); }

} // namespace corvane::db
