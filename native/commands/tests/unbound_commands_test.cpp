// Which of the listed commands still have no body in the running
// application. The expected list names exactly the commands whose modules are
// not built yet, so a command that loses its binding by accident (a dropped
// registration line, a renamed module) fails here instead of answering
// "Command … not found" in the window; binding a new command means taking
// its name off this list.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "app/all_commands.h"
#include "commands/command_list.h"
#include "commands/command_table.h"

namespace corvane::commands {
namespace {

const std::set<std::string_view>& commands_of_later_work()
{
    static const std::set<std::string_view> names = {};
    return names;
}

TEST(UnboundCommands, AreExactlyThoseOfModulesNotBuiltYet)
{
    const CommandTable& table = production_command_table();
    std::set<std::string_view> listed;
    std::set<std::string_view> unbound;
    for (const auto& spec : all_command_specs()) {
        listed.insert(spec.name);
        if (table.find(spec.name) == nullptr) unbound.insert(spec.name);
    }
    // The expected list itself names only real commands.
    for (auto name : commands_of_later_work()) EXPECT_TRUE(listed.contains(name)) << name << " is not a command";

    for (auto name : unbound)
        EXPECT_TRUE(commands_of_later_work().contains(name))
            << name << " has no body in the running application (it would answer \"Command " << name << " not found\")";
    for (auto name : commands_of_later_work())
        EXPECT_EQ(table.find(name), nullptr) << name << " is bound now: take it off the list of later work";
    EXPECT_EQ(table.size() + unbound.size(), listed.size());
}

} // namespace
} // namespace corvane::commands
