/*
 * Checks a backup's schema by building a reference in memory: the migrations run on an empty
 * database, then both sides are read through SQLite's own listings and compared. One check works
 * table by table on the durable tables and lets the candidate have more columns and foreign keys
 * than the reference; the other matches schema entries by name in both directions, at the version
 * the caller passes. Failures travel as finished text in std::expected, and the first one ends the
 * check. The candidate is only queried here, while the migrations write to the reference alone.
 */
#include "db/restore_schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "db/durable_data.h"
#include "db/migration_steps.h"
#include "db/migrations.h"

namespace corvane::db {

namespace {

// One row of table_info. The type is the text of the declaration, so it goes through
// storage_class_of before it is compared.
struct ColumnInfo {
    std::string name;
    std::string type;
    // Position within the primary key counted from 1, or 0 for a column outside it.
    std::int64_t pk = 0;
};

using ForeignKey = std::tuple<std::string, std::string, std::string>; // table, from, to

// The detail continues the sentence after the table's name, so it has to start with a verb, as in
// "is missing the 'x' column".
std::string stopped(std::string_view table, std::string_view detail)
{
    return fmt::format("This backup's '{}' table {}, so the restore was stopped. Your current database has NOT been "
                       "changed. The backup file may be corrupt or tampered with.",
                       table, detail);
}

std::expected<std::vector<ColumnInfo>, std::string> columns_of(Connection& conn, std::string_view table)
{
    auto fail = [&](const std::string& why) {
        return std::unexpected(fmt::format("could not inspect table {} for schema verification: {}", table, why));
    };
    auto stmt = conn.prepare("PRAGMA table_info(" + quote_sql_identifier(table) + ")");
    if (!stmt) return fail(stmt.error().message);
    std::vector<ColumnInfo> columns;
    for (;;) {
        // The step has three outcomes: an error, true for a row, false at the end. The error must
        // be tested before the value is read.
        auto row = stmt->step();
        if (!row) return fail(row.error().message);
        if (!*row) break;
        auto name = stmt->column_text(1);
        auto type = stmt->column_text(2);
        auto pk = stmt->column_int64(5);
        if (!name) return fail(name.error().message);
        if (!type) return fail(type.error().message);
        if (!pk) return fail(pk.error().message);
        columns.push_back({*name, *type, *pk});
    }
    return columns;
}

// Takes its own copy because it drops and reorders entries. Sorting by pk gives the order of the
// key, not of the table: columns a (pk 2), b (pk 0), c (pk 1) become {c, a}. A table without a
// declared key gives an empty list.
std::vector<std::string> primary_key(std::vector<ColumnInfo> columns)
{
    std::erase_if(columns, [](const ColumnInfo& c) { return c.pk <= 0; });
    std::stable_sort(columns.begin(), columns.end(), [](const ColumnInfo& a, const ColumnInfo& b) { return a.pk < b.pk; });
    std::vector<std::string> names;
    for (const auto& c : columns) names.push_back(c.name);
    return names;
}

// Reduces each row to parent table, child column and parent column. A key over two columns arrives
// as two rows and so becomes two entries, and the set makes the order of declaration irrelevant.
std::expected<std::set<ForeignKey>, std::string> foreign_keys_of(Connection& conn, std::string_view table)
{
    auto fail = [&](const std::string& why) {
        return std::unexpected(
            fmt::format("could not inspect foreign keys on table {} for schema verification: {}", table, why));
    };
    auto stmt = conn.prepare("PRAGMA foreign_key_list(" + quote_sql_identifier(table) + ")");
    if (!stmt) return fail(stmt.error().message);
    std::set<ForeignKey> keys;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error().message);
        if (!*row) break;
        std::string values[3];
        for (int i = 0; i < 3; ++i) {
            // Columns 2 to 4 are table, from and to. SQLite leaves "to" null when a REFERENCES
            // clause names no parent column, and that ends the check with an error. The reference
            // is read by the same code, so migrations must name the parent column in foreign keys
            // of durable tables.
            if (stmt->column_is_null(2 + i)) return fail("a foreign key has no value in column " + std::to_string(2 + i));
            auto text = stmt->column_text(2 + i);
            if (!text) return fail(text.error().message);
            values[i] = *text;
        }
        keys.emplace(values[0], values[1], values[2]);
    }
    return keys;
}

// One entry of the schema table; `sql` is empty for the indexes SQLite makes
// itself for UNIQUE and PRIMARY KEY constraints.
struct SchemaObject {
    std::string type;
    // For an index, the table it belongs to; for a table, its own name.
    std::string table;
    std::string sql;
};

