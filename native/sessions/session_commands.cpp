/*
 * Binds the session commands to the functions that do the work on the database. A binding names
 * the arguments a caller sends, and its handler receives them typed and in the same order. The
 * handler passes the database state and the demo flag to on_database, which supplies the
 * connection for the callback, and the callback's result becomes the reply. Nothing here judges
 * the values; this layer only converts them, fills in defaults and passes them on. The callbacks
 * capture the handler's parameters by reference, so they must finish before the handler returns.
 */
#include "sessions/session_commands.h"

#include "commands/command_table.h"
#include "db/db_state.h"
#include "records/json_text.h"
#include "records/database_reply.h"
#include "sessions/sessions.h"

namespace corvane::sessions {

namespace {

using commands::arg;
using commands::Mode;
using commands::opt_arg;
using commands::reply_in_parts;
using commands::ReplyParts;
using commands::state;
using db::DbState;
using records::on_database;
using Reply = std::expected<Json, Json>;
using TextReply = std::expected<commands::JsonText, Json>;
using Text = std::string;
using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;
using OptReal = std::optional<double>;
using OptBool = std::optional<bool>;
using OptJson = std::optional<Json>;

// Passed to on_database by every handler here, so that database failures take the same form
// whichever command was called.
constexpr auto kForm = records::ErrorForm::CommandError;
inline constexpr auto kState = state<DbState>("state");
// Stays an optional up to on_database; no handler here turns a missing flag into false itself.
inline constexpr auto kIsDemo = opt_arg<bool>("isDemo");

// Only a missing argument becomes NULL. An empty string is a value and is stored as empty text.
SqlValue text_or_null(OptText v) { return v ? SqlValue(std::move(*v)) : SqlValue(nullptr); }
// Zero is a value too and is stored as 0, not as NULL.
SqlValue int_or_null(OptInt v) { return v ? SqlValue(*v) : SqlValue(nullptr); }
SqlValue json_or_null(const OptJson& v) { return v ? SqlValue(records::json_column_text(*v)) : SqlValue(nullptr); }
// For behaviors and data, which Session treats as required: a missing argument is stored as an
// empty list, so reading the row back finds valid JSON.
SqlValue json_or_empty_list(const OptJson& v) { return v ? SqlValue(records::json_column_text(*v)) : SqlValue("[]"); }
// Keeps three states apart: true is 1, false is 0 and missing is NULL. peerEnabled does not go
// through here, because its missing value is stored as 0.
SqlValue flag_or_null(OptBool v) { return v ? SqlValue(std::int64_t{*v ? 1 : 0}) : SqlValue(nullptr); }

void register_create(commands::CommandTable& t)
{
    // Names and handler parameters are matched by position only. Many neighbours have the same
    // type, so swapping phase and context in one of the two lists would compile and store each in
    // the other's column. A new argument needs a place in this list, in the parameters and in the
    // values below. Only the first five are required.
    t.bind("create_session", Mode::Thread, kState, arg<Text>("id"), arg<Text>("studentId"), arg<Text>("studentName"),
           arg<Text>("date"), arg<Text>("method"), opt_arg<Json>("behaviors"), opt_arg<std::int64_t>("duration"),
           opt_arg<double>("observationDuration"), opt_arg<Text>("sessionCode"), opt_arg<std::int64_t>("intervalCount"),
           opt_arg<Json>("data"), opt_arg<Text>("phase"), opt_arg<Text>("context"), opt_arg<Text>("sessionNotes"),
           opt_arg<Json>("logEntries"), opt_arg<Json>("abcEntries"), opt_arg<Json>("narrativeEntries"),
           opt_arg<Json>("durationEntries"), opt_arg<Json>("latencyEntries"), opt_arg<Json>("summaryData"),
           opt_arg<Json>("activityLog"), opt_arg<bool>("peerEnabled"), opt_arg<std::int64_t>("peerEveryN"),
           opt_arg<Json>("peerData"), opt_arg<std::int64_t>("intervalSec"), opt_arg<Text>("source"),
           opt_arg<Json>("frequencyEvents"), opt_arg<Json>("abcTags"), opt_arg<Json>("activitySet"),
           opt_arg<bool>("promptEachInterval"), opt_arg<bool>("dateOnly"), opt_arg<Text>("latencyStimulus"),
           opt_arg<Json>("pauses"), opt_arg<Text>("sessionKind"), opt_arg<Text>("teacher"),
           opt_arg<Json>("refinementPending"), kIsDemo,
           [](DbState& db, Text id, Text student_id, Text student_name, Text date, Text method, OptJson behaviors,
              OptInt duration, OptReal observation_duration, OptText session_code, OptInt interval_count, OptJson data,
              OptText phase, OptText context, OptText session_notes, OptJson log_entries, OptJson abc_entries,
              OptJson narrative_entries, OptJson duration_entries, OptJson latency_entries, OptJson summary_data,
              OptJson activity_log, OptBool peer_enabled, OptInt peer_every_n, OptJson peer_data, OptInt interval_sec,
              OptText source, OptJson frequency_events, OptJson abc_tags, OptJson activity_set,
              OptBool prompt_each_interval, OptBool date_only, OptText latency_stimulus, OptJson pauses,
              OptText session_kind, OptText teacher, OptJson refinement_pending, OptBool is_demo) -> Reply {
               // The order of the values differs from that of the arguments: observationDuration
               // is the 8th argument but the 29th of the 36 values. The strings are moved out of
               // the parameters, so the callback must not run twice; a second run could store
               // emptied texts.
               return on_database(db, is_demo, kForm, [&](Connection& c) {
                   // In the order the INSERT names its columns.
                   NewSessionValues values = {
                       std::move(id),
                       std::move(student_id),
                       std::move(student_name),
                       std::move(date),
                       std::move(method),
                       json_or_empty_list(behaviors),
                       int_or_null(duration),
                       int_or_null(interval_count),
                       json_or_empty_list(data),
                       text_or_null(std::move(phase)),
                       text_or_null(std::move(context)),
                       text_or_null(std::move(session_notes)),
                       json_or_null(log_entries),
                       json_or_null(abc_entries),
                       json_or_null(narrative_entries),
                       json_or_null(duration_entries),
                       json_or_null(latency_entries),
                       json_or_null(summary_data),
                       json_or_null(activity_log),
                       SqlValue(std::int64_t{peer_enabled.value_or(false) ? 1 : 0}),
                       int_or_null(peer_every_n),
                       int_or_null(interval_sec),
                       text_or_null(std::move(source)),
                       json_or_null(peer_data),
                       json_or_null(frequency_events),
                       json_or_null(abc_tags),
                       json_or_null(activity_set),
                       text_or_null(std::move(session_code)),
                       observation_duration ? SqlValue(*observation_duration) : SqlValue(nullptr),
                       flag_or_null(prompt_each_interval),
                       flag_or_null(date_only),
                       text_or_null(std::move(latency_stimulus)),
                       json_or_null(pauses),
                       text_or_null(std::move(session_kind)),
                       text_or_null(std::move(teacher)),
                       json_or_null(refinement_pending),
                   };
                   return insert_session(c, values);
               });
           });
    // Takes a whole record instead of single arguments. It is read with Session's read_json, so it
    // brings along members that create_session has no argument for, such as createdAt, archivedAt
    // and the write-up.
    t.bind("import_session", Mode::Thread, kState, arg<Session>("session"), kIsDemo,
           [](DbState& db, Session session, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kForm, [&](Connection& c) { return import_session(c, session); });
           });
}

void register_reads(commands::CommandTable& t)
{
    t.bind("get_session", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kForm, [&](Connection& c) { return get_session(c, id); });
    });
    // The reply is JSON text instead of a Json value. With reply_in_parts in the binding the
    // handler gets a ReplyParts pointer as its last parameter, which it hands on to the listing
    // function.
    t.bind("list_sessions", Mode::Thread, kState, opt_arg<bool>("includeArchived"), opt_arg<bool>("archivedOnly"), kIsDemo,
           reply_in_parts,
           [](DbState& db, OptBool include_archived, OptBool archived_only, OptBool is_demo,
              ReplyParts* parts) -> TextReply {
               return on_database(db, is_demo, kForm, [&](Connection& c) {
                   // A missing flag counts as false. Both flags are passed on even when both are
                   // set; what that means is for list_sessions to settle.
                   return list_sessions(c, include_archived.value_or(false), archived_only.value_or(false), parts);
               });
           });
    // Has neither a student id nor archive flags, and answers a plain Json value rather than text
    // in parts.
    t.bind("list_student_session_summaries", Mode::Thread, kState, kIsDemo, [](DbState& db, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kForm, [&](Connection& c) { return list_student_session_summaries(c); });
    });
    // Same reply in parts and same flag defaults as list_sessions, limited to one student.
    t.bind("list_sessions_for_student", Mode::Thread, kState, arg<Text>("studentId"), opt_arg<bool>("includeArchived"),
           opt_arg<bool>("archivedOnly"), kIsDemo, reply_in_parts,
           [](DbState& db, Text student_id, OptBool include_archived, OptBool archived_only, OptBool is_demo,
              ReplyParts* parts) -> TextReply {
               return on_database(db, is_demo, kForm, [&](Connection& c) {
                   return list_sessions_for_student(c, student_id, include_archived.value_or(false),
                                                    archived_only.value_or(false), parts);
               });
           });
}

