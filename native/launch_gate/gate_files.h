#pragma once
// The launch gate's small files in the data folder: the hand-off ticket
// between two copies of the application, its acknowledgement, and the
// relocation state that remembers what the user answered. Every one is
// replaced whole (platform::write_file_atomically); a file that cannot be
// read or does not parse counts as absent, without a report.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::launch_gate {

inline constexpr const char* kGateLockName = "gate.lock";
inline constexpr const char* kInstanceLockName = "instance.lock";
inline constexpr const char* kTicketName = "relocation-handoff.json";
inline constexpr const char* kAckName = "relocation-handoff.ack";
inline constexpr const char* kStateName = "relocation-state.json";
inline constexpr const char* kPendingLogName = "launch-gate-pending.log";

// What a copy that was handed the launch tells the user.
struct Note {
    enum class Kind { Copied, OldCopyOpened, UpdatedFromIt };
    Kind kind = Kind::Copied;
    std::string version; // UpdatedFromIt only

    bool operator==(const Note&) const = default;
};

// {"kind":"copied"}, {"kind":"oldCopyOpened"}, {"kind":"updatedFromIt","version":"1.0.4"}
nlohmann::json note_json(const Note& note);
std::optional<Note> parse_note(const nlohmann::json& value);
// The variant name, with the version for UpdatedFromIt: "UpdatedFromIt(1.0.4)".
std::string note_name(const Note& note);

enum class TicketState { Pending, Committed, Cancelled };

struct Ticket {
    std::string token;
    std::uint32_t parent_pid = 0;
    std::string target;
    Note note;
    std::string version;
    TicketState state = TicketState::Pending;
    std::uint64_t created_at = 0;

    bool operator==(const Ticket&) const = default;
};

std::string ticket_json(const Ticket& ticket);
// Exactly the seven members (others ignored), none twice, of their types,
// nothing after the object; anything else is no ticket.
std::optional<Ticket> parse_ticket(std::string_view text);

struct RelocationState {
    bool first_launch_asked = false;
    bool ask_on_launch = false;
    std::optional<std::string> pending_update;
    std::optional<std::string> launch_skipped_for;
    std::optional<std::string> open_blocked_for;
    bool old_copy_note_shown = false;

    bool operator==(const RelocationState&) const = default;
};

std::string relocation_state_json(const RelocationState& state);
// Lenient: missing members take their defaults; a file that is not such an
// object reads as the all-default state.
RelocationState parse_relocation_state(std::string_view text);

std::optional<Ticket> read_ticket(const std::filesystem::path& folder);
std::expected<void, std::string> write_ticket(const std::filesystem::path& folder, const Ticket& ticket);
void remove_ticket_files(const std::filesystem::path& folder);

RelocationState load_relocation_state(const std::filesystem::path& folder);
std::expected<void, std::string> save_relocation_state(const std::filesystem::path& folder, const RelocationState& state);
// Saves; a failure becomes the held gate line "could not save relocation state: {error}".
void save_relocation_state_logged(const std::filesystem::path& folder, const RelocationState& state);

// The whole file as text; none when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

} // namespace corvane::launch_gate
