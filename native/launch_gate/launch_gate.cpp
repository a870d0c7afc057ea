/*
 * Settles at start-up whether this process goes on. It first looks for a ticket meant for this
 * bundle and waits for that hand-off to finish; then it takes the locks, and only a copy that
 * holds both reaches decide_and_act. Returning from run_launch_gate lets the launch continue,
 * while the other way out is exit_with_pending_log.
 */
#include "launch_gate/launch_gate.h"

#include <thread>

#include <fmt/format.h>

#include "launch_gate/gate_process.h"
#include "platform/app_data_dir.h"
#include "platform/atomic_file.h"
#include "platform/file_lock.h"

namespace corvane::launch_gate {

namespace fs = std::filesystem;

namespace {

// Links are resolved, so a bundle reached through a symlink matches its real path. canonical fails
// for a path that does not exist, and then the two are compared as written.
bool same_place(const fs::path& a, const fs::path& b)
{
    std::error_code ea, eb;
    fs::path ca = fs::canonical(a, ea);
    fs::path cb = fs::canonical(b, eb);
    if (!ea && !eb) return ca == cb;
    return a == b;
}

// The handed-to copy's side of the ticket: acknowledge, then wait until the
// handing copy commits, cancels or ends. Returns the note when the hand-off
// completed; otherwise none, with the gate lock descriptor when this copy
// ended up holding it.
struct Detection {
    std::optional<Note> note;
    int gate_fd = -1;
};

Detection detect_hand_off(const GateSetup& setup, const fs::path& folder, const fs::path& bundle)
{
    auto ticket = read_ticket(folder);
    if (!ticket || ticket->state != TicketState::Pending) return {};
    if (!same_place(ticket->target, bundle)) return {};
    (void)platform::write_file_atomically(folder / kAckName, ticket->token);
    const std::string token = ticket->token;
    while (true) {
        std::this_thread::sleep_for(setup.poll_interval);
        auto now = read_ticket(folder);
        // Another token means that a different ticket has replaced ours, so its files are left
        // alone for the copies it concerns.
        if (!now || now->token != token) return {};
        if (now->state == TicketState::Committed) {
            remove_ticket_files(folder);
            return {now->note, -1};
        }
        if (now->state == TicketState::Cancelled) return {};
        // Never blocks: the handing copy holds this lock while it waits for
        // us, so waiting on it here would make both wait for ever.
        auto gate = platform::try_lock_file(folder, kGateLockName, 1, std::chrono::milliseconds(0));
        auto* locked = std::get_if<platform::FileLocked>(&gate);
        if (!locked) continue;
        // The commit may have been written between the read above and taking the lock. Without
        // this second read a finished hand-off would count as abandoned and its note would be
        // lost.
        auto last = read_ticket(folder);
        if (last && last->token == token && last->state == TicketState::Committed) {
            ::close(locked->descriptor);
            remove_ticket_files(folder);
            return {last->note, -1};
        }
        // The lock stays open and is passed on, so no other copy can get through the gate before
        // take_launch_locks runs.
        remove_ticket_files(folder);
        return {std::nullopt, locked->descriptor};
    }
}

} // namespace

GateSetup gate_setup_for_this_process(const std::string& identifier, const std::string& version, bool updates_configured,
                                      Dialogs dialogs)
{
    GateSetup setup;
    setup.executable = running_executable();
    // An empty path leaves the bundle unset, and run_launch_gate then returns without doing
    // anything.
    setup.bundle = setup.executable.empty() ? std::nullopt : find_app_bundle(setup.executable);
    setup.personal = personal_applications_dir();
    setup.data_dir = platform::app_data_dir(identifier);
    setup.identifier = identifier;
    setup.version = version;
    setup.updates_configured = updates_configured;
    setup.dialogs = std::move(dialogs);
    return setup;
}

void run_launch_gate(const GateSetup& setup)
{
    if (!setup.bundle || !setup.data_dir || !setup.personal) return;
    const fs::path& folder = *setup.data_dir;
    const fs::path& bundle = *setup.bundle;
    // Has to come before the exits below: exit_with_pending_log writes no lines when no folder is
    // set.
    set_gate_folder(folder);

    Detection detected = detect_hand_off(setup, folder, bundle);
    if (detected.note) {
        // The copy that handed over may still hold the locks for a moment, so this waits whatever
        // ask_on_launch says. Only a busy gate ends this copy; with the instance lock held
        // elsewhere or locks that fail, the launch still goes on and the note is stored.
        LockOutcome outcome = take_launch_locks(folder, -1, /*patient=*/true, setup.patient_interval);
        if (outcome.kind == LockOutcomeKind::GateBusy) {
            push_gate_line("handoff child: gate busy; exiting");
            exit_with_pending_log();
        }
        push_gate_line(fmt::format("handoff child: proceeding with {}; locks {}", note_name(*detected.note),
                                   lock_outcome_name(outcome)));
        store_launch_note(*detected.note);
        return;
    }

    // Read before the locks are taken, because ask_on_launch chooses between one try and ten.
    RelocationState state = load_relocation_state(folder);
    LockOutcome outcome = take_launch_locks(folder, detected.gate_fd, state.ask_on_launch, setup.patient_interval);
    switch (outcome.kind) {
    case LockOutcomeKind::InstanceHeld:
        push_gate_line("another Corvane holds the instance lock; continuing to the plugin");
        return;
    case LockOutcomeKind::Unenforceable:
        push_gate_line(fmt::format("locks unenforceable ({}); not asking or copying", outcome.error));
        return;
    case LockOutcomeKind::GateBusy:
        push_gate_line("another Corvane is starting (gate busy); exiting");
        exit_with_pending_log();
    case LockOutcomeKind::Both: break;
    }

    // A version that does not parse ends the gate's work but not the launch, and both locks stay
    // held.
    auto version = app::SemanticVersion::parse(setup.version);
    if (!version) {
        push_gate_line(fmt::format("this build's version {} is not a version; not asking or copying", setup.version));
        return;
    }
    Relocation r;
    r.folder = folder;
    r.bundle = bundle;
    r.executable = setup.executable;
    r.app_name = bundle.filename().string();
    r.personal = *setup.personal;
    r.identifier = setup.identifier;
    r.version = *version;
    r.updates_configured = setup.updates_configured;
    r.ops = setup.ops ? *setup.ops : real_file_ops(setup.identifier, *version);
    r.dialogs = setup.dialogs;
    r.open_copy = setup.open_copy;
    // True ends the process here, and both locks go with it; false returns to the caller and the
    // launch continues.
    if (decide_and_act(r, state)) exit_with_pending_log();
}

} // namespace corvane::launch_gate
