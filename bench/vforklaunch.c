/* The floor for a launcher on this C library: the reference's shape (one
 * pipe of the system's default size, both programs started, one wait for
 * program2), each program started with vfork and execve, nothing else.
 *
 *   vforklaunch program1 [arg...] '|' program2 [arg...]
 *
 * Programs are named by their paths: nothing searches PATH. */

#define _GNU_SOURCE

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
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
        fputs("usage: vforklaunch program1 [arg...] '|' program2 [arg...]\n", stderr);
        return 1;
    }
    argv[separator] = NULL;
    if (startWired(&argv[1], ends[1], 1) < 0) {
        return 1;
    }
    close(ends[1]);
    const pid_t second = startWired(&argv[separator + 1], ends[0], 0);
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
