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

#include "db/disk_space.h"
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
    // openLive, demo: the open failed because the disk is full; the message
    // then says so and what to free instead of showing the raw I/O error.
    std::optional<db::DiskFull> disk_full;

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

// The alert of a start that failed before any window could open: the error,
// then how to reach support, when this build names a support address.
std::string start_failure_alert_message(std::string_view error, std::string_view support_email);

StartupFailure build_startup_failure(const StartupFailureCause& cause, const std::filesystem::path& snapshots_dir);
nlohmann::ordered_json startup_failure_json(const StartupFailure& failure);

} // namespace corvane::app
