/*
 * Starts a child through posix_spawn, with file actions that arrange its descriptors and
 * attributes that reset its signal state. Both objects are destroyed after the call whether or not
 * it succeeded, and the caller has to reap the returned pid.
 */
#include "platform/child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <string>

extern char** environ;

namespace corvane::platform {

std::expected<pid_t, int> spawn_helper(const std::filesystem::path& program, const char* name, int input, int output,
                                       int error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    if (error >= 0) posix_spawn_file_actions_adddup2(&actions, error, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // File actions run in the order added, so this must follow the dup2 calls: closing from 3 up
    // first would close the descriptors they copy from.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(name), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number directly, so errno is not consulted.
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::unexpected(spawned);
    return pid;
}

} // namespace corvane::platform
