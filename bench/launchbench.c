/* The benchmark driver. Runs each command with every standard stream on
 * /dev/null and prints, for each command, one line of its figures: its
 * label, then one figure a round, tab-separated, in the order of the rounds.
 *
 *   launchbench time ROUNDS LAUNCHES -- label command... [-- label command...]
 *     figure: microseconds per launch over the round's LAUNCHES launches.
 *     The commands are interleaved launch by launch: each launch of the
 *     round runs every command once, in an order drawn at random each
 *     time, so that each pair of figures of a round shares the machine's
 *     state at that moment and no command keeps a neighbour (a fixed
 *     rotation left one launcher always right after a slow one, which
 *     made it about 8 % slower pinned).
 *   launchbench memory RUNS PROBE_FILE -- label command... [-- ...]
 *     figure: "peak,private,faults": the launcher's peak resident memory
 *     and its private memory in KiB, as a probe run as its program2 found
 *     them while the launcher waited for it (the last line that the probe
 *     appended to PROBE_FILE; -1 without one), and the launcher's minor
 *     page faults over its whole life (ru_minflt).
 *
 * A launch lasts until the launcher and every process it left behind have
 * ended: the driver is their subreaper, so a program1 that its launcher
 * did not wait for is collected, and timed, here, as a shell's own wait
 * collects it.
 *
 * For memory the command is forked, not spawned, so that the faults it
 * counts before its exec are the same few for every command. */

#include <errno.h>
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

extern char** environ;

enum { MAX_COMMANDS = 16, MAX_ROUNDS = 1001 };

struct Command {
    const char* label;
    char** argv;
    double seconds[MAX_ROUNDS];
    long peak[MAX_ROUNDS];
    long private[MAX_ROUNDS];
    long faults[MAX_ROUNDS];
};

static struct Command commands[MAX_COMMANDS];
static int commandCount;
static posix_spawn_file_actions_t silent;

static void usage(void)
{
    fputs("usage: launchbench time ROUNDS LAUNCHES -- label command... [-- ...]\n"
          "       launchbench memory RUNS PROBE_FILE -- label command... [-- ...]\n",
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

/* Waits for the launcher and then for whatever it left behind; ends the run
 * if the launcher failed. */
static void awaitLaunch(const struct Command* command, pid_t pid, struct rusage* usage)
{
    int status = 0;
    if (wait4(pid, &status, 0, usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "launchbench: %s failed\n", command->label);
        exit(1);
    }
    while (waitpid(-1, NULL, 0) > 0 || errno == EINTR) {
    }
}

static double secondsNow(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static double timeOneLaunch(const struct Command* command)
{
    struct rusage usage;
    const double start = secondsNow();
    awaitLaunch(command, spawnSilently(command), &usage);
    return secondsNow() - start;
}

/* xorshift64*: the orders need to be unpredictable to the launchers, not
 * secret; a fixed seed makes a run's orders the same every time. */
static unsigned long long randomState = 0x9e3779b97f4a7c15ULL;

static unsigned long long nextRandom(void)
{
    randomState ^= randomState >> 12;
    randomState ^= randomState << 25;
    randomState ^= randomState >> 27;
    return randomState * 0x2545f4914f6cdd1dULL;
}

/* A uniformly drawn order of the commands (Fisher-Yates). */
static void shuffle(int* order)
{
    for (int i = 0; i < commandCount; ++i) {
        order[i] = i;
    }
    for (int i = commandCount - 1; i > 0; --i) {
        const int j = (int)(nextRandom() % (unsigned long long)(i + 1));
        const int kept = order[i];
        order[i] = order[j];
        order[j] = kept;
    }
}

static void timeRound(int round, long launches)
{
    int order[MAX_COMMANDS];
    for (long launch = 0; launch < launches; ++launch) {
        shuffle(order);
        for (int step = 0; step < commandCount; ++step) {
            struct Command* command = &commands[order[step]];
            command->seconds[round] += timeOneLaunch(command);
        }
    }
}

/* The last line the probe appended, if any; the file is removed for the
 * next run. */
static void readProbe(const char* probeFile, long* peak, long* private)
{
    *peak = -1;
    *private = -1;
    FILE* file = fopen(probeFile, "r");
    if (file != NULL) {
        long pid = 0;
        long hwm = 0;
        long anonymous = 0;
        while (fscanf(file, "%ld %ld %ld", &pid, &hwm, &anonymous) == 3) {
            *peak = hwm;
            *private = anonymous;
        }
        fclose(file);
    }
    unlink(probeFile);
}

static void measureMemory(int run, const char* probeFile)
{
    for (int step = 0; step < commandCount; ++step) {
        struct Command* command = &commands[(run + step) % commandCount];
        struct rusage usage;
        unlink(probeFile);
        awaitLaunch(command, forkSilently(command), &usage);
        command->faults[run] = usage.ru_minflt;
        readProbe(probeFile, &command->peak[run], &command->private[run]);
    }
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
    const char* probeFile = timing ? NULL : argv[3];
    if (rounds < 1 || rounds > MAX_ROUNDS || launches < 1) {
        usage();
    }
    readCommands(argc, argv, 4);

    posix_spawn_file_actions_init(&silent);
    for (int fd = 0; fd < 3; ++fd) {
        posix_spawn_file_actions_addopen(&silent, fd, "/dev/null", O_RDWR, 0);
    }
    /* Program1s left running by their launcher end up here, not with init. */
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    for (int round = 0; round < rounds; ++round) {
        if (timing) {
            timeRound(round, launches);
        } else {
            measureMemory(round, probeFile);
        }
    }

    for (int i = 0; i < commandCount; ++i) {
        const struct Command* command = &commands[i];
        printf("%s", command->label);
        for (int round = 0; round < rounds; ++round) {
            if (timing) {
                printf("\t%.3f", command->seconds[round] * 1e6 / (double)launches);
            } else {
                printf("\t%ld,%ld,%ld", command->peak[round], command->private[round],
                       command->faults[round]);
            }
        }
        printf("\n");
    }
    return 0;
}
