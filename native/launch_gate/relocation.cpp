/*
 * Decides whether the running bundle goes on, asks the user, or hands the launch to the copy in
 * the personal folder, and carries that out. decide_and_act clears leftovers, gathers the inputs,
 * lets decide choose without touching the disk, and then calls copy_and_hand_off or hand_off. A
 * copy is staged under a hidden name, verified and renamed into place; the hand-off is a ticket
 * file that the new process answers with an acknowledgement file. The RelocationState passed by
 * reference carries answers between launches and is saved after each change. True means another
 * copy has the launch, while a failure returns false and this process continues.
 */
#include "launch_gate/relocation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "launch_gate/bundle_files.h"
#include "launch_gate/gate_process.h"
#include "platform/atomic_file.h"

namespace corvane::launch_gate {

namespace fs = std::filesystem;
using app::SemanticVersion;

namespace {

// lstat does not follow links, so a dangling symlink at the path still counts as something that
// occupies it.
bool exists_no_follow(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void remove_all_quietly(const fs::path& path) { remove_tree(path); }

// Missing text and text that does not parse both give an empty result, so a damaged version in the
// saved state acts as if it had never been recorded.
std::optional<SemanticVersion> parsed(const std::optional<std::string>& text)
{
    if (!text) return std::nullopt;
    return SemanticVersion::parse(*text);
}

std::string continue_message(const Relocation& r, bool offer_again)
{
    const char* place = is_in_main_applications(r.bundle) ? "the system folder it is installed in" : "its current location";
    // Without an update server the message ends here, so offer_again has no effect in such a
    // build.
    if (!r.updates_configured) return fmt::format("Corvane will continue from {}. Your data is unchanged.", place);
    std::string text = fmt::format("Corvane will continue from {} and cannot receive updates there. Your data is unchanged.", place);
    if (offer_again) text += " Corvane will offer to copy again the next time an update is found.";
    return text;
}

// The copy offer's title and message.
std::pair<std::string, std::string> offer_text(const Relocation& r, const Decision& decision)
{
    const bool system_folder = is_in_main_applications(r.bundle);
    if (!r.updates_configured)
        return {"Copy Corvane to your home folder?",
                fmt::format("Corvane runs from {}. A copy in the Applications folder in your home folder runs as your own, "
                            "with your data and the original copy unchanged.",
                            system_folder ? "a system folder" : "a folder you cannot change")};
    // decide fills in the version only together with update_waiting, so the title names a version
    // in that case alone.
    return {decision.update_waiting ? fmt::format("Copy Corvane to get update {}?", decision.version)
                                    : std::string("Copy Corvane to get updates?"),
            fmt::format("Corvane cannot receive updates from {}. Running a copy from the Applications folder in your home "
                        "folder makes updates possible, with your data and the original copy unchanged.",
                        system_folder ? "a system folder" : "its current location")};
}

void sleep_for(const Relocation& r, std::chrono::milliseconds interval)
{
    // Relocation::sleep is empty by default; a caller that replaces the clock in r.now must
    // replace this too, or the wait in hand_off still takes real time.
    if (r.sleep) r.sleep(interval);
    else std::this_thread::sleep_for(interval);
}

std::uint64_t now_seconds(const Relocation& r) { return r.unix_now ? r.unix_now() : unix_seconds_now(); }

fs::path target_path(const Relocation& r) { return r.personal / r.app_name; }

// Puts the previous occupant of the target back after a failed swap, or the
// single moved-aside copy an interrupted swap left behind.
void clear_leftovers(const Relocation& r)
{
    // A staging tree was never swapped in, so it is deleted whether or not its copy had finished.
    // The launch locks held here keep another launch from staging at the same time.
    for (const auto& staging : list_with_prefix(r.personal, "." + r.app_name + ".staging-")) remove_all_quietly(staging);
    auto old_copies = list_with_prefix(r.personal, "." + r.app_name + ".old-");
    const fs::path target = target_path(r);
    // An absent target with exactly one moved-aside copy means a swap stopped between its two
    // renames, and that copy goes back. With two or more there is no telling which one was last in
    // use, so they all stay where they are.
    if (!exists_no_follow(target)) {
        if (old_copies.size() == 1 && r.ops.rename(old_copies.front(), target))
            push_gate_line(fmt::format("restored {} after an interrupted swap", target.string()));
    } else {
        // Something occupies the target, so the moved-aside copies are no longer needed to restore
        // it.
        for (const auto& old : old_copies) remove_all_quietly(old);
    }
}

// Handles three cases: a free target, a foreign occupant that goes to the Trash, and an earlier
// copy of this application that is moved to `old`. Staging lies in the same folder as the target,
// so the final rename never crosses a file system. A failure removes staging, except when the
// earlier copy could not be put back.
std::expected<void, std::string> swap_into_place(const Relocation& r, const fs::path& staging, const fs::path& old,
                                                 bool target_foreign)
{
    const fs::path target = target_path(r);
    if (!exists_no_follow(target)) {
        if (auto renamed = r.ops.rename(staging, target); !renamed) {
            remove_all_quietly(staging);
            return std::unexpected("swap: " + renamed.error());
        }
        return {};
    }
    if (target_foreign) {
        // A foreign occupant is not this application's to delete. The operation returns the place
        // where the occupant ended up, which the put-back below needs.
        auto trashed = r.ops.move_to_trash(target);
        if (!trashed) {
            remove_all_quietly(staging);
            return std::unexpected(fmt::format("trash {}: {}", target.string(), trashed.error()));
        }
        if (auto renamed = r.ops.rename(staging, target); !renamed) {
            // The put-back is tried before staging is cleaned up, and if it fails the error names
            // the path in the Trash, so the log still tells where the occupant is.
            bool put_back = static_cast<bool>(r.ops.rename(*trashed, target));
            remove_all_quietly(staging);
            if (!put_back)
                return std::unexpected(fmt::format("swap failed and {} was not put back: {}", trashed->string(), renamed.error()));
            return std::unexpected("swap: " + renamed.error());
        }
        push_gate_line(fmt::format("moved the occupant of {} to the Trash at {}", target.string(), trashed->string()));
        return {};
    }
    // The earlier copy is renamed, not deleted, so it is still on disk if the next rename fails.
    // If the process dies between the two renames, clear_leftovers finds no target and one
    // moved-aside copy, and restores it.
    if (auto aside = r.ops.rename(target, old); !aside) {
        remove_all_quietly(staging);
        return std::unexpected(fmt::format("move aside {}: {}", target.string(), aside.error()));
    }
    if (auto renamed = r.ops.rename(staging, target); !renamed) {
        if (!r.ops.rename(old, target))
            // Both stay: the next gate removes the staging copy and renames
            // the single moved-aside copy back.
            return std::unexpected("swap failed and the old copy was not put back: " + renamed.error());
        remove_all_quietly(staging);
        return std::unexpected("swap: " + renamed.error());
    }
    // The moved-aside copy goes only once the new one is in place. Whatever remains after an
    // incomplete removal is picked up by clear_leftovers at a later gate.
    remove_all_quietly(old);
    return {};
}

} // namespace

std::string decision_text(const Decision& d)
{
    switch (d.kind) {
    case Decision::Kind::Continue: return "Continue";
    case Decision::Kind::Ask:
        return d.update_waiting ? fmt::format("Ask(UpdateWaiting {{ version: \"{}\" }})", d.version) : "Ask(FirstLaunch)";
    case Decision::Kind::HandOff:
        return fmt::format("HandOff {{ target: \"{}\", note: {}, target_newer: {} }}", d.target.string(), note_name(d.note),
                           d.target_newer);
    case Decision::Kind::UpgradeThenHandOff:
        return fmt::format("UpgradeThenHandOff {{ target: \"{}\" }}", d.target.string());
    }
    // Reached only if kind holds a value outside the enumerators; the switch has no default.
    return "Continue";
}

// The result depends on the inputs alone, and the order of the tests is the priority: a place that
// can be updated, then a copy already in the personal folder, then a failed open, then the
// questions to the user.
DecisionResult decide(const DecisionInputs& in)
{
    DecisionResult result;
    const RelocationState& state = in.state;
    // A read-only volume comes first: a read-only mount of the application
    // folder itself leaves the folder it lies in writable.
    if ((in.writable && !in.read_only_volume) || in.inside_personal) {
        // This copy can stay where it is, so an earlier failed open no longer matters. The caller
        // does the clearing, and the flag is set only when there is something to clear, which
        // avoids a needless save.
        result.clear_open_blocked = state.open_blocked_for.has_value();
        return result;
    }
    auto blocked_version = parsed(state.open_blocked_for);
    // The block counts only for the version that recorded it: a block for 1.0.4 is ignored once
    // 1.0.5 runs from here.
    const bool blocked = blocked_version && *blocked_version == in.this_version;

    if (const auto* ours = std::get_if<PersonalCopy>(&in.occupant)) {
        const bool newer = ours->version > in.this_version;
        // A newer personal copy is tried even when blocked. With 1.0.4 running and blocked, a
        // personal 1.0.5 gives HandOff with target_newer set, while a personal 1.0.4 or 1.0.3
        // gives Continue.
        if (blocked && !newer) return result;
        // Only a strictly older copy is upgraded, such as 1.0.3 when 1.0.4 runs; an equal or newer
        // one is opened as it is.
        if (ours->version < in.this_version) {
            result.decision.kind = Decision::Kind::UpgradeThenHandOff;
            result.decision.target = ours->path;
            return result;
        }
        result.decision.kind = Decision::Kind::HandOff;
        result.decision.target = ours->path;
        result.decision.note = Note{Note::Kind::OldCopyOpened, {}};
        result.decision.target_newer = newer;
        return result;
    }

    // A failed open also silences the offer, since a fresh copy of the same version would be
    // opened in the same way.
    if (blocked) return result;
    auto ask = [&](bool update_waiting, std::string version) {
        result.decision.kind = Decision::Kind::Ask;
        result.decision.update_waiting = update_waiting;
        result.decision.version = std::move(version);
        return result;
    };
    // The first-launch question comes before a waiting update, so the first offer names no version
    // even when an update is pending.
    if (!state.first_launch_asked) return ask(false, {});
    if (auto pending = parsed(state.pending_update)) {
        // An explicit request from the page overrides both the skipped version and the comparison
        // with the running one, but it needs a pending version that parses.
        if (state.ask_on_launch) return ask(true, pending->display());
        // A skip silences one version only. With 1.0.4 running and 1.0.5 skipped, a pending 1.0.5
        // stays quiet and a pending 1.0.6 asks again.
        const bool newer = *pending > in.this_version;
        auto skipped = parsed(state.launch_skipped_for);
        const bool skipped_this = skipped && *skipped == *pending;
        if (newer && !skipped_this) return ask(true, pending->display());
    }
    // A disk image stays read-only however often the offer is skipped: the
    // copy there can never be updated, so it keeps asking.
    if (in.read_only_volume) return ask(false, {});
    return result;
}

// A folder that is missing or cannot be read gives an empty list, and an error midway ends the
// walk with what was found so far. The paths are collected first, so callers can delete or rename
// the entries without disturbing the iteration.
std::vector<fs::path> list_with_prefix(const fs::path& folder, const std::string& prefix)
{
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return found;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
    }
    return found;
}

bool decide_and_act(const Relocation& r, RelocationState& state)
{
    // This must come before the occupant is inspected: a copy restored here is then seen as the
    // personal copy, where otherwise the target would look free.
    clear_leftovers(r);

    DecisionInputs inputs;
    inputs.occupant = inspect_occupant(target_path(r), r.identifier);
    // The folder around the bundle is tested, because replacing a bundle means renaming entries in
    // its parent.
    inputs.writable = r.writable(r.bundle.parent_path());
    inputs.inside_personal = lies_inside(r.bundle, r.personal);
    inputs.read_only_volume = r.read_only_volume(r.bundle);
    inputs.state = state;
    inputs.this_version = r.version;
    DecisionResult result = decide(inputs);
    if (result.clear_open_blocked) {
        state.open_blocked_for.reset();
        save_relocation_state_logged(r.folder, state);
    }
    const Decision& decision = result.decision;
    push_gate_line(fmt::format("decision: {} (personal: {}; read-only volume: {})", decision_text(decision),
                               occupant_text(inputs.occupant), inputs.read_only_volume));

    switch (decision.kind) {
    case Decision::Kind::Continue: return false;
    case Decision::Kind::HandOff: return hand_off(r, decision.target, decision.note, decision.target_newer, state);
    case Decision::Kind::UpgradeThenHandOff:
        // An upgrade asks nothing. copy_and_hand_off works out the target again from the personal
        // folder and app_name, so decision.target serves only the log line here.
        return copy_and_hand_off(r, Note{Note::Kind::UpdatedFromIt, r.version.display()}, state);
    case Decision::Kind::Ask: break;
    }

    const auto [title, message] = offer_text(r, decision);
    const OfferAnswer answer = r.dialogs.offer ? r.dialogs.offer(title, message) : OfferAnswer::NotShown;
    switch (answer) {
    // Nothing is saved when the offer could not be shown, so the same question comes up at the
    // next launch.
    case OfferAnswer::NotShown: return false;
    case OfferAnswer::Copy:
        // The answer is saved before the copying starts, so a copy that fails or is interrupted
        // does not bring the first-launch question back as if it had never been answered.
        state.first_launch_asked = true;
        state.ask_on_launch = false;
        save_relocation_state_logged(r.folder, state);
        return copy_and_hand_off(r, Note{Note::Kind::Copied, {}}, state);
    case OfferAnswer::Skip:
        if (decision.update_waiting) {
            // Skipping an update offer remembers that version, while skipping the plain offer only
            // marks the first launch as asked. On a read-only volume the plain offer therefore
            // still returns.
            state.launch_skipped_for = decision.version;
            state.ask_on_launch = false;
        } else {
            state.first_launch_asked = true;
        }
        save_relocation_state_logged(r.folder, state);
        return false;
    }
    return false;
}

bool copy_and_hand_off(const Relocation& r, const Note& note, RelocationState& state)
{
    const fs::path target = target_path(r);
    // The steps run in a lambda so that each early return ends in the one failure path below, with
    // its log line and dialog.
    auto copied = [&]() -> std::expected<void, std::string> {
        // The occupant is inspected again because the offer may have stood open for a long time. A
        // newer copy that arrived meanwhile must not be downgraded; one of the same version is
        // replaced.
        const Occupant occupant = inspect_occupant(target, r.identifier);
        if (const auto* ours = std::get_if<PersonalCopy>(&occupant); ours && ours->version > r.version)
            return std::unexpected(fmt::format("a newer copy appeared at {}; not replacing it", target.string()));
        const bool foreign = std::holds_alternative<ForeignOccupant>(occupant);

        std::error_code ec;
        fs::create_directories(r.personal, ec);
        if (ec) return std::unexpected(fmt::format("create {}: {}", r.personal.string(), ec.message()));

        // One random suffix ties the two names of a swap together. The names must keep the
        // prefixes that clear_leftovers looks for, such as ".Corvane.staging-" and ".Corvane.old-"
        // for the app name Corvane.
        const std::string suffix = platform::random_hex_128();
        const fs::path staging = r.personal / fmt::format(".{}.staging-{}", r.app_name, suffix);
        const fs::path old = r.personal / fmt::format(".{}.old-{}", r.app_name, suffix);
        auto staged = r.ops.copy_bundle(r.bundle, staging);
        // Verification comes before the swap, so a damaged or incomplete copy never displaces what
        // is at the target.
        if (staged) staged = r.ops.verify_staged_bundle(staging);
        if (!staged) {
            remove_all_quietly(staging);
            return std::unexpected(staged.error());
        }
        return swap_into_place(r, staging, old, foreign);
    }();
    if (copied) return hand_off(r, target, note, /*target_newer=*/false, state);
    push_gate_line("copy failed: " + copied.error());
    if (r.dialogs.failure) r.dialogs.failure("Corvane could not make the new copy", continue_message(r, true));
    return false;
}

bool hand_off(const Relocation& r, const fs::path& target, const Note& note, bool target_newer, RelocationState& state)
{
    Ticket ticket;
    ticket.token = platform::random_hex_128();
    ticket.parent_pid = static_cast<std::uint32_t>(::getpid());
    ticket.target = target.string();
    ticket.note = note;
    ticket.version = r.version.display();
    ticket.state = TicketState::Pending;
    ticket.created_at = now_seconds(r);

    auto handed = [&]() -> std::expected<void, std::string> {
        std::error_code ignored;
        // The order matters: the old acknowledgement goes first, then the ticket is written, and
        // only then is the copy opened, so that it finds the ticket when it starts.
        fs::remove(r.folder / kAckName, ignored);
        if (auto written = write_ticket(r.folder, ticket); !written) return std::unexpected("write ticket: " + written.error());
        // The copy is started detached and never waited for: it polls the
        // ticket and only tries the gate lock without blocking, so this
        // process (which holds that lock) and the child cannot wait on each
        // other.
        const fs::path executable = target / r.executable.lexically_relative(r.bundle);
        // The executable keeps its place relative to the bundle: bin/corvane in the running bundle
        // becomes bin/corvane under the target.
        if (auto opened = r.open_copy(executable); !opened) return std::unexpected("open: " + opened.error());
        const auto deadline = r.now() + r.ack_timeout;
        while (true) {
            if (auto ack = read_text_file(r.folder / kAckName)) {
                std::string_view text = *ack;
                while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
                while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
                // Only the fresh token of this ticket counts. An acknowledgement with other or
                // partial text is ignored and the polling goes on.
                if (text == ticket.token) {
                    // The acknowledgement alone does not complete the hand-off. If the commit
                    // cannot be written, the hand-off counts as failed and this process continues.
                    ticket.state = TicketState::Committed;
                    if (auto committed = write_ticket(r.folder, ticket); !committed)
                        return std::unexpected("commit ticket: " + committed.error());
                    return {};
                }
            }
            // The deadline is checked after a look at the file, so even a zero timeout looks once.
            // The default of 30 seconds with 100 ms pauses gives at most about 300 looks.
            if (r.now() >= deadline) return std::unexpected(std::string("the new copy did not start"));
            sleep_for(r, std::chrono::milliseconds(100));
        }
    }();
    if (handed) return true;

    // Cancelling tells a copy that starts late that the launch is no longer its own. The write is
    // a best effort, as this process continues either way.
    ticket.state = TicketState::Cancelled;
    (void)write_ticket(r.folder, ticket);
    // A newer copy that fails to open records no block and shows no dialog here, so the next
    // launch tries it again.
    if (target_newer) {
        push_gate_line(fmt::format("handoff to newer copy {} failed: {}; continuing to the newer-data screen", target.string(),
                                   handed.error()));
        return false;
    }
    push_gate_line(fmt::format("handoff to {} failed: {}", target.string(), handed.error()));
    // The block records the version running here, not that of the target. decide then stops
    // handing over to an equal or older copy until the version changes, this place becomes
    // updatable or the page requests a copy.
    state.open_blocked_for = r.version.display();
    save_relocation_state_logged(r.folder, state);
    if (r.dialogs.failure) r.dialogs.failure("Corvane could not open the new copy", continue_message(r, false));
    return false;
}

} // namespace corvane::launch_gate