std::expected<std::map<std::string, SchemaObject>, std::string> schema_objects_of(Connection& conn)
{
    auto fail = [](const std::string& why) {
        return std::unexpected(fmt::format("could not read the schema for verification: {}", why));
    };
    // The "main." prefix keeps the query on the opened file's own schema, apart from temporary or
    // attached ones.
    auto stmt = conn.prepare("SELECT type, name, tbl_name, sql FROM main.sqlite_master");
    if (!stmt) return fail(stmt.error().message);
    std::map<std::string, SchemaObject> objects;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error().message);
        if (!*row) break;
        std::string values[4];
        for (int i = 0; i < 4; ++i) {
            // A null stays an empty string, so an automatic index has the same empty sql on both
            // sides and compares equal.
            if (stmt->column_is_null(i)) continue;
            auto text = stmt->column_text(i);
            if (!text) return fail(text.error().message);
            values[i] = *text;
        }
        objects.emplace(values[1], SchemaObject{values[0], values[2], values[3]});
    }
    return objects;
}

// The definition with runs of white space as one space: the text SQLite
// keeps is the statement as it was written.
std::string normalised_sql(std::string_view sql)
{
    std::string out;
    bool space = false;
    for (char c : sql) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // The blank is only remembered here and written before the next visible character, so
            // leading and trailing white space vanish: "  CREATE\n  INDEX a " becomes "CREATE
            // INDEX a".
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

// Counterpart of stopped() for problems of the whole schema; the detail follows "This backup" and
// again starts with a verb.
std::string objects_stopped(std::string_view detail)
{
    return fmt::format("This backup {}, so the restore was stopped. Your current database has NOT been changed. The "
                       "backup file may be corrupt or tampered with; choose a different backup.",
                       detail);
}

std::expected<void, std::string> compare_table(Connection& reference, Connection& candidate, std::string_view table)
{
    auto wanted = columns_of(reference, table);
    if (!wanted) return std::unexpected(wanted.error());
    auto found = columns_of(candidate, table);
    if (!found) return std::unexpected(found.error());
    // Walks the reference's columns, so extra columns in the candidate pass and column order does
    // not matter. Types compare by class: VARCHAR(20) matches TEXT, while INTEGER against TEXT is
    // refused.
    for (const auto& column : *wanted) {
        auto match = std::find_if(found->begin(), found->end(), [&](const ColumnInfo& c) { return c.name == column.name; });
        if (match == found->end()) return std::unexpected(stopped(table, fmt::format("is missing the '{}' column", column.name)));
        if (storage_class_of(match->type) != storage_class_of(column.type))
            return std::unexpected(
                stopped(table, fmt::format("declares the '{}' column with a different storage type than expected", column.name)));
    }
    // Compared as whole lists, so unlike the columns, an additional or reordered key column is
    // refused.
    if (primary_key(*wanted) != primary_key(*found))
        return std::unexpected(stopped(table, "does not have the primary key required at the current schema version"));
    auto wanted_keys = foreign_keys_of(reference, table);
    if (!wanted_keys) return std::unexpected(wanted_keys.error());
    auto found_keys = foreign_keys_of(candidate, table);
    if (!found_keys) return std::unexpected(found_keys.error());
    // One direction only: foreign keys that just the candidate has are accepted.
    for (const auto& key : *wanted_keys) {
        if (found_keys->contains(key)) continue;
        const auto& [to_table, from, to] = key;
        return std::unexpected(stopped(
            table, fmt::format("is missing a foreign-key constraint to '{}' ({} -> {}) required at the current schema version",
                               to_table, from, to)));
    }
    return {};
}

} // namespace

std::string_view storage_class_of(std::string_view declared_type)
{
    std::string upper(declared_type);
    // Upper-cases ASCII letters by hand, which keeps the result independent of the process locale.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    auto has = [&](std::string_view part) { return upper.find(part) != std::string::npos; };
    // The first match wins, so the order of these tests is part of the rule: "CHARINT" is INTEGER
    // although it also contains CHAR. An empty type is BLOB, and "DECIMAL(10,2)" matches nothing
    // and falls through to NUMERIC.
    if (has("INT")) return "INTEGER";
    if (has("CHAR") || has("CLOB") || has("TEXT")) return "TEXT";
    if (has("BLOB") || upper.empty()) return "BLOB";
    if (has("REAL") || has("FLOA") || has("DOUB")) return "REAL";
    return "NUMERIC";
}

