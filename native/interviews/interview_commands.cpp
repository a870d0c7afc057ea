/*
 * Binds the page's command names for interviews, their microphone recordings and indirect ABC
 * rounds to the functions that do the work. Handlers that work on one selected database take the
 * shared DbState and the optional isDemo argument, run their body through on_database or
 * delete_then_clean_up, and return either Json or an error in plain-text form. The two interview
 * deletions work in two stages, rows first under the database lock and audio files after it is
 * released. Recordings do not touch the database at all: they are saved and removed below the
 * application data folder.
 */
#include "interviews/interview_commands.h"

#include "commands/command_table.h"
#include "db/db_state.h"
#include "interviews/interview_audio.h"
#include "interviews/interview_exemplars.h"
#include "interviews/interviews.h"
#include "interviews/raw_recordings.h"
#include "platform/app_data_dir.h"
#include "records/database_reply.h"

namespace corvane::interviews {

namespace {

using commands::arg;
using commands::Mode;
using commands::opt_arg;
using commands::state;
using db::DbState;
using records::on_database;
using Reply = std::expected<Json, Json>;
using Text = std::string;
using OptBool = std::optional<bool>;

// Passed along with each database call and each converted failure below, so that the page receives
// the same form of error from all of them.
constexpr auto kPlain = records::ErrorForm::PlainText;
// Descriptors stand in a bind call in the order of the handler's parameters: this one fills
// `DbState&`, the next one `OptBool is_demo`. Reordering one side means reordering the other.
inline constexpr auto kState = state<DbState>("state");
// When the page leaves isDemo out, the handler gets an empty optional and passes it on unchanged;
// which database that means is decided where the database is selected, not here.
inline constexpr auto kIsDemo = opt_arg<bool>("isDemo");

// An interview may only name an audio file in the managed folder.
std::expected<void, Json> audio_path_allowed(const Interview& interview)
{
    // The path is optional, so an interview without one has nothing to check and is let through.
    if (!interview.audio_path) return {};
    auto checked = check_interview_audio_path(*interview.audio_path);
    // The refusal is a plain string; it is wrapped because the error side of Reply is Json.
    if (!checked) return std::unexpected(Json(checked.error()));
    return {};
}

// Runs `body` on the selected database with its lock, then, with the lock
// released, removes the audio files of the interviews it collected.
template <class Body>
Reply delete_then_clean_up(DbState& db, OptBool is_demo, Body&& body)
{
    // Lives outside the locked block because the body fills it under the lock and the removal
    // reads it after the lock is gone.
    std::vector<std::string> with_audio;
    {
        // `held` keeps the lock until the closing brace of this inner block. The block must end
        // before the files are handled, since remove_orphaned_interview_audio consults both
        // databases and expects no connection lock to be held.
        auto held = db::lock_selected_database(db, is_demo);
        if (!held) return std::unexpected(records::reply_of(held.error(), kPlain));
        auto done = body(held->connection(), with_audio);
        // A failed deletion leaves here, before any file is considered, so audio is not removed on
        // the strength of a deletion that did not happen.
        if (!done) return std::unexpected(records::reply_of(done.error(), kPlain));
    }
    // The ids are only candidates: a file still named by a row of either database stays, as live
    // and demo data share the folder. Trouble with a file is logged and does not fail the command,
    // so the page gets null once the rows are deleted.
    remove_orphaned_interview_audio(db, with_audio);
    return Json(nullptr);
}

// Creating and updating guard the audio path before writing, reading goes straight to the
// database, and both deletions go through delete_then_clean_up so that audio does not outlive its
// last row.
void register_interviews(commands::CommandTable& t)
{
    t.bind("create_interview", Mode::Thread, kState, arg<Interview>("interview"), kIsDemo,
           [](DbState& db, Interview interview, OptBool is_demo) -> Reply {
               // Runs before on_database, so a refused path ends the command with the database
               // untouched. It is unconditional here, unlike in update_interview, because a new
               // row has no earlier path to preserve.
               if (auto allowed = audio_path_allowed(interview); !allowed) return std::unexpected(allowed.error());
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return create_interview(c, interview); });
           });
    t.bind("get_interview", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) -> Result<Json> {
            auto found = get_interview_by_id(c, id);
            if (!found) return std::unexpected(std::move(found.error()));
            // Two layers are unpacked: a failed query was returned above as an error, while an id
            // with no row is an ordinary answer and becomes null.
            return *found ? records::to_json(**found) : Json(nullptr);
        });
    });
    t.bind("list_interviews_for_student", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return list_interviews_for_student(c, student_id); });
           });
    t.bind("update_interview", Mode::Thread, kState, arg<Interview>("interview"), kIsDemo,
           [](DbState& db, Interview interview, OptBool is_demo) -> Reply {
               // The stored path is read and the row is updated inside one on_database call, so
               // the comparison and the write use the same connection.
               return on_database(db, is_demo, kPlain, [&](Connection& c) -> Result<Json> {
                   // Only a path the update changes is checked. A stored path
                   // from before the data folder moved (a restored backup, a
                   // renamed user) would otherwise freeze the interview's
                   // transcript and status for good; keeping it is harmless,
                   // since audio is only ever read from the managed
                   // interviews folder, whatever the row says.
                   if (interview.audio_path) {
                       auto stored = stored_interview_audio_path(c, interview.id);
                       if (!stored) return std::unexpected(std::move(stored.error()));
                       // Both sides are optionals. An unknown id or a row without a path gives an
                       // empty one, which differs from any path sent, so the check runs. With
                       // "a.wav" stored, sending "a.wav" again skips the check and sending "b.wav"
                       // does not.
                       if (*stored != interview.audio_path) {
                           auto checked = check_interview_audio_path(*interview.audio_path);
                           // Inside the body the error must be of the records kind, so the text is
                           // wrapped by `refused` rather than by Json as in audio_path_allowed.
                           if (!checked) return std::unexpected(records::refused(checked.error()));
                       }
                   }
                   return update_interview(c, interview);
               });
           });
    t.bind("delete_interview", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return delete_then_clean_up(db, is_demo, [&](Connection& c, std::vector<std::string>& with_audio) -> Result<void> {
            // The row has to be read before it is deleted, since afterwards nothing tells whether
            // it had audio.
            auto found = get_interview_by_id(c, id);
            if (!found) return std::unexpected(std::move(found.error()));
            // An unknown id adds nothing here; the deletion then matches no row and the command
            // still replies null.
            if (*found && (*found)->audio_path) with_audio.push_back((*found)->id);
            return delete_interview_row(c, id);
        });
    });
    t.bind("delete_interviews_for_student", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return delete_then_clean_up(db, is_demo, [&](Connection& c, std::vector<std::string>& with_audio) -> Result<void> {
                   // Collected before the deletion for the same reason as in delete_interview: the
                   // query depends on rows that are about to go.
                   auto ids = interview_ids_with_audio(c, student_id);
                   if (!ids) return std::unexpected(std::move(ids.error()));
                   if (auto deleted = delete_interview_rows_for_student(c, student_id); !deleted) return deleted;
                   // Handed over only once the rows are deleted; a failure above leaves the outer
                   // list empty.
                   with_audio = std::move(*ids);
                   return {};
               });
           });
    // Has no isDemo, because a file may go only when neither database needs it. The reply is the
    // number of files removed.
    t.bind("sweep_interview_wavs", Mode::Thread, kState, arg<Text>("appDataDir"),
           [](DbState& db, Text page_folder) -> std::expected<std::int64_t, std::string> {
               return sweep_interview_wavs(db, page_folder);
           });
    // The drafts' optional exemplar write-ups, by their fixed name only.
    t.bind("load_interview_exemplars", Mode::Thread, [] {
        // Needs no database state. Having no usable write-up is not an error: the page gets null
        // and can draft without it.
        auto text = load_interview_exemplars();
        return text ? Json(std::move(*text)) : Json(nullptr);
    });
}

