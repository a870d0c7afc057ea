#pragma once
// The data-loss check: before a migration every protected table is copied
// into TEMP tables of the same connection; afterwards every copied row must
// still exist under its primary key with identical values, except for the
// rewrites that the migration steps are known to make.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace corvane::db {

enum class TableClass { Durable, Bookkeeping };

struct DurableTable {
    std::string_view name;
    TableClass table_class;
    std::string_view reason;
};

// Every table the program knows, in the order of capture and verification
// (which also decides which violation is reported first).
std::span<const DurableTable> durable_table_inventory();

struct CapturedTable {
    std::vector<std::string> columns;     // PRAGMA table_info order
    std::vector<std::string> key_columns; // primary-key order
    std::string temp_name;                // namespace + table name
    std::string table;
};

// Lives only in TEMP tables of one connection, between one capture and the
// matching verify; verify consumes it and drops the tables.
struct DurableEvidence {
    std::vector<CapturedTable> tables;
    std::optional<std::string> rooms_capture;
};

enum class DurableInvariant { MissingIdentity, CriticalValueChanged, InvariantUnavailable };
std::string_view invariant_name(DurableInvariant invariant);

struct DurableViolation {
    std::string table;
    DurableInvariant invariant;
};

// Stands for a schema version that could not be read.
inline constexpr std::int64_t kUnknownSchemaVersion = INT64_MAX;

std::expected<DurableEvidence, std::string> capture_durable_evidence(Connection& conn);

// Nothing when every captured row survived; otherwise the first violation.
// Never fails: a check that cannot run is InvariantUnavailable.
std::optional<DurableViolation> verify_durable_evidence(DurableEvidence evidence, Connection& conn,
                                                        std::int64_t from_version, std::int64_t to_version);

std::expected<bool, std::string> table_exists(Connection& conn, std::string_view table);

// The name in double quotes, each inner double quote doubled.
std::string quote_sql_identifier(std::string_view name);

// Same storage class and identical bytes; two NULLs are equal.
std::string same_value_predicate(std::string_view column);

enum class CountedTable { Students, Sessions };
// The row count, or nothing when the query fails.
std::optional<std::int64_t> fallback_row_count(Connection& conn, CountedTable table);

} // namespace corvane::db
