// Preloaded into a process to count its syncs: every fsync and fdatasync,
// with the time it was asked for and whether it synced a folder, written as
// one line each ("sync|folder SECONDS") to $CORVANE_SYNC_LOG at exit.
//
//   LD_PRELOAD=build-bench/bench/libsync_counter.so CORVANE_SYNC_LOG=FILE command ...
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

enum { kMaxSyncs = 65536 };

static struct {
    double at;
    int folder;
} syncs[kMaxSyncs];
static int sync_count;
static pthread_mutex_t syncs_lock = PTHREAD_MUTEX_INITIALIZER;

static void note_sync(int fd)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct stat about;
    int folder = fstat(fd, &about) == 0 && S_ISDIR(about.st_mode);
    pthread_mutex_lock(&syncs_lock);
    if (sync_count < kMaxSyncs) {
        syncs[sync_count].at = (double)now.tv_sec + (double)now.tv_nsec / 1e9;
        syncs[sync_count].folder = folder;
        ++sync_count;
    }
    pthread_mutex_unlock(&syncs_lock);
}

int fsync(int fd)
{
    static int (*next)(int);
    if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    note_sync(fd);
    return next(fd);
}

int fdatasync(int fd)
{
    static int (*next)(int);
    if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    note_sync(fd);
    return next(fd);
}

__attribute__((destructor)) static void write_sync_log(void)
{
    const char* path = getenv("CORVANE_SYNC_LOG");
    if (!path) return;
    FILE* out = fopen(path, "w");
    if (!out) return;
    pthread_mutex_lock(&syncs_lock);
    for (int i = 0; i < sync_count; ++i) fprintf(out, "%s %.6f\n", syncs[i].folder ? "folder" : "sync", syncs[i].at);
    pthread_mutex_unlock(&syncs_lock);
    fclose(out);
}
