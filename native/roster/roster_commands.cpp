/*
 * Connects command names to the functions that read and change student records; it holds argument
 * lists and short handlers rather than queries. A handler receives its arguments in the order in
 * which the binding lists them, with the database state first. Except in delete_student, it then
 * gives on_database a callable that works on a Connection, and whatever comes back, value or JSON
 * error, is the reply. register_roster_commands is the way in: it runs the register functions one
 * after another, and they share nothing but the table they fill.
 */
#include "roster/roster_commands.h"

#include <fmt/format.h>

#include "commands/command_table.h"
#include "db/db_state.h"
#include "interviews/interview_audio.h"
#include "records/update_assembly.h"
#include "roster/body_helpers.h"
#include "roster/groups.h"
#include "roster/student_records.h"
#include "roster/students.h"

namespace corvane::roster {

// Serves commands that take a whole student as one argument, such as import_student. The unnamed
// tag parameter carries a type and no data. std::type_identity belongs to std, but
// argument-dependent lookup also searches the namespaces of its template arguments, and Student
// brings it to corvane::roster. The definition therefore has to stay out of the unnamed namespace
// below, where it would be a different function from the one declared in the header.
std::expected<Student, std::string> read_json(const Json& value, std::type_identity<Student>)
{
    return records::from_json<Student>(value);
}

// Differs from the overload above in its tag alone. Both read the same Json type, so without the
// tag they would be one signature with two return types, which C++ rejects. A failed read comes
// back as a string error in place of the record.
std::expected<PlannedObservation, std::string> read_json(const Json& value, std::type_identity<PlannedObservation>)
{
    return records::from_json<PlannedObservation>(value);
}

namespace {

using commands::arg;
using commands::Mode;
using commands::opt_arg;
using commands::reply_in_parts;
using commands::ReplyParts;
using commands::state;
using db::DbState;
using Reply = std::expected<Json, Json>;
using TextReply = std::expected<commands::JsonText, Json>;
using Text = std::string;
using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;
using OptBool = std::optional<bool>;

// These choose the shape of the JSON that an error is turned into. The student commands and
// import_planned_observation use kStructured, the other commands kPlain. The form is part of what
// a command's caller sees, so swapping the constant in a handler changes its failures while its
// successful replies stay the same.
constexpr auto kPlain = ErrorForm::PlainText;
constexpr auto kStructured = ErrorForm::CommandError;

// The database state parameter: named `db` in the group and room commands
// and `state` everywhere else.
inline constexpr auto kState = state<DbState>("state");
inline constexpr auto kDb = state<DbState>("db");
// An omitted isDemo reaches the handler as an empty optional, not as false, and is passed on
// untouched. Which database that means is settled behind on_database and lock_selected_database,
// so a handler should not put in a default of its own.
inline constexpr auto kIsDemo = opt_arg<bool>("isDemo");

// The callables given to on_database capture by reference, here and in the functions below: they
// borrow the handler's own parameters and locals. They must have run by the time the handler
// returns; one that was stored or deferred would be left with dangling references.
void register_students(commands::CommandTable& t)
{
    // Arguments and lambda parameters pair up by position. Six of the optional ones, from school
    // to groupId, have the same type, so exchanging two of them in one list but not in the other
    // would still compile and would, for instance, file a teacher as a school.
    t.bind("create_student", Mode::Thread, kState, arg<Text>("id"), arg<Text>("name"), opt_arg<Text>("school"),
           opt_arg<Text>("teacher"), opt_arg<Text>("grade"), opt_arg<Text>("notes"), opt_arg<Text>("pronouns"),
           opt_arg<Text>("groupId"), opt_arg<std::int64_t>("groupOrder"), kIsDemo,
           [](DbState& db, Text id, Text name, OptText school, OptText teacher, OptText grade, OptText notes,
              OptText pronouns, OptText group_id, OptInt group_order, OptBool is_demo) -> Reply {
               // Designated initialisers must follow the order in which Student declares its
               // members. Members not named here keep their defaults, so create_student receives
               // empty created_at and updated_at strings and no archived_at or write-ups. A call
               // with just an id and a name also leaves the seven optionals from school to
               // group_order empty.
               Student s{.id = std::move(id),
                         .name = std::move(name),
                         .school = std::move(school),
                         .teacher = std::move(teacher),
                         .grade = std::move(grade),
                         .notes = std::move(notes),
                         .pronouns = std::move(pronouns),
                         .group_id = std::move(group_id),
                         .group_order = group_order};
               return on_database(db, is_demo, kStructured, [&](Connection& c) { return create_student(c, s); });
           });
    // The student arrives as one object, read by read_json above. Unlike create_student, this
    // command can therefore carry members that have no argument of their own there, such as
    // created_at, archived_at and the two write-ups.
    t.bind("import_student", Mode::Thread, kState, arg<Student>("student"), kIsDemo,
           [](DbState& db, Student s, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kStructured, [&](Connection& c) { return import_student(c, s); });
           });
    t.bind("get_student", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kStructured, [&](Connection& c) { return get_student(c, id); });
    });
    // Replies with JSON text instead of a Json value, hence TextReply as the return type. The
    // reply_in_parts entry has its counterpart in the ReplyParts pointer at the end of the
    // lambda's parameters, so the two must be added or removed together.
    t.bind("list_students", Mode::Thread, kState, opt_arg<bool>("includeArchived"), opt_arg<bool>("archivedOnly"),
           kIsDemo, reply_in_parts,
           [](DbState& db, OptBool include_archived, OptBool archived_only, OptBool is_demo,
              ReplyParts* parts) -> TextReply {
               return on_database(db, is_demo, kStructured, [&](Connection& c) {
                   // A flag that was not sent counts as false. With archivedOnly true and
                   // includeArchived omitted, the call becomes list_students(c, false, true,
                   // parts), so list_students has to cope with that pair.
                   return list_students(c, include_archived.value_or(false), archived_only.value_or(false), parts);
               });
           });
    // The changes stay raw Json and are not read into a Student. In JSON a key that was left out
    // differs from one sent as null, whereas an empty std::optional could not tell the two apart.
    t.bind("update_student", Mode::Thread, kState, arg<Text>("id"), arg<Json>("updates"), kIsDemo,
           [](DbState& db, Text id, Json updates, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kStructured, [&](Connection& c) { return update_student(c, id, updates); });
           });
    t.bind("archive_student", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kStructured, [&](Connection& c) { return archive_student(c, id); });
    });
    t.bind("unarchive_student", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kStructured, [&](Connection& c) { return unarchive_student(c, id); });
    });
    // Works in two stages. The inner block locks the selected database, deletes the rows and saves
    // the outcome in removal, which is declared outside the block so that it outlives the lock.
    // The audio clean-up comes after the block and is told by that outcome which interviews to
    // look at.
    t.bind("delete_student", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        StudentRemoval removal;
        {
            // held keeps the database locked for as long as it lives, and the connection is
            // reached through it. Neither the connection nor anything that points into it may be
            // used after the closing brace.
            auto held = db::lock_selected_database(db, is_demo);
            // This return and the one after the deletion leave before the clean-up, so no audio is
            // touched when the lock or the deletion fails. reply_of is called directly because
            // on_database is not there to turn the error into JSON.
            if (!held) return std::unexpected(reply_of(held.error(), kStructured));
            auto removed = delete_student_rows(held->connection(), id);
            if (!removed) return std::unexpected(reply_of(removed.error(), kStructured));
            // removed ends with this block, so its contents move to the outer variable. Without
            // this step the interview list would be gone by the time the clean-up needs it.
            removal = std::move(*removed);
        }
        // Only now, with the deletion committed and the lock released, do the
        // audio files go; the clean-up takes both database locks itself.
        interviews::remove_orphaned_interview_audio(db, removal.interviews_with_audio);
        // report is a member of a local, not a local itself, so a plain return would copy it.
        // Nothing reads removal afterwards, which makes the move possible.
        return std::move(removal.report);
    });
}

