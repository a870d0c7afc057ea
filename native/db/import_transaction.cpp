/*
 * Runs one import at a time as a single transaction on the live connection.
 * begin_import_transaction opens it and stores a random token in open_import; commit and rollback
 * act only for the holder of that token, and each ending clears it. These functions take the live
 * connection's mutex first, so the token and the transaction change together. Separately,
 * ImportCaller notes per thread which token the current call carries, and called_by_import
 * compares it with a given one.
 */
#include "db/import_transaction.h"

#include <mutex>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/atomic_file.h"

namespace corvane::db {
namespace {

constexpr log::Target kRawImportLog{"corvane_lib::raw_data_import"};

constexpr const char* kNoSuchImport = "That records import is no longer open: nothing from the file was kept. Import the file again.";

// The live connection's lock, whatever the import's state (the usual lock
// refuses commands once the import's transaction is gone).
std::expected<std::unique_lock<PoisonableMutex>, std::string> lock_live(DbState& state)
{
    {
        // The text has a mutex of its own, released before the live one is taken, so this function
        // never holds both.
        std::lock_guard text_lock(state.unavailability().mutex);
        if (state.unavailability().text) return std::unexpected(*state.unavailability().text);
    }
    std::unique_lock lock(state.live().mutex);
    if (state.live().mutex.poisoned()) return std::unexpected(std::string(kPoisonedLockText));
    return lock;
}

// The caller must hold the live lock. SQLite ends a transaction by itself after some errors, and
// ROLLBACK would then fail, hence the test. The token is dropped in either case, even when
// ROLLBACK fails.
void roll_back(GuardedConnection& live)
{
    if (live.connection.in_transaction()) {
        if (auto undone = live.connection.execute_batch("ROLLBACK"); !undone)
            kRawImportLog.error("[raw-import] could not roll the import back: {}", undone.error().message);
    }
    live.open_import.reset();
}

// The token the call running on this thread carries.
thread_local std::optional<std::string_view> t_import_caller;

} // namespace

// Keeps a view, not a copy: the token's text must outlive the object. Saving the previous value
// lets scopes nest, so they must end in reverse order on the thread that opened them.
ImportCaller::ImportCaller(std::optional<std::string_view> token) : previous_(t_import_caller) { t_import_caller = token; }

ImportCaller::~ImportCaller() { t_import_caller = previous_; }

bool called_by_import(const std::string& token)
{
    if (!t_import_caller || t_import_caller->size() != token.size()) return false;
    // The token is the import's key: compared without an early exit.
    unsigned char differs = 0;
    // Each differing bit stays set: 'a' ^ 'b' is 0x61 ^ 0x62 = 3, and later equal characters
    // cannot clear it.
    for (std::size_t i = 0; i < token.size(); ++i)
        differs |= static_cast<unsigned char>((*t_import_caller)[i] ^ token[i]);
    return differs == 0;
}

std::expected<std::string, std::string> begin_import_transaction(DbState& state)
{
    auto lock = lock_live(state);
    if (!lock) return std::unexpected(lock.error());
    GuardedConnection& live = state.live();
    if (live.open_import)
        return std::unexpected(std::string("Another records import is still running. Wait for it to finish, then try again."));
    if (live.connection.in_transaction())
        return std::unexpected(std::string("The database is busy. Try the import again in a moment."));
    // Immediate: the import holds the database's write lock from the start,
    // so it cannot fail half-way for want of it.
    if (auto begun = live.connection.execute_batch("BEGIN IMMEDIATE"); !begun)
        return std::unexpected(fmt::format("The import could not start: {}. Nothing was imported; try again.", begun.error().message));
    // Set only after BEGIN succeeded, so a failed start leaves no token to block the next import.
    live.open_import = platform::random_hex_128();
    kRawImportLog.info("[raw-import] began");
    return *live.open_import;
}

std::expected<void, std::string> commit_import_transaction(DbState& state, const std::string& token)
{
    auto lock = lock_live(state);
    if (!lock) return std::unexpected(lock.error());
    GuardedConnection& live = state.live();
    if (!live.open_import || *live.open_import != token) return std::unexpected(std::string(kNoSuchImport));
    if (!live.connection.in_transaction()) {
        live.open_import.reset();
        kRawImportLog.warn("[raw-import] the import's transaction had ended before its commit; nothing was kept");
        return std::unexpected(std::string(kImportUndoneText));
    }
    if (auto committed = live.connection.execute_batch("COMMIT"); !committed) {
        const std::string cause = committed.error().message;
        // A COMMIT that fails, for instance as busy, can leave the transaction open, and it would
        // then block the next begin.
        roll_back(live);
        kRawImportLog.error("[raw-import] the commit failed: {}", cause);
        return std::unexpected(fmt::format("The import could not be saved ({}), so nothing from the file was kept. Import "
                                           "the file again.",
                                           cause));
    }
    live.open_import.reset();
    kRawImportLog.info("[raw-import] committed");
    return {};
}

std::expected<void, std::string> roll_back_import_transaction(DbState& state, const std::string& token)
{
    auto lock = lock_live(state);
    if (!lock) return std::unexpected(lock.error());
    GuardedConnection& live = state.live();
    if (!live.open_import || *live.open_import != token) return {}; // already ended: nothing of it stays
    roll_back(live);
    kRawImportLog.info("[raw-import] rolled back");
    return {};
}

bool abandon_import_transaction(DbState& state)
{
    // Takes the mutex directly instead of through lock_live, so neither the unavailable text nor a
    // poisoned mutex stops the clean-up.
    std::unique_lock lock(state.live().mutex);
    if (!state.live().open_import) return false;
    roll_back(state.live());
    kRawImportLog.warn("[raw-import] the page that began an import is gone; its import was rolled back");
    return true;
}

} // namespace corvane::db
