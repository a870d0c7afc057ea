/*
 * Both functions return bare SQL text with the column reference pasted in as given.
 */
#include "db/migration_rewrites.h"

namespace corvane::db {

// The terms are joined by OR without outer parentheses, so a caller that adds AND must wrap the
// result.
std::string retired_credential_condition(std::string_view key_ref)
{
    std::string ref(key_ref);
    return ref +
           " IN ('email_oauth_provider', 'email_oauth_email', 'email_oauth_expiry', "
           "'calendar_provider', 'calendar_email', 'calendar_expiry') OR " +
           ref + " GLOB 'email_oauth_refresh_*' OR " + ref + " GLOB 'calendar_refresh_*'";
}

std::string pronoun_cleanup_predicate(std::string_view column_ref)
{
    std::string ref(column_ref);
    return ref + " IS NOT NULL AND " + ref + " NOT IN ('he/him/his', 'she/her/her', 'they/them/their')";
}

} // namespace corvane::db