// kDb and kState both deliver a DbState&, so binding with the wrong one would still compile and
// differ only in the parameter name. As isDemo is a plain bool here, these handlers have no "not
// given" case to pass on.
void register_groups_and_rooms(commands::CommandTable& t)
{
    // Groups and rooms insist on `isDemo`: a missing one is refused.
    t.bind("create_group", Mode::Thread, kDb, arg<Text>("id"), arg<Text>("name"), opt_arg<std::int64_t>("order"),
           arg<bool>("isDemo"), [](DbState& db, Text id, Text name, OptInt order, bool is_demo) -> Reply {
               // order is handed over as an optional, so create_group can tell an omitted order
               // from an explicit 0. StudentGroup::order is a plain integer and could not keep
               // that difference.
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return create_group(c, id, name, order); });
           });
    t.bind("get_group", Mode::Thread, kDb, arg<Text>("id"), arg<bool>("isDemo"), [](DbState& db, Text id, bool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return get_group(c, id); });
    });
    t.bind("list_groups", Mode::Thread, kDb, arg<bool>("isDemo"), [](DbState& db, bool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return list_groups(c); });
    });
    // An empty object {} passes the check below and goes on to update_group, while null, a list or
    // a string is refused without taking a lock. The refusal is a bare JSON string built by hand,
    // since on_database, which shapes errors elsewhere, has not been reached yet.
    t.bind("update_group", Mode::Thread, kDb, arg<Text>("id"), arg<Json>("updates"), arg<bool>("isDemo"),
           [](DbState& db, Text id, Json updates, bool is_demo) -> Reply {
               // A malformed `updates` is refused before any database is chosen.
               if (!updates.is_object()) return std::unexpected(Json(std::string(records::kUpdatesNotObject)));
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return update_group(c, id, updates); });
           });
    t.bind("delete_group", Mode::Thread, kDb, arg<Text>("id"), arg<bool>("isDemo"), [](DbState& db, Text id, bool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return delete_group(c, id); });
    });

    t.bind("create_room", Mode::Thread, kDb, arg<Text>("id"), arg<Json>("data"), arg<bool>("isDemo"),
           [](DbState& db, Text id, Json data, bool is_demo) -> Reply {
               // data is moved out of the handler's parameter inside the callable, which makes the
               // callable good for one run: a second one would pass on a moved-from document.
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return create_room(c, id, std::move(data)); });
           });
    t.bind("get_room", Mode::Thread, kDb, arg<Text>("id"), arg<bool>("isDemo"), [](DbState& db, Text id, bool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return get_room(c, id); });
    });
    t.bind("list_rooms", Mode::Thread, kDb, arg<bool>("isDemo"), [](DbState& db, bool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return list_rooms(c); });
    });
    t.bind("update_room", Mode::Thread, kDb, arg<Text>("id"), arg<Json>("updates"), arg<bool>("isDemo"),
           [](DbState& db, Text id, Json updates, bool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return update_room(c, id, updates); });
           });
    t.bind("delete_room", Mode::Thread, kDb, arg<Text>("id"), arg<bool>("isDemo"), [](DbState& db, Text id, bool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return delete_room(c, id); });
    });
}

