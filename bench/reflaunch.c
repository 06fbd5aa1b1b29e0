/* The reference: the least a launcher of "program1 | program2" can do on
 * POSIX. One pipe, two spawns, one wait for program2, whose status it
 * returns so that a failing program2 shows. */

#define _GNU_SOURCE

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static pid_t spawnWired(char* program, int fromFd, int toFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fromFd, toFd);
    char* args[] = {program, NULL};
    pid_t pid = -1;
    if (posix_spawn(&pid, program, &actions, NULL, args, environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int main(int argc, char** argv)
{
    int ends[2];
    if (argc != 3 || pipe2(ends, O_CLOEXEC) != 0) {
        fputs("usage: reflaunch program1 program2\n", stderr);
        return 1;
    }
    if (spawnWired(argv[1], ends[1], 1) < 0) {
        return 1;
    }
    close(ends[1]);
    const pid_t second = spawnWired(argv[2], ends[0], 0);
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
