/*
 * Checks each binding against the known names and modes before storing it, and finds stored
 * entries by exact name. Entries live on the heap with an index of views pointing into them, so
 * they stay put as the list grows. A bad binding ends the process, while an exception from a body
 * goes to the fault report instead.
 */
#include "commands/command_table.h"

#include <fmt/format.h>

#include "base/panic_hook.h"

namespace corvane::commands {
namespace detail {

void report_body_fault(std::string_view command, std::exception_ptr fault)
{
    app::report_fault(fmt::format("command {} failed: {}", command, app::describe_exception(fault)), "<unknown>");
}

void binding_error(std::string_view name, std::string_view problem)
{
    std::fprintf(stderr, "command table: `%.*s`: %.*s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(problem.size()), problem.data());
    std::abort();
}

} // namespace detail

CommandTable::CommandTable(std::span<const CommandSpec> known)
{
    // A name listed twice keeps its first mode, since emplace leaves an existing key alone.
    for (const auto& spec : known) known_.emplace(std::string(spec.name), spec.mode);
}

void CommandTable::add(CommandEntry entry)
{
    auto spec = known_.find(entry.name);
    if (spec == known_.end()) detail::binding_error(entry.name, "not a command of this table");
    if (spec->second != entry.mode)
        detail::binding_error(entry.name, spec->second == Mode::Task ? "this command runs as a task"
                                                                     : "this command runs on the calling thread");
    if (by_name_.contains(entry.name)) detail::binding_error(entry.name, "bound twice");
    auto& stored = entries_.emplace_back(std::make_unique<CommandEntry>(std::move(entry)));
    // The key views the stored entry's own name, not that of the moved-from argument, which dies
    // with this call.
    by_name_.emplace(stored->name, stored.get());
}

const CommandEntry* CommandTable::find(std::string_view name) const
{
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

std::vector<std::string_view> CommandTable::bound_names() const
{
    std::vector<std::string_view> names;
    names.reserve(entries_.size());
    for (const auto& entry : entries_) names.push_back(entry->name);
    return names;
}

} // namespace corvane::commands