// The three kinds of record are addressed differently. Interventions and figures have ids of their
// own, while a portrait is read, saved and deleted by the student's id alone.
void register_interventions_portraits_figures(commands::CommandTable& t)
{
    t.bind("create_intervention", Mode::Thread, kState, arg<Text>("id"), arg<Text>("studentId"), arg<Text>("phase"),
           opt_arg<Text>("startDate"), opt_arg<Text>("endDate"), opt_arg<Text>("notes"), opt_arg<Text>("context"), kIsDemo,
           [](DbState& db, Text id, Text student_id, Text phase, OptText start, OptText end, OptText notes,
              OptText context, OptBool is_demo) -> Reply {
               // The arguments include no timestamps, so created_at and updated_at are still empty
               // strings when create_intervention gets the record. The start and end dates are
               // optional and share a type; keep their order the same in the binding, the
               // parameters and this list.
               Intervention i{.id = std::move(id),
                              .student_id = std::move(student_id),
                              .phase = std::move(phase),
                              .start_date = std::move(start),
                              .end_date = std::move(end),
                              .notes = std::move(notes),
                              .context = std::move(context)};
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return create_intervention(c, i); });
           });
    t.bind("update_intervention", Mode::Thread, kState, arg<Text>("id"), arg<Json>("updates"), kIsDemo,
           [](DbState& db, Text id, Json updates, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return update_intervention(c, id, updates); });
           });
    t.bind("delete_intervention", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return delete_intervention(c, id); });
    });
    t.bind("list_interventions_for_student", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return list_interventions_for_student(c, student_id); });
           });

    t.bind("get_portrait", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo, [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return get_portrait(c, student_id); });
    });
    t.bind("save_portrait", Mode::Thread, kState, arg<Text>("studentId"), arg<Json>("content"), kIsDemo,
           [](DbState& db, Text student_id, Json content, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return save_portrait(c, student_id, content); });
           });
    t.bind("delete_portrait", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo, [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return delete_portrait(c, student_id); });
    });

    // There is no separate id argument, unlike in get_figure and delete_figure. If the figure is
    // to be found again by id, that id has to be inside the JSON or be given by save_figure.
    t.bind("save_figure", Mode::Thread, kState, arg<Json>("figure"), kIsDemo, [](DbState& db, Json figure, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return save_figure(c, figure); });
    });
    t.bind("get_figure", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return get_figure(c, id); });
    });
    t.bind("delete_figure", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return delete_figure(c, id); });
    });
    t.bind("list_figures_by_case_file", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return list_figures_by_case_file(c, student_id); });
           });
    // Takes the same studentId argument as list_figures_by_case_file but asks a different
    // function. Calling the wrong one of the two would compile and show up only in the figures
    // returned.
    t.bind("list_figures_by_participant", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return list_figures_by_participant(c, student_id); });
           });
}

