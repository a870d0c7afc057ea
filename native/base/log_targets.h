#pragma once
// Log targets that more than one source file writes to, named once here.
// A target only one file writes to stays in that file, under a name of its own.
#include "base/log.h"

namespace corvane::log {

inline constexpr Target kStartupLog{"corvane_lib::startup"};
inline constexpr Target kHttpClientLog{"corvane_lib::http_client"};
inline constexpr Target kModelManagerLog{"corvane_lib::model_manager"};
inline constexpr Target kFigureExportLog{"corvane_lib::figure_export"};
inline constexpr Target kBackupLog{"corvane_lib::db::backup"};
inline constexpr Target kSnapshotLog{"corvane_lib::db::snapshots"};

} // namespace corvane::log
