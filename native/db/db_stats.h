#pragma once
// The schema version and statistics commands: plain-text errors.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/db_state.h"

namespace corvane::db {

// The highest applied migration of the chosen database.
std::expected<std::int64_t, std::string> get_db_schema_version(DbState& state, std::optional<bool> is_demo);

// Of the live database: schemaVersion, fileSizeBytes and recordCounts
// (students, sessions, portraits, interventions, plannedObservations,
// indirectAbcSessions, groups, rooms). Counts only, never record content.
std::expected<nlohmann::json, std::string> get_db_stats(DbState& state);

} // namespace corvane::db