void register_planned_observations(commands::CommandTable& t)
{
    // studentName is asked for beside studentId because the record holds its own copy of the name.
    // The handler stores what it was sent and does not look the student up.
    t.bind("create_planned_observation", Mode::Thread, kState, arg<Text>("id"), arg<Text>("studentId"),
           arg<Text>("studentName"), arg<Text>("method"), opt_arg<Text>("activity"), opt_arg<std::int64_t>("targetMinutes"),
           opt_arg<Text>("timeOfDay"), opt_arg<Text>("timeEnd"), opt_arg<Text>("daysOfWeek"), opt_arg<Text>("scheduledDate"),
           opt_arg<Text>("rationale"), opt_arg<std::int64_t>("sortOrder"), opt_arg<Text>("calendarEventId"),
           opt_arg<Text>("deadlineDate"), kIsDemo,
           [](DbState& db, Text id, Text student_id, Text student_name, Text method, OptText activity, OptInt target_minutes,
              OptText time_of_day, OptText time_end, OptText days_of_week, OptText scheduled_date, OptText rationale,
              OptInt sort_order, OptText calendar_event_id, OptText deadline_date, OptBool is_demo) -> Reply {
               // sort_order is left out on purpose and travels separately below. status and the
               // timestamps have no arguments, so they are empty strings at this point, and
               // completed_session_id is absent.
               PlannedObservation p{.id = std::move(id),
                                    .student_id = std::move(student_id),
                                    .student_name = std::move(student_name),
                                    .method = std::move(method),
                                    .activity = std::move(activity),
                                    .target_minutes = target_minutes,
                                    .time_of_day = std::move(time_of_day),
                                    .time_end = std::move(time_end),
                                    .days_of_week = std::move(days_of_week),
                                    .scheduled_date = std::move(scheduled_date),
                                    .rationale = std::move(rationale),
                                    .calendar_event_id = std::move(calendar_event_id),
                                    .deadline_date = std::move(deadline_date)};
               // The order goes beside the record because PlannedObservation::sort_order is a
               // plain integer, where an omitted value would look like 0. With sortOrder 3,
               // p.sort_order is still 0 here and the 3 arrives as the last argument; with none
               // sent, that argument is empty. insert_planned_observation must therefore go by the
               // argument and not by the member.
               return on_database(db, is_demo, kPlain,
                                  [&](Connection& c) { return insert_planned_observation(c, p, sort_order); });
           });
    // Here the record comes whole, so its sort_order, status and completed_session_id come from
    // the caller's object and no separate order is passed. Its errors are structured, unlike those
    // of the other commands in this function.
    t.bind("import_planned_observation", Mode::Thread, kState, arg<PlannedObservation>("observation"), kIsDemo,
           [](DbState& db, PlannedObservation p, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kStructured, [&](Connection& c) { return import_planned_observation(c, p); });
           });
    t.bind("update_planned_observation", Mode::Thread, kState, arg<Text>("id"), arg<Json>("updates"), kIsDemo,
           [](DbState& db, Text id, Json updates, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return update_planned_observation(c, id, updates); });
           });
    t.bind("delete_planned_observation", Mode::Thread, kState, arg<Text>("id"), kIsDemo, [](DbState& db, Text id, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return delete_planned_observation(c, id); });
    });
    t.bind("list_planned_observations_for_student", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain,
                                  [&](Connection& c) { return list_planned_observations_for_student(c, student_id); });
           });
    t.bind("list_planned_observations_all", Mode::Thread, kState, kIsDemo, [](DbState& db, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return list_planned_observations_all(c); });
    });
}

