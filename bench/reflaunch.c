/* The reference: the least a launcher of "program1 | program2" can do on
 * POSIX. One pipe of the system's default size, two spawns, one wait for
 * program2, whose status it returns so that a failing program2 shows.
 *
 *   reflaunch program1 [arg...] '|' program2 [arg...]
 *
 * Programs are named by their paths: nothing searches PATH. */

#define _GNU_SOURCE

#include <spawn.h>
#include <unistd.h>

extern char** environ;

static pid_t startWired(char** args, int fromFd, int toFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fromFd, toFd);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, NULL, args, environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

#include "launcher_main.h"
