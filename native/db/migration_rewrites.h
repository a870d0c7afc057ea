#pragma once
// The conditions behind the two migration steps that delete or clear stored
// values. The steps, the data-loss check and the snapshot writer all build
// their SQL from these, so what a step removes is exactly what the check
// accepts as removed.
#include <string>
#include <string_view>

namespace corvane::db {

// Settings rows holding the retired e-mail and calendar sign-in credentials,
// written on the given reference to the `key` column (for example "key" or
// "old.key"). IN and GLOB compare case-sensitively.
std::string retired_credential_condition(std::string_view key_ref);

// A pronoun value outside the three the front end writes, on the given column
// reference (for example "pronouns" or "old.pronouns").
std::string pronoun_cleanup_predicate(std::string_view column_ref);

} // namespace corvane::db
