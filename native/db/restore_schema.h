#pragma once
// The structural checks of a restore candidate, after it was migrated to the
// current schema and before it may replace the live database: every durable
// table is present, and each has at least the columns (by storage class), the
// primary key and the foreign keys of a reference schema built on the spot by
// running the migrations on an empty in-memory database; and before and after
// the migration, the file holds no schema object the migrations do not make.
// Each failure names
// one table and one problem and says that the current database was not
// changed.
#include <expected>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace corvane::db {

// The column affinity of a declared type (SQLite's rules, in their order).
std::string_view storage_class_of(std::string_view declared_type);

std::expected<void, std::string> require_protected_tables(Connection& candidate);

std::expected<void, std::string> verify_reference_schema(Connection& candidate);

// The file's schema holds exactly the objects that the migrations up to
// `version` make: the same tables, the same indexes with the same
// definitions, and no view or trigger of its own (a trigger in a backup would
// run on the live records after the restore). Runs before anything else reads
// the file's tables.
std::expected<void, std::string> verify_schema_objects(Connection& candidate, std::int64_t version);

// The first row of "PRAGMA integrity_check"; the caller accepts exactly "ok".
std::expected<std::string, std::string> read_integrity_check(Connection& candidate);

} // namespace corvane::db
