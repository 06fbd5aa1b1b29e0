/* The benchmark driver. Runs each command with every standard stream on
 * /dev/null, alternating the commands round by round, and prints one line a
 * command: its label, the median of its figure, and the median, lowest and
 * highest of its ratios to the first command's figure in the same round.
 *
 *   launchbench time ROUNDS LAUNCHES -- label command... [-- label command...]
 *     figure: microseconds per launch, timed over LAUNCHES launches in a row
 *   launchbench memory RUNS -- label command... [-- ...]
 *     figure: the launcher's peak resident memory in KiB (ru_maxrss)
 *
 * For memory the command is forked, not spawned: a child that shares the
 * driver's memory until it execs would start its high-water mark at the
 * driver's size. A forked copy starts it at the few pages it has touched,
 * which a do-nothing program run this way shows. */

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "stats.h"

extern char** environ;

enum { MAX_COMMANDS = 8, MAX_ROUNDS = 1001 };

struct Command {
    const char* label;
    char** argv;
    double figures[MAX_ROUNDS];
    double ratios[MAX_ROUNDS];
};

static struct Command commands[MAX_COMMANDS];
static int commandCount;
static posix_spawn_file_actions_t silent;

static void usage(void)
{
    fputs("usage: launchbench time ROUNDS LAUNCHES -- label command... [-- ...]\n"
          "       launchbench memory RUNS -- label command... [-- ...]\n",
          stderr);
    exit(2);
}

/* Splits the arguments at each "--" into labelled commands. */
static void readCommands(int argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i) {
        if (strcmp(argv[i], "--") != 0) {
            continue;
        }
        if (commandCount == MAX_COMMANDS || i + 2 >= argc) {
            usage();
        }
        argv[i] = NULL;
        commands[commandCount].label = argv[i + 1];
        commands[commandCount].argv = &argv[i + 2];
        ++commandCount;
    }
    if (commandCount == 0) {
        usage();
    }
}

static pid_t spawnSilently(const struct Command* command)
{
    pid_t pid;
    if (posix_spawn(&pid, command->argv[0], &silent, NULL, command->argv, environ) != 0) {
        fprintf(stderr, "launchbench: cannot start %s\n", command->argv[0]);
        exit(1);
    }
    return pid;
}

static pid_t forkSilently(const struct Command* command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) {
            dup2(null, fd);
        }
        if (null > 2) {
            close(null);
        }
        execv(command->argv[0], command->argv);
        _exit(127);
    }
    if (pid < 0) {
        perror("launchbench: fork");
        exit(1);
    }
    return pid;
}

/* Waits for the command alone; ends the run if it failed. */
static void awaitSuccess(const struct Command* command, pid_t pid, struct rusage* usage)
{
    int status = 0;
    if (wait4(pid, &status, 0, usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "launchbench: %s failed\n", command->label);
        exit(1);
    }
}

/* Collects program1s that their launcher did not wait for. */
static void reapOrphans(int block)
{
    while (waitpid(-1, NULL, block ? 0 : WNOHANG) > 0) {
    }
}

static double secondsNow(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static double microsecondsPerLaunch(const struct Command* command, long launches)
{
    struct rusage usage;
    const double start = secondsNow();
    for (long i = 0; i < launches; ++i) {
        awaitSuccess(command, spawnSilently(command), &usage);
    }
    const double elapsed = secondsNow() - start;
    reapOrphans(0);
    return elapsed * 1e6 / (double)launches;
}

static double peakKibibytes(const struct Command* command)
{
    struct rusage usage;
    awaitSuccess(command, forkSilently(command), &usage);
    reapOrphans(0);
    return (double)usage.ru_maxrss;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        usage();
    }
    const int timing = strcmp(argv[1], "time") == 0;
    if (!timing && strcmp(argv[1], "memory") != 0) {
        usage();
    }
    const int rounds = atoi(argv[2]);
    const long launches = timing ? atol(argv[3]) : 1;
    if (rounds < 1 || rounds > MAX_ROUNDS || launches < 1) {
        usage();
    }
    readCommands(argc, argv, timing ? 4 : 3);

    posix_spawn_file_actions_init(&silent);
    for (int fd = 0; fd < 3; ++fd) {
        posix_spawn_file_actions_addopen(&silent, fd, "/dev/null", O_RDWR, 0);
    }
    /* Program1s left running by their launcher end up here, not with init. */
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    for (int round = 0; round < rounds; ++round) {
        for (int step = 0; step < commandCount; ++step) {
            /* Each round starts with another command, so none always runs
             * first or right after the same neighbour. */
            struct Command* command = &commands[(round + step) % commandCount];
            command->figures[round] =
                timing ? microsecondsPerLaunch(command, launches) : peakKibibytes(command);
        }
        for (int i = 0; i < commandCount; ++i) {
            commands[i].ratios[round] = commands[i].figures[round] / commands[0].figures[round];
        }
    }
    reapOrphans(1);

    for (int i = 0; i < commandCount; ++i) {
        double* ratios = commands[i].ratios;
        /* median sorts the ratios, so the extremes are at the ends. */
        const double middle = median(ratios, rounds);
        printf("%s\t%.3f\t%.3f\t%.3f\t%.3f\n", commands[i].label,
               median(commands[i].figures, rounds), middle, ratios[0], ratios[rounds - 1]);
    }
    return 0;
}
