#pragma once
// The roster's command bindings: students, groups, rooms, interventions,
// portraits, figures, planned and checked-out observations, definitions,
// ABC tags and FBA claims.
namespace corvane::commands {
class CommandTable;
}

namespace corvane::roster {

void register_roster_commands(commands::CommandTable& table);

} // namespace corvane::roster
