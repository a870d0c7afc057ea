#pragma once
// The record body helpers, under the names the roster bodies use.
#include "records/body_helpers.h"
#include "records/database_reply.h"

namespace corvane::roster {

using records::Connection;
using records::Json;
using records::Result;
using records::SqlValue;

using records::json_array;
using records::optional_value;
using records::read_json_column;
using records::read_json_column_list;
using records::run_to_null;
using records::select_from;
using records::text;
using records::update_recognised;

using records::command_error_of;
using records::ErrorForm;
using records::on_database;
using records::reply_of;

} // namespace corvane::roster
