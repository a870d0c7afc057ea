/*
 * Turns the ticket, the note and the relocation state into compact JSON and back, and moves that
 * JSON between memory and the data folder. Reading runs from read_text_file into a parser; writing
 * runs from a JSON builder into an atomic replace. The ticket parser is strict, since a ticket
 * steers two processes, while the state parser fills gaps with defaults. Nothing here takes a lock
 * or keeps anything between calls, so the order of reads and writes between processes is up to the
 * callers.
 */
#include "launch_gate/gate_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <set>

#include "launch_gate/gate_process.h"
#include "platform/atomic_file.h"

namespace corvane::launch_gate {

using Json = nlohmann::json;

namespace {

// Parses one JSON object, refusing a member name given twice at the top
// level (the plain parser would keep the last one silently).
std::optional<Json> parse_object_without_repeats(std::string_view text)
{
    // Nesting is counted by hand, and 1 means directly inside the outer object. In
    // {"a":1,"note":{"a":2}} the inner "a" is met at depth 2 and is not taken for a repeat.
    int depth = 0;
    bool repeated = false;
    std::set<std::string> seen;
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start: ++depth; break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end: --depth; break;
        case Json::parse_event_t::key:
            if (depth == 1 && !seen.insert(parsed.get<std::string>()).second) repeated = true;
            break;
        default: break;
        }
        return true;
    };
    // With exceptions off, bad syntax or text after the object gives a discarded value, which the
    // next check turns into none. An array such as [1] parses but is refused there too.
    Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated || !value.is_object()) return std::nullopt;
    return value;
}

const char* state_text(TicketState state)
{
    switch (state) {
    case TicketState::Pending: return "pending";
    case TicketState::Committed: return "committed";
    case TicketState::Cancelled: return "cancelled";
    }
    return "pending";
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

} // namespace

Json note_json(const Note& note)
{
    switch (note.kind) {
    case Note::Kind::Copied: return Json{{"kind", "copied"}};
    case Note::Kind::OldCopyOpened: return Json{{"kind", "oldCopyOpened"}};
    case Note::Kind::UpdatedFromIt: {
        Json value = Json::object();
        value["kind"] = "updatedFromIt";
        value["version"] = note.version;
        return value;
    }
    }
    return Json{{"kind", "copied"}};
}

// An unknown kind, or updatedFromIt without a text version, gives none, and parse_ticket then
// refuses the whole ticket. Other members are ignored: {"kind":"copied","version":"1"} yields a
// note with an empty version.
std::optional<Note> parse_note(const Json& value)
{
    if (!value.is_object()) return std::nullopt;
    auto kind = value.find("kind");
    if (kind == value.end() || !kind->is_string()) return std::nullopt;
    const auto& name = kind->get_ref<const std::string&>();
    if (name == "copied") return Note{Note::Kind::Copied, {}};
    if (name == "oldCopyOpened") return Note{Note::Kind::OldCopyOpened, {}};
    if (name == "updatedFromIt") {
        auto version = value.find("version");
        if (version == value.end() || !version->is_string()) return std::nullopt;
        return Note{Note::Kind::UpdatedFromIt, version->get<std::string>()};
    }
    return std::nullopt;
}

std::string note_name(const Note& note)
{
    switch (note.kind) {
    case Note::Kind::Copied: return "Copied";
    case Note::Kind::OldCopyOpened: return "OldCopyOpened";
    case Note::Kind::UpdatedFromIt: return "UpdatedFromIt(" + note.version + ")";
    }
    return "Copied";
}

