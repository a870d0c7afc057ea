// How often the real schema steps make the disk sync while a data folder's
// databases are created at a first start, and that normal work afterwards
// still syncs every commit. Counted by a file system layer under SQLite that
// passes every call on to the usual one and counts the syncs per file kind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>

#include "db/migrations.h"
#include "db/open_connection.h"
#include "db/open_databases.h"
#include "db_test_support.h"
#include "open_state_support.h"

namespace corvane::db {
namespace {

struct SyncCounts {
    std::atomic<int> log{0};  // the -wal files
    std::atomic<int> file{0}; // the database files themselves
    void reset()
    {
        log = 0;
        file = 0;
    }
};

SyncCounts g_syncs;
sqlite3_vfs* g_usual = nullptr;

struct CountedFile {
    sqlite3_file base;
    sqlite3_file* real; // the usual layer's file, allocated right after this one
    bool is_log;
    bool is_database;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<CountedFile*>(f)->real; }

int counted_close(sqlite3_file* f) { return real_of(f)->pMethods ? real_of(f)->pMethods->xClose(real_of(f)) : SQLITE_OK; }
int counted_read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return real_of(f)->pMethods->xRead(real_of(f), p, n, o); }
int counted_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o)
{
    return real_of(f)->pMethods->xWrite(real_of(f), p, n, o);
}
int counted_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int counted_sync(sqlite3_file* f, int flags)
{
    auto* counted = reinterpret_cast<CountedFile*>(f);
    if (counted->is_log) ++g_syncs.log;
    if (counted->is_database) ++g_syncs.file;
    return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int counted_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int counted_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int counted_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int counted_check(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int counted_control(sqlite3_file* f, int op, void* arg) { return real_of(f)->pMethods->xFileControl(real_of(f), op, arg); }
int counted_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int counted_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int counted_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out)
{
    return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int counted_shm_lock(sqlite3_file* f, int offset, int n, int flags)
{
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void counted_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int counted_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }

const sqlite3_io_methods kCountedMethods = {
    2,
    counted_close,
    counted_read,
    counted_write,
    counted_truncate,
    counted_sync,
    counted_size,
    counted_lock,
    counted_unlock,
    counted_check,
    counted_control,
    counted_sector,
    counted_device,
    counted_shm_map,
    counted_shm_lock,
    counted_shm_barrier,
    counted_shm_unmap,
    nullptr,
    nullptr,
};

int counted_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags)
{
    auto* counted = reinterpret_cast<CountedFile*>(f);
    counted->real = reinterpret_cast<sqlite3_file*>(counted + 1);
    counted->real->pMethods = nullptr;
    counted->is_log = (flags & SQLITE_OPEN_WAL) != 0;
    counted->is_database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    int rc = g_usual->xOpen(g_usual, name, counted->real, flags, out_flags);
    f->pMethods = counted->real->pMethods ? &kCountedMethods : nullptr;
    return rc;
}

// The usual layer with a counting file on top; every other call goes straight through.
class CountingLayer {
public:
    CountingLayer()
    {
        g_usual = sqlite3_vfs_find(nullptr);
        vfs_ = *g_usual;
        vfs_.zName = "corvane-sync-count";
        vfs_.szOsFile = static_cast<int>(sizeof(CountedFile)) + g_usual->szOsFile;
        vfs_.xOpen = counted_open;
        vfs_.pAppData = nullptr;
        vfs_.pNext = nullptr;
        sqlite3_vfs_register(&vfs_, 1);
        g_syncs.reset();
    }
    ~CountingLayer()
    {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(g_usual, 1);
    }

private:
    sqlite3_vfs vfs_{};
};

int file_syncs() { return g_syncs.file; }
int log_syncs() { return g_syncs.log; }

TEST(CreationSyncs, ANewDatabaseSyncsItsLogOnceForTheWholeSchemaAndEveryLaterCommitAgain)
{
    testing::TempFolder dir;
    CountingLayer layer;
    auto conn = testing::open_test_database(dir.path() / "new.db", 3);
    ASSERT_TRUE(conn);

    g_syncs.reset();
    ASSERT_TRUE(run_migrations(conn).has_value());
    // The new log's header and the version table's own commit, the last
    // step's commit and the checkpoint that clears retired credentials out of
    // the log: one commit per step would sync the log once for each of them.
    EXPECT_LE(log_syncs(), 5) << "log syncs while creating the schema";
    EXPECT_GE(log_syncs(), 1) << "the schema must reach the disk before the database is used";
    EXPECT_EQ(read_schema_version(conn), static_cast<std::int64_t>(kLatestMigration));

    // Normal work keeps the sync of every commit.
    for (int i = 0; i < 3; ++i) {
        g_syncs.reset();
        testing::exec_ok(conn, "INSERT INTO settings (key, value) VALUES ('k" + std::to_string(i) + "', '1')");
        EXPECT_GE(log_syncs(), 1) << "commit " << i << " after creation did not sync the log";
    }
}

TEST(CreationSyncs, AnExistingDatabaseSyncsEveryStep)
{
    testing::TempFolder dir;
    auto path = dir.path() / "older.db";
    {
        auto conn = testing::open_test_database(path, 3);
        ASSERT_TRUE(run_migrations(conn, std::span(migration_steps()).first(40)).has_value());
    }
    CountingLayer layer;
    auto conn = testing::open_test_database(path, 3);
    ASSERT_TRUE(conn);
    g_syncs.reset();
    ASSERT_TRUE(run_migrations(conn).has_value());
    EXPECT_GE(log_syncs(), static_cast<int>(kLatestMigration) - 40) << "each step of an existing database commits with a sync";
}

TEST(CreationSyncs, AFirstStartCreatesBothDatabasesWithAFewSyncs)
{
    testing::TempFolder dir;
    CountingLayer layer;
    platform::testing::MemoryKeychainStore keys;
    platform::testing::MemoryKeychain keychain(keys, "database-key");
    OpenDatabasesOptions options;
    options.data_dir = dir.path() / "data";
    options.keychain = &keychain;
    g_syncs.reset();
    auto opened = open_databases(options);
    ASSERT_TRUE(opened.has_value());
    // Two databases, each: the new log, the version table, the last step and
    // the credential checkpoint (log and file); a commit per step made 124.
    EXPECT_LE(log_syncs() + file_syncs(), 16) << log_syncs() << " log and " << file_syncs() << " file syncs";
    EXPECT_EQ(read_schema_version((*opened)->live().connection), static_cast<std::int64_t>(kLatestMigration));
    EXPECT_EQ(read_schema_version((*opened)->demo().connection), static_cast<std::int64_t>(kLatestMigration));
}

} // namespace
} // namespace corvane::db
