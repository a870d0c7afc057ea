#pragma once
// The roster list in name order without asking SQLite to sort it: there is no
// index on the case-folded name, and sorting every row before the first one
// comes out costs more than reading them all. The rows are read in the table's
// own order, each written once as JSON, and the written rows put in order.
#include <string_view>

#include "records/sql.h"
#include "roster/roster_records.h"

namespace corvane::roster {

// Writes the students a SELECT of the student columns reads (in whatever
// order it reads them) as one JSON array in the order of `ORDER BY name
// COLLATE NOCASE`, students with equal names in the order they were read.
// The reply is byte for byte what that sorted SELECT written row by row gives,
// and a row that does not fit fails the list with the failure of the first such
// row in name order. `sorted_sql` is that sorted SELECT: it answers instead in
// the rare case of a name stored as something other than text, whose place
// only SQLite's own comparison of storage classes decides.
records::Result<commands::JsonText> write_students_in_name_order(records::Connection& db, std::string_view sql,
                                                                 std::string_view sorted_sql,
                                                                 commands::ReplyParts* parts);

} // namespace corvane::roster
