/*
 * Remembers the paths a panel handed out and answers, by exact string match, whether a later path
 * is among them. Admitting a choice stores up to two spellings of it, and the open panel's set is
 * offered to callers as a predicate.
 */
#include "platform/panel_choices.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/state_registry.h"

namespace corvane::platform {

void ExportScope::admit(const std::string& chosen)
{
    // Resolved before the lock is taken, so slow file system work holds up no other caller.
    auto resolved = resolved_destination(chosen);
    std::lock_guard guard(lock_);
    admitted_.insert(chosen);
    if (resolved) admitted_.insert(*resolved);
}

bool ExportScope::allows(const std::string& path) const
{
    std::lock_guard guard(lock_);
    return admitted_.contains(path);
}

void ExportScope::mark_saved(const std::string& path)
{
    std::lock_guard guard(lock_);
    saved_.insert(path);
}

bool ExportScope::was_saved(const std::string& path) const
{
    std::lock_guard guard(lock_);
    return saved_.contains(path);
}

std::expected<std::string, std::string> resolved_destination(const std::string& path)
{
    std::filesystem::path given(path);
    std::error_code error;
    // Only the folder must exist, so a file not yet written resolves too.
    auto folder = std::filesystem::canonical(given.parent_path(), error);
    if (error) return std::unexpected(fmt::format("{} (os error {})", error.message(), error.value()));
    return (folder / given.filename()).string();
}

PathChosen opened_through_panel(const app::StateRegistry& states)
{
    auto opened = states.try_get<OpenedFiles>();
    // Calling an empty std::function throws, so callers must test it first.
    if (!opened) return {};
    return [opened](const std::string& candidate) { return opened->scope.allows(candidate); };
}

} // namespace corvane::platform