// A single checkout is addressed by its token, not by an id. The exception is
// mark_checkout_reviewed_by_session, which starts from a session id and leaves finding the
// checkouts to the function it calls.
void register_checkouts(commands::CommandTable& t)
{
    t.bind("create_checked_out_observation", Mode::Thread, kState, arg<Text>("token"), arg<Text>("studentId"),
           arg<Text>("label"), arg<Json>("manifest"), opt_arg<Text>("issuedPacketSha"), kIsDemo,
           [](DbState& db, Text token, Text student_id, Text label, Json manifest, OptText sha, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) {
                   return insert_checked_out_observation(c, token, student_id, label, manifest, sha);
               });
           });
    t.bind("list_checked_out_for_student", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return list_checked_out_for_student(c, student_id); });
           });
    // The status is tested before on_database is called. If the text "xyz" fails
    // is_checkout_status, the reply is the string "invalid checkout status: xyz", whichever
    // database isDemo points to and whether or not the token exists.
    t.bind("update_checked_out_status", Mode::Thread, kState, arg<Text>("token"), arg<Text>("status"),
           opt_arg<Text>("returnedManifestSha"), opt_arg<Text>("returnedSessionId"), kIsDemo,
           [](DbState& db, Text token, Text status, OptText manifest_sha, OptText session_id, OptBool is_demo) -> Reply {
               // An unknown status never touches (or locks) a database.
               if (!is_checkout_status(status))
                   return std::unexpected(Json(fmt::format("invalid checkout status: {}", status)));
               // manifest_sha and session_id have the same type and are passed by position,
               // manifest first. One that was not sent goes down as an empty optional, not as an
               // empty string.
               return on_database(db, is_demo, kPlain, [&](Connection& c) {
                   return update_checkout_status_row(c, token, status, manifest_sha, session_id);
               });
           });
    t.bind("get_checked_out_observation", Mode::Thread, kState, arg<Text>("token"), kIsDemo,
           [](DbState& db, Text token, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return get_checked_out_observation(c, token); });
           });
    t.bind("mark_checkout_reviewed_by_session", Mode::Thread, kState, arg<Text>("sessionId"), kIsDemo,
           [](DbState& db, Text session_id, OptBool is_demo) -> Reply {
               // The return type has to be written out: one branch returns std::unexpected and the
               // other a Json, and a lambda cannot deduce a common type from the two.
               return on_database(db, is_demo, kPlain, [&](Connection& c) -> records::Result<Json> {
                   auto stamped = mark_checkouts_reviewed_for_session(c, session_id);
                   if (!stamped) return std::unexpected(std::move(stamped.error()));
                   // What stamped holds on success is dropped and the caller gets JSON null. The
                   // reply therefore says that the call went through, but not what it changed.
                   return Json(nullptr);
               });
           });
    t.bind("list_all_checked_out_observations", Mode::Thread, kState, kIsDemo, [](DbState& db, OptBool is_demo) -> Reply {
        return on_database(db, is_demo, kPlain, [&](Connection& c) { return list_all_checked_out_observations(c); });
    });
}

