#include "db/db_state.h"

#include "base/log.h"
#include "db/import_transaction.h"

#include <unistd.h>

namespace corvane::db {

DbState::DbState(std::filesystem::path live_path, Connection live, Connection demo, int instance_lock_fd)
    : live_path_(std::move(live_path)), instance_lock_fd_(instance_lock_fd)
{
    live_.connection = std::move(live);
    demo_.connection = std::move(demo);
    // Pages come off the disk encrypted and are decrypted into the page
    // cache. The connections that answer the page keep a cache that holds a
    // whole caseload's tables, so that every list after the first does not
    // decrypt the same pages again (the default 2 MiB holds a few hundred
    // sessions). Start-up work such as migrations keeps the default, and its
    // smaller footprint.
    for (Connection* conn : {&live_.connection, &demo_.connection}) {
        if (!*conn) continue;
        if (auto sized = conn->execute_batch(kHeldConnectionCacheSize); !sized)
            log::warn("corvane_lib::db", "could not enlarge the page cache: {}", sized.error().message);
    }
}

DbState::~DbState()
{
    // The connections close before the instance lock is given up, so that a
    // next copy never opens a file this one still writes to.
    live_.connection.close();
    demo_.connection.close();
    if (instance_lock_fd_ >= 0) ::close(instance_lock_fd_);
}

std::expected<DatabaseSelection, DbAccessError> select_database(DbState& state, std::optional<bool> is_demo)
{
    if (is_demo.value_or(false)) return DatabaseSelection{&state.demo(), nullptr};
    auto& unavailable = state.unavailability();
    {
        std::lock_guard lock(unavailable.mutex);
        if (unavailable.text) return std::unexpected(DbAccessError{DbAccessError::Kind::Unavailable, *unavailable.text});
    }
    return DatabaseSelection{&state.live(), &unavailable};
}

std::expected<HeldConnection, DbAccessError> lock_database(const DatabaseSelection& selection)
{
    std::unique_lock lock(selection.connection->mutex);
    if (selection.connection->mutex.poisoned())
        return std::unexpected(DbAccessError{DbAccessError::Kind::Poisoned, kPoisonedLockText});
    if (selection.recheck) {
        // The text may have been set while this caller waited for the
        // connection; the connection lock is released before reporting it.
        std::lock_guard text_lock(selection.recheck->mutex);
        if (selection.recheck->text) {
            std::string text = *selection.recheck->text;
            lock.unlock();
            return std::unexpected(DbAccessError{DbAccessError::Kind::Unavailable, std::move(text)});
        }
    }
    if (const auto& import = selection.connection->open_import) {
        // Nothing from outside the import may reach its transaction.
        if (!called_by_import(*import)) {
            lock.unlock();
            return std::unexpected(DbAccessError{DbAccessError::Kind::Unavailable, kImportRunningText});
        }
        if (!selection.connection->connection.in_transaction())
            return std::unexpected(DbAccessError{DbAccessError::Kind::Unavailable, kImportUndoneText});
    }
    return HeldConnection(*selection.connection, std::move(lock));
}

std::expected<HeldConnection, DbAccessError> lock_selected_database(DbState& state, std::optional<bool> is_demo)
{
    auto selection = select_database(state, is_demo);
    if (!selection) return std::unexpected(selection.error());
    return lock_database(*selection);
}

void set_database_unavailable(DbState& state, std::string text)
{
    std::lock_guard lock(state.unavailability().mutex);
    state.unavailability().text = std::move(text);
}

void clear_database_unavailable(DbState& state)
{
    std::lock_guard lock(state.unavailability().mutex);
    state.unavailability().text.reset();
}

} // namespace corvane::db