std::expected<void, std::string> require_protected_tables(Connection& candidate)
{
    for (const auto& table : durable_table_inventory()) {
        // Tables of other classes may be absent without stopping the restore.
        if (table.table_class != TableClass::Durable) continue;
        auto exists = table_exists(candidate, table.name);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists)
            return std::unexpected(fmt::format(
                "This backup is missing the '{}' table required at the current schema version, so the restore was "
                "stopped. Your current database has NOT been changed. The backup file may be corrupt or incomplete.",
                table.name));
    }
    return {};
}

// Runs the full set of migrations for the reference, so the candidate must already be at the
// current version; an older one would be refused for columns or tables that later steps add.
std::expected<void, std::string> verify_reference_schema(Connection& candidate)
{
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(":memory:", &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Connection reference(handle); // closed on every way out
    // SQLite can hand back a handle even when opening fails, so the Connection takes it before
    // this test. The handle is null when SQLite could not allocate it, and the message then comes
    // from the code alone.
    if (rc != SQLITE_OK)
        return std::unexpected(fmt::format("could not build the reference schema for verification: {}",
                                           handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)));
    if (auto migrated = run_migrations(reference); !migrated)
        return std::unexpected(
            fmt::format("could not build the reference schema for verification: {}", migrated.error().message));
    for (const auto& table : durable_table_inventory()) {
        if (table.table_class != TableClass::Durable) continue;
        if (auto same = compare_table(reference, candidate, table.name); !same) return same;
    }
    return {};
}

std::expected<void, std::string> verify_schema_objects(Connection& candidate, std::int64_t version)
{
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(":memory:", &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Connection reference(handle); // closed on every way out
    if (rc != SQLITE_OK)
        return std::unexpected(fmt::format("could not build the reference schema for verification: {}",
                                           handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)));
    auto steps = migration_steps();
    // Counts the leading steps up to the file's version, which relies on the steps being in
    // ascending order. With steps 1, 2, 3, 4 and version 3, upto ends at 3 and the first three
    // run; a version above the last step runs them all.
    std::size_t upto = 0;
    while (upto < steps.size() && static_cast<std::int64_t>(steps[upto].version) <= version) ++upto;
    if (auto migrated = run_migrations(reference, steps.first(upto)); !migrated)
        return std::unexpected(
            fmt::format("could not build the reference schema for verification: {}", migrated.error().message));

    auto wanted = schema_objects_of(reference);
    if (!wanted) return std::unexpected(wanted.error());
    auto found = schema_objects_of(candidate);
    if (!found) return std::unexpected(found.error());
    // This pass refuses what the candidate has beyond or unlike the reference, the next one what
    // it lacks. SQLite's own entries, such as sqlite_sequence and automatic indexes, are listed
    // too and need a counterpart like the rest.
    for (const auto& [name, object] : *found) {
        auto match = wanted->find(name);
        if (match == wanted->end() || match->second.type != object.type) {
            if (object.type == "trigger" || object.type == "view")
                return std::unexpected(objects_stopped(fmt::format("holds a {} named '{}' that Corvane never makes", object.type, name)));
            return std::unexpected(objects_stopped(fmt::format("holds {} '{}' that Corvane does not make at its version",
                                                               object.type == "index" ? "an index" : "a " + object.type, name)));
        }
        // Index definitions are compared as text, with white space evened out by normalised_sql.
        // Table columns and keys are compared in compare_table instead.
        if (object.type == "index" &&
            (match->second.table != object.table || normalised_sql(match->second.sql) != normalised_sql(object.sql)))
            return std::unexpected(objects_stopped(fmt::format("defines the index '{}' differently from Corvane", name)));
    }
    for (const auto& [name, object] : *wanted) {
        // The name is enough here, because the first pass has already refused a found entry whose
        // type differs.
        if (found->contains(name)) continue;
        return std::unexpected(objects_stopped(fmt::format("is missing the {} '{}' that Corvane makes at its version", object.type, name)));
    }
    return {};
}

// Damage found by SQLite comes back as a normal value holding its description; the error side only
// means that the query itself failed. A caller must therefore look at the text as well.
std::expected<std::string, std::string> read_integrity_check(Connection& candidate)
{
    auto text = query_text(candidate, "PRAGMA integrity_check");
    if (!text) return std::unexpected(text.error().message);
    return *text;
}

} // namespace corvane::db