void register_student_data(commands::CommandTable& t)
{
    // An omitted scope is passed on as an empty optional, so get_student_definitions can tell "no
    // scope given" from any scope text, the empty one included.
    t.bind("get_student_definitions", Mode::Thread, kState, arg<Text>("studentId"), opt_arg<Text>("scope"), kIsDemo,
           [](DbState& db, Text student_id, OptText scope, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return get_student_definitions(c, student_id, scope); });
           });
    // Here scope is required, since the stored record has a plain scope member. id, studentId and
    // scope are texts in a row, so a swap between them would compile.
    t.bind("set_student_definition", Mode::Thread, kState, arg<Text>("id"), arg<Text>("studentId"), arg<Text>("scope"),
           arg<Json>("content"), kIsDemo,
           [](DbState& db, Text id, Text student_id, Text scope, Json content, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain,
                                  [&](Connection& c) { return upsert_student_definition(c, id, student_id, scope, content); });
           });
    // Takes no scope, so a caller cannot limit the deletion to one scope through this command.
    t.bind("delete_student_definitions", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return delete_student_definitions(c, student_id); });
           });
    t.bind("get_student_abc_tags", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return get_student_abc_tags(c, student_id); });
           });
    t.bind("set_student_abc_tags", Mode::Thread, kState, arg<Text>("id"), arg<Text>("studentId"), arg<Json>("content"), kIsDemo,
           [](DbState& db, Text id, Text student_id, Json content, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return set_student_abc_tags(c, id, student_id, content); });
           });
    t.bind("delete_student_abc_tags", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return delete_student_abc_tags(c, student_id); });
           });
    t.bind("get_student_fba_claims", Mode::Thread, kState, arg<Text>("studentId"), kIsDemo,
           [](DbState& db, Text student_id, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return get_student_fba_claims(c, student_id); });
           });
    // There is no claim id: the student and the behaviour name together say which claim is meant.
    // chosenFunction may be left out, and the empty optional goes on to set_student_fba_claim,
    // which decides what that means.
    t.bind("set_student_fba_claim", Mode::Thread, kState, arg<Text>("studentId"), arg<Text>("behaviorName"),
           opt_arg<Text>("chosenFunction"), kIsDemo,
           [](DbState& db, Text student_id, Text behavior, OptText chosen, OptBool is_demo) -> Reply {
               return on_database(db, is_demo, kPlain, [&](Connection& c) { return set_student_fba_claim(c, student_id, behavior, chosen); });
           });
}

} // namespace

// The register functions are in the unnamed namespace, so other source files can reach them only
// through here. A new one needs its own call below, or its commands are never bound.
void register_roster_commands(commands::CommandTable& table)
{
    register_students(table);
    register_groups_and_rooms(table);
    register_interventions_portraits_figures(table);
    register_planned_observations(table);
    register_checkouts(table);
    register_student_data(table);
}

} // namespace corvane::roster
