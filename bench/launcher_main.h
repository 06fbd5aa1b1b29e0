/* The shape that the reference and the vfork floor share: one pipe of the
 * system's default size, program1 and then program2 started by the file's
 * own startWired, one wait for program2, whose status the launcher returns
 * so that a failing program2 shows. Included after startWired. */

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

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
        fprintf(stderr, "usage: %s program1 [arg...] '|' program2 [arg...]\n", argv[0]);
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
