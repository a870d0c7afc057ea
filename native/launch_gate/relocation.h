#pragma once
// The copy offer and the hand-off: a copy that runs where it cannot be
// updated offers to copy itself into ~/Applications and hands the launch to
// that copy; a copy that finds a personal copy there hands over to it,
// upgrading it first when it is older. Runs inside the gate while this
// process holds both launch locks, before logging and before any window.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "launch_gate/bundle.h"
#include "launch_gate/gate_files.h"

namespace corvane::launch_gate {

struct Decision {
    enum class Kind { Continue, Ask, HandOff, UpgradeThenHandOff };
    Kind kind = Kind::Continue;
    // Ask: FirstLaunch, or UpdateWaiting with `version` (display form).
    bool update_waiting = false;
    std::string version;
    // HandOff and UpgradeThenHandOff.
    std::filesystem::path target;
    Note note;
    bool target_newer = false;

    bool operator==(const Decision&) const = default;
};
// "Continue", "Ask(FirstLaunch)", "Ask(UpdateWaiting { version: \"1.0.5\" })",
// "HandOff { target: \"…\", note: OldCopyOpened, target_newer: false }", …
std::string decision_text(const Decision& decision);

struct DecisionInputs {
    Occupant occupant;
    bool writable = false;         // the running bundle's folder
    bool inside_personal = false;  // the running bundle lies in ~/Applications
    bool read_only_volume = false; // the volume of the running bundle
    RelocationState state;
    app::SemanticVersion this_version;
};
struct DecisionResult {
    Decision decision;
    bool clear_open_blocked = false; // and save the state
};
DecisionResult decide(const DecisionInputs& inputs);

// The four file operations of the copy step, replaceable as one set so that
// the swap can run against substitutes.
struct FileOps {
    std::function<std::expected<void, std::string>(const std::filesystem::path& from, const std::filesystem::path& to)> copy_bundle;
    std::function<std::expected<void, std::string>(const std::filesystem::path& staged)> verify_staged_bundle;
    std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path& path)> move_to_trash;
    std::function<std::expected<void, std::string>(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

enum class OfferAnswer { Copy, Skip, NotShown };
struct Dialogs {
    std::function<OfferAnswer(const std::string& title, const std::string& message)> offer;
    std::function<void(const std::string& title, const std::string& message)> failure;
};

struct Relocation {
    std::filesystem::path folder;     // the gate folder (application data folder)
    std::filesystem::path bundle;     // the running bundle
    std::filesystem::path executable; // the running executable, inside the bundle
    std::string app_name;             // the bundle's folder name
    std::filesystem::path personal;   // ~/Applications
    std::string identifier;
    app::SemanticVersion version;
    // Whether this build can find updates at all: without an update server
    // the offer and its alerts say nothing of updates.
    bool updates_configured = false;

    FileOps ops;
    Dialogs dialogs;
    // Starts the executable of the other copy without waiting for it.
    std::function<std::expected<void, std::string>(const std::filesystem::path& executable)> open_copy;
    std::function<bool(const std::filesystem::path& folder)> writable = is_folder_writable;
    std::function<bool(const std::filesystem::path& path)> read_only_volume = on_read_only_volume;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::uint64_t()> unix_now;
    std::chrono::milliseconds ack_timeout{30000};
};

// Clears leftovers, decides, asks, copies and hands off. True when the
// launch was handed to another copy (the gate then ends this process).
bool decide_and_act(const Relocation& r, RelocationState& state);
bool copy_and_hand_off(const Relocation& r, const Note& note, RelocationState& state);
bool hand_off(const Relocation& r, const std::filesystem::path& target, const Note& note, bool target_newer,
              RelocationState& state);

// The entries of `folder` whose names begin with `prefix`.
std::vector<std::filesystem::path> list_with_prefix(const std::filesystem::path& folder, const std::string& prefix);

// The real operations: a recursive copy that keeps modes and links, the
// SHA-256 manifest check of the staged copy, the freedesktop Trash, rename(2).
FileOps real_file_ops(const std::string& identifier, const app::SemanticVersion& version);
// Starts the executable detached (its own session), without waiting for it.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& executable);

} // namespace corvane::launch_gate