// The page's microphone recording of an interview, sent as bytes, kept until
// the interview made from it exists. The name and the place are ours.
void register_raw_recordings(commands::CommandTable& t)
{
    // Takes the raw request instead of named arguments, because the audio arrives as the request's
    // bytes and not as a JSON member.
    t.bind("save_interview_recording", Mode::Task, commands::raw_request,
           [](commands::Request request) -> std::expected<std::string, std::string> {
               // A null pointer means the request carried no raw bytes, and the page is told so in
               // words meant for the user.
               const auto* raw = request.bytes();
               if (!raw)
                   return std::unexpected(std::string(
                       "The recording reached Corvane in a form it cannot save, so it was not saved. Press Retry."));
               auto app_data = platform::app_data_dir();
               if (!app_data) return std::unexpected(app_data.error());
               // The folder and the time come from this process, not from the page, which supplies
               // nothing but the bytes.
               auto saved = save_raw_recording(*app_data, raw->bytes, std::chrono::system_clock::now());
               if (!saved) return std::unexpected(saved.error());
               return saved->string();
           });
    // The path comes from the page, so the application data folder resolved here is passed beside
    // it and not taken from the request.
    t.bind("remove_interview_recording", Mode::Thread, arg<Text>("path"), [](Text path) -> std::expected<void, std::string> {
        auto app_data = platform::app_data_dir();
        if (!app_data) return std::unexpected(app_data.error());
        return remove_raw_recording(*app_data, path);
    });
}

