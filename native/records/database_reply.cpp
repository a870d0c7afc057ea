/*
 * Converts record failures and database access errors into the JSON reply a command sends. The
 * requested form decides between the bare message and a serialized command error, whose kind is
 * taken from the failure.
 */
#include "records/database_reply.h"

namespace corvane::records {

db::CommandError command_error_of(const records::Failure& failure)
{
    switch (failure.kind) {
    case records::FailureKind::Database: return db::db_error_from_sqlite(failure.database);
    case records::FailureKind::Json: return db::db_error_from_json(failure.message);
    // Refusals have no converter of their own and leave the switch to become the general code with
    // their message.
    case records::FailureKind::Refused: break;
    }
    return db::CommandError{db::CommandErrorCode::Other, failure.message};
}

Json reply_of(const records::Failure& failure, ErrorForm form)
{
    if (form == ErrorForm::PlainText) return Json(failure.message);
    return Json(db::serialize_command_error(command_error_of(failure)));
}

Json reply_of(const db::DbAccessError& error, ErrorForm form)
{
    if (form == ErrorForm::PlainText) return Json(error.text);
    return Json(db::serialize_command_error(db::db_error_from_access(error)));
}

} // namespace corvane::records
