#pragma once
// Why the data could not be opened at start-up: the failure kinds with their
// titles and messages, whether a restore may help, and the record that the
// recovery page shows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/open_connection.h"

namespace corvane::app {

enum class StartupFailureKind : std::uint8_t {
    DataDir,
    AnotherInstance,
    OpenLive,
    Migration,
    AlertPublication,
    Demo,
    Locked,
    KeyStore,
    Unencrypted,
    NewerData,
    VersionMarker,
};

// A failure with what its kind carries.
struct StartupFailureCause {
    StartupFailureKind kind = StartupFailureKind::DataDir;
    std::string detail;                       // dataDir, migration, alertPublication, demo, keyStore, versionMarker
    std::optional<db::DbOpenError> open_error; // openLive
    std::filesystem::path live_path;          // openLive
    std::string last_version;                 // newerData: the version that last opened the data
    std::string this_version;                 // newerData: this build's version

    static StartupFailureCause with_detail(StartupFailureKind kind, std::string detail);
    static StartupFailureCause open_live(db::DbOpenError error, std::filesystem::path live_path);
    static StartupFailureCause newer_data(std::string last_version, std::string this_version);
    static StartupFailureCause plain(StartupFailureKind kind);
};

// "dataDir", "anotherInstance", "openLive", ...
std::string_view startup_failure_kind_name(StartupFailureKind kind);
std::string_view startup_failure_title(StartupFailureKind kind);
std::string startup_failure_message(const StartupFailureCause& cause);
bool restore_may_help(const StartupFailureCause& cause);

// The record of the recovery page: kind, title, message, restoreMayHelp,
// snapshotsDir (in this order).
struct StartupFailure {
    std::string kind;
    std::string title;
    std::string message;
    bool restore_may_help = false;
    std::string snapshots_dir;
};

StartupFailure build_startup_failure(const StartupFailureCause& cause, const std::filesystem::path& snapshots_dir);
nlohmann::ordered_json startup_failure_json(const StartupFailure& failure);

} // namespace corvane::app