// Covers the rounds (sessions) and the incidents in them (entries). Neither has audio files, so
// even the deletions go directly through on_database.
void register_indirect_abc(commands::CommandTable& t)
{
    // Sending the same session id twice is harmless: the second insert does nothing, the first row
    // stays as it was and the reply is null again.
    t.bind("create_indirect_abc_session", Mode::Thread, kState, arg<IndirectAbcSession>("session"), kIsDemo,
           [](DbState& db, IndirectAbcSession s, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return create_indirect_abc_session(c, s); });
           });
    // Replaces each column except the id. An id that matches no row changes nothing and is still
    // answered with null.
    t.bind("update_indirect_abc_session", Mode::Thread, kState, arg<IndirectAbcSession>("session"), kIsDemo,
           [](DbState& db, IndirectAbcSession s, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return update_indirect_abc_session(c, s); });
           });
    t.bind("get_indirect_abc_session", Mode::Thread, kState, arg<Text>("id"), kIsDemo,
           [](DbState& db, Text id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return get_indirect_abc_session(c, id); });
           });
    t.bind("list_indirect_abc_sessions_for_student", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain,
                                  [&](Connection& c) { return list_indirect_abc_sessions_for_student(c, student_id); });
           });
    // Gives a summary item for each of the student's sessions, including those without incidents,
    // whose count is 0.
    t.bind("list_indirect_abc_session_counts", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain,
                                  [&](Connection& c) { return list_indirect_abc_session_counts(c, student_id); });
           });
    t.bind("delete_indirect_abc_sessions_for_student", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) -> Result<Json> {
                   // This function returns the number of deleted rows; it is dropped so that the
                   // page gets null, as from the other deletions.
                   auto deleted = delete_indirect_abc_session_rows_for_student(c, student_id);
                   if (!deleted) return std::unexpected(std::move(deleted.error()));
                   return Json(nullptr);
               });
           });
    t.bind("delete_indirect_abc_session", Mode::Thread, kState, arg<Text>("id"), kIsDemo,
           [](DbState& db, Text id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return delete_indirect_abc_session(c, id); });
           });
    // Refused with a plain text when either category member is not a JSON array, before anything
    // is written.
    t.bind("create_indirect_abc_entry", Mode::Thread, kState, arg<IndirectAbcEntry>("entry"), kIsDemo,
           [](DbState& db, IndirectAbcEntry e, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return create_indirect_abc_entry(c, e); });
           });
    // The created_at value sent with the entry is ignored; the row keeps its own.
    t.bind("update_indirect_abc_entry", Mode::Thread, kState, arg<IndirectAbcEntry>("entry"), kIsDemo,
           [](DbState& db, IndirectAbcEntry e, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return update_indirect_abc_entry(c, e); });
           });
    t.bind("get_indirect_abc_entry", Mode::Thread, kState, arg<Text>("id"), kIsDemo,
           [](DbState& db, Text id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return get_indirect_abc_entry(c, id); });
           });
    // Oldest incident first, to read a session in the order things happened; the listing by
    // student below runs the other way.
    t.bind("list_indirect_abc_entries_for_session", Mode::Thread, kState, arg<Text>("sessionId"), kIsDemo,
           [](DbState& db, Text session_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain,
                                  [&](Connection& c) { return list_indirect_abc_entries_for_session(c, session_id); });
           });
    t.bind("list_indirect_abc_entries_for_student", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain,
                                  [&](Connection& c) { return list_indirect_abc_entries_for_student(c, student_id); });
           });
    t.bind("delete_indirect_abc_entry", Mode::Thread, kState, arg<Text>("id"), kIsDemo,
           [](DbState& db, Text id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return delete_indirect_abc_entry(c, id); });
           });
}

} // namespace

// The one function visible outside this file. The three groups bind separate names and none relies
// on another having run first.
void register_interview_commands(commands::CommandTable& table)
{
    register_interviews(table);
    register_raw_recordings(table);
    register_indirect_abc(table);
}

} // namespace corvane::interviews
