/* The reference: the least a launcher of "program1 | program2" can do on
 * POSIX. One pipe of the system's default size, two spawns, one wait for
 * program2, whose status it returns so that a failing program2 shows.
 *
 *   reflaunch program1 [arg...] '|' program2 [arg...]
 *
 * Programs are named by their paths: nothing searches PATH. */

#define _GNU_SOURCE

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static pid_t spawnWired(char** args, int fromFd, int toFd)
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

/* The position of the "|" that ends program1's arguments, or 0. */
static int pipePosition(int argc, char** argv)
{
    for (int i = 2; i < argc - 1; ++i) {
        if (strcmp(argv[i], "|") == 0) {
            return i;
        }
    }
    return 0;
}

int main(int argc, char** argv)
{
    const int separator = pipePosition(argc, argv);
    int ends[2];
    if (separator == 0 || pipe2(ends, O_CLOEXEC) != 0) {
        fputs("usage: reflaunch program1 [arg...] '|' program2 [arg...]\n", stderr);
        return 1;
    }
    argv[separator] = NULL;
    if (spawnWired(&argv[1], ends[1], 1) < 0) {
        return 1;
    }
    close(ends[1]);
    const pid_t second = spawnWired(&argv[separator + 1], ends[0], 0);
    close(ends[0]);
    if (second < 0) {
        return 1;
    }
    int status = 0;
    if (waitpid(second, &status, 0) != second || !WIFEXITED(status)) {
        return 1;
    }
    return WEXITSTATUS(status);
}
