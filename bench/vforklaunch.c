/* The floor for a launcher on this C library: the reference's shape (one
 * pipe of the system's default size, both programs started, one wait for
 * program2), each program started with vfork and execve, nothing else.
 *
 *   vforklaunch program1 [arg...] '|' program2 [arg...]
 *
 * Programs are named by their paths: nothing searches PATH. */

#define _GNU_SOURCE

#include <unistd.h>

extern char** environ;

/* Runs in the child, which borrows the launcher's memory until its exec. */
static void execWired(char** args, int fromFd, int toFd)
{
    if (dup2(fromFd, toFd) >= 0) {
        execve(args[0], args, environ);
    }
    _exit(127);
}

static pid_t startWired(char** args, int fromFd, int toFd)
{
    const pid_t pid = vfork();
    if (pid == 0) {
        execWired(args, fromFd, toFd);
    }
    return pid;
}

#include "launcher_main.h"