std::string ticket_json(const Ticket& ticket)
{
    // Member order is part of the format: nlohmann's ordered_json keeps it.
    nlohmann::ordered_json value;
    value["token"] = ticket.token;
    value["parentPid"] = ticket.parent_pid;
    value["target"] = ticket.target;
    // note_json returns the plain json type, which sorts its keys, so the note is carried into the
    // ordered type as text. Its members come out as kind, then version, which is also their sorted
    // order.
    value["note"] = nlohmann::ordered_json::parse(note_json(ticket.note).dump());
    value["version"] = ticket.version;
    value["state"] = state_text(ticket.state);
    value["createdAt"] = ticket.created_at;
    // An indent of -1 gives a single line without padding. The replace handler writes U+FFFD for
    // bytes that are not valid UTF-8, where the default handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Ticket> parse_ticket(std::string_view text)
{
    auto value = parse_object_without_repeats(text);
    if (!value) return std::nullopt;
    const Json& v = *value;
    // The returned pointers point into `value` and hold only while it lives; the ticket takes
    // copies before the function returns.
    auto text_member = [&](const char* key) -> const std::string* {
        auto it = v.find(key);
        return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    auto unsigned_member = [&](const char* key, std::uint64_t max) -> std::optional<std::uint64_t> {
        auto it = v.find(key);
        // The parser marks a number as unsigned only when it is whole and has no minus sign, so
        // -1, 1.0 and "1" are refused, as is a number past 64 bits, which it reads as floating
        // point.
        if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
        auto n = it->get<std::uint64_t>();
        // For parentPid the bound is 4294967295, so 4294967296 is refused here and the narrowing
        // cast further down cannot cut off bits.
        if (n > max) return std::nullopt;
        return n;
    };
    const std::string* token = text_member("token");
    const std::string* target = text_member("target");
    const std::string* version = text_member("version");
    const std::string* state = text_member("state");
    auto pid = unsigned_member("parentPid", std::numeric_limits<std::uint32_t>::max());
    auto created = unsigned_member("createdAt", std::numeric_limits<std::uint64_t>::max());
    auto note_member = v.find("note");
    if (!token || !target || !version || !state || !pid || !created || note_member == v.end()) return std::nullopt;
    auto note = parse_note(*note_member);
    if (!note) return std::nullopt;
    Ticket ticket;
    // The word must match exactly. Taking an unknown word for pending would make detect_hand_off
    // start a wait.
    if (*state == "pending") ticket.state = TicketState::Pending;
    else if (*state == "committed") ticket.state = TicketState::Committed;
    else if (*state == "cancelled") ticket.state = TicketState::Cancelled;
    else return std::nullopt;
    ticket.token = *token;
    ticket.parent_pid = static_cast<std::uint32_t>(*pid);
    ticket.target = *target;
    ticket.note = std::move(*note);
    ticket.version = *version;
    ticket.created_at = *created;
    return ticket;
}

std::string relocation_state_json(const RelocationState& state)
{
    nlohmann::ordered_json value;
    value["firstLaunchAsked"] = state.first_launch_asked;
    value["askOnLaunch"] = state.ask_on_launch;
    value["pendingUpdate"] = optional_text(state.pending_update);
    value["launchSkippedFor"] = optional_text(state.launch_skipped_for);
    value["openBlockedFor"] = optional_text(state.open_blocked_for);
    value["oldCopyNoteShown"] = state.old_copy_note_shown;
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A wrong type in one member throws away the others as well:
// {"askOnLaunch":true,"pendingUpdate":5} reads with ask_on_launch false. Unlike in a ticket, a
// repeated name is accepted and its last value counts.
RelocationState parse_relocation_state(std::string_view text)
{
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return {};
    RelocationState state;
    bool valid = true;
    auto flag = [&](const char* key, bool& into) {
        auto it = value.find(key);
        if (it == value.end()) return;
        if (!it->is_boolean()) valid = false;
        else into = it->get<bool>();
    };
    auto text_or_null = [&](const char* key, std::optional<std::string>& into) {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) return;
        if (!it->is_string()) valid = false;
        else into = it->get<std::string>();
    };
    flag("firstLaunchAsked", state.first_launch_asked);
    flag("askOnLaunch", state.ask_on_launch);
    text_or_null("pendingUpdate", state.pending_update);
    text_or_null("launchSkippedFor", state.launch_skipped_for);
    text_or_null("openBlockedFor", state.open_blocked_for);
    flag("oldCopyNoteShown", state.old_copy_note_shown);
    return valid ? state : RelocationState{};
}

std::optional<std::string> read_text_file(const std::filesystem::path& path)
{
    // Plain reads: a folder or an unreadable file in the place of a gate file
    // is "no file", never an exception.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // On Linux a folder can be opened for reading and only the first read fails, so both places
    // have to return none.
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // Zero is the end of the file. An empty file therefore returns an empty text, not none,
        // and the JSON parsers refuse it.
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<Ticket> read_ticket(const std::filesystem::path& folder)
{
    auto text = read_text_file(folder / kTicketName);
    if (!text) return std::nullopt;
    return parse_ticket(*text);
}

// The other copy polls this file while it is being written. A half-written ticket would not parse,
// and detect_hand_off gives up waiting as soon as it finds no ticket.
std::expected<void, std::string> write_ticket(const std::filesystem::path& folder, const Ticket& ticket)
{
    return platform::write_file_atomically(folder / kTicketName, ticket_json(ticket));
}

void remove_ticket_files(const std::filesystem::path& folder)
{
    // The error_code overloads do not throw on a file system error, and a file that is already
    // gone is no error, so a repeated call does no harm.
    std::error_code ignored;
    std::filesystem::remove(folder / kTicketName, ignored);
    std::filesystem::remove(folder / kAckName, ignored);
}

RelocationState load_relocation_state(const std::filesystem::path& folder)
{
    auto text = read_text_file(folder / kStateName);
    if (!text) return {};
    return parse_relocation_state(*text);
}

std::expected<void, std::string> save_relocation_state(const std::filesystem::path& folder, const RelocationState& state)
{
    return platform::write_file_atomically(folder / kStateName, relocation_state_json(state));
}

void save_relocation_state_logged(const std::filesystem::path& folder, const RelocationState& state)
{
    if (auto saved = save_relocation_state(folder, state); !saved)
        push_gate_line("could not save relocation state: " + saved.error());
}

} // namespace corvane::launch_gate