void register_changes(commands::CommandTable& t)
{
    // The updates arrive as unread JSON. Which members may change, and to what, is left to
    // update_session.
    t.bind("update_session", Mode::Thread, kState, arg<Text>("id"), arg<Json>("updates"), kIsDemo,
           [](DbState& db, Text id, Json updates, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kForm, [&](Connection& c) { return update_session(c, id, updates); });
           });
    // The end date, the old phase and the context may be missing and then reach the range as empty
    // optionals, not as empty strings.
    t.bind("update_session_phases", Mode::Thread, kState, arg<Text>("studentId"), arg<Text>("startDate"),
           opt_arg<Text>("endDate"), arg<Text>("newPhase"), opt_arg<Text>("oldPhase"), opt_arg<Text>("context"), kIsDemo,
           [](DbState& db, Text student_id, Text start_date, OptText end_date, Text new_phase, OptText old_phase,
              OptText context, OptBool is_demo) -> Reply {
               // Filled by position, with the new phase ahead of the old one. An exchange of
               // student id and start date, or of old phase and context, would compile. The moves
               // happen before on_database is called, so the callback only reads the finished
               // range.
               PhaseRange range{std::move(student_id), std::move(start_date), std::move(end_date),
                                std::move(new_phase),  std::move(old_phase),  std::move(context)};
               return on_database(db, is_demo, kForm, [&](Connection& c) { return update_session_phase_range(c, range); });
           });
    // Acts on this one session. Archiving a student is a separate command that stamps the
    // student's sessions itself.
    t.bind("archive_session", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kForm, [&](Connection& c) { return archive_session(c, id); });
    });
    t.bind("unarchive_session", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kForm, [&](Connection& c) { return unarchive_session(c, id); });
    });
    // The id goes on unchecked, so the answer for an unknown one comes from delete_session.
    t.bind("delete_session", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kForm, [&](Connection& c) { return delete_session(c, id); });
    });
}

} // namespace

// The three helpers bind different names, so their order is free. A new command belongs in one of
// them, or it is never bound.
void register_session_commands(commands::CommandTable& table)
{
    register_create(table);
    register_reads(table);
    register_changes(table);
}

} // namespace corvane::sessions
