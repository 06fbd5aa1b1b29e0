/* The launch benchmark's driver for the Windows build. Starts each command
 * line with every standard handle on NUL, LAUNCHES times in a row, the
 * commands alternating round by round, and prints one line a command: its
 * label, the median microseconds per launch and the median ratio to the
 * first command in the same round.
 *
 *   winbench ROUNDS LAUNCHES label "command line" [label "command line"...] */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "stats.h"

/* Times process launches by running each one to its end before the next starts, so a figure covers
   creation, run and exit. The command table is filled first, then each round stores a figure and a
   ratio per command, and medians are taken after the last round. The shared NUL handle is opened
   before the first launch. A launch that cannot start or exits nonzero ends the benchmark with
   status 1, before any result is printed. */
enum { MAX_COMMANDS = 8, MAX_ROUNDS = 101, MAX_COMMAND_LINE = 4096 };

struct Command {
    const char* label;
    const char* commandLine;
    /* Indexed by round until median sorts it in place; after that, figures and ratios no longer
       line up. */
    double figures[MAX_ROUNDS];
    double ratios[MAX_ROUNDS];
};

static struct Command commands[MAX_COMMANDS];
static int commandCount;
static HANDLE hNul;

static void launchOnce(const struct Command* command)
{
    char commandLine[MAX_COMMAND_LINE];
    /* CreateProcessA takes a writable command line, so each launch gets its own copy. */
    snprintf(commandLine, sizeof(commandLine), "%s", command->commandLine);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = hNul;
    startup.hStdOutput = hNul;
    startup.hStdError = hNul;
    PROCESS_INFORMATION procInfo;
    /* Handle inheritance must be TRUE for the standard handles in startup to reach the child. */
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &procInfo)) {
        fprintf(stderr, "winbench: cannot start %s: error %lu\n", command->label, GetLastError());
        exit(1);
    }
    WaitForSingleObject(procInfo.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(procInfo.hProcess, &exitCode);
    CloseHandle(procInfo.hThread);
    CloseHandle(procInfo.hProcess);
    if (exitCode != 0) {
        fprintf(stderr, "winbench: %s failed\n", command->label);
        exit(1);
    }
}

static double microsecondsPerLaunch(const struct Command* command, long launches)
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (long i = 0; i < launches; ++i) {
        launchOnce(command);
    }
    QueryPerformanceCounter(&end);
    /* For example, 30000 ticks at 10000000 a second over 3 launches give 1000 microseconds each. */
    return (double)(end.QuadPart - start.QuadPart) * 1e6 / (double)frequency.QuadPart /
           (double)launches;
}

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 0;
    const long launches = argc > 2 ? atol(argv[2]) : 0;
    /* Labels and command lines come in pairs after three leading words, so argc is odd: 7 means 7
       / 2 - 1 = 2 commands. */
    if (argc < 5 || argc % 2 == 0 || argc / 2 - 1 > MAX_COMMANDS || rounds < 1 ||
        rounds > MAX_ROUNDS || launches < 1) {
        fputs("usage: winbench ROUNDS LAUNCHES label \"command line\" [...]\n", stderr);
        return 2;
    }
    for (int i = 3; i + 1 < argc; i += 2) {
        commands[commandCount].label = argv[i];
        commands[commandCount].commandLine = argv[i + 1];
        ++commandCount;
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), NULL, TRUE};
    hNul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, OPEN_EXISTING, 0, NULL);

    for (int round = 0; round < rounds; ++round) {
        for (int step = 0; step < commandCount; ++step) {
            /* The starting command rotates: with three commands, round 1 runs 1, 2, 0. */
            struct Command* command = &commands[(round + step) % commandCount];
            command->figures[round] = microsecondsPerLaunch(command, launches);
        }
        /* Ratios wait for the whole round, since command 0 may run last in it. */
        for (int i = 0; i < commandCount; ++i) {
            commands[i].ratios[round] = commands[i].figures[round] / commands[0].figures[round];
        }
    }
    for (int i = 0; i < commandCount; ++i) {
        printf("%s\t%.3f\t%.3f\n", commands[i].label, median(commands[i].figures, rounds),
               median(commands[i].ratios, rounds));
    }
    return 0;
}
