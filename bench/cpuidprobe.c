/* What the CPU's identification costs a launcher on this machine (x86-64).
 *
 *   cpuidprobe time
 *     prints the nanoseconds one cpuid instruction takes, the median of
 *     101 runs of 200 (a hypervisor handles each one itself).
 *   cpuidprobe count program [argument...]
 *     runs the program, stepping through every instruction of its own
 *     process (not its children's), and prints how many instructions it
 *     ran and how many of them were cpuid: "instructions cpuid".
 */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { TIME_RUNS = 101, TIME_CALLS = 200 };

static double nanoseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e9 + now.tv_nsec;
}

static int byValue(const void* a, const void* b)
{
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

static int timeCpuid(void)
{
    double runs[TIME_RUNS];
    for (int run = 0; run < TIME_RUNS; ++run) {
        const double start = nanoseconds();
        for (int k = 0; k < TIME_CALLS; ++k) {
            /* The leaf the C library's cache probing asks most. */
            uint32_t a = 4;
            uint32_t b;
            uint32_t c = (uint32_t)(k & 3);
            uint32_t d;
            __asm__ volatile("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
        }
        runs[run] = (nanoseconds() - start) / TIME_CALLS;
    }
    qsort(runs, TIME_RUNS, sizeof(runs[0]), byValue);
    printf("%.1f\n", runs[TIME_RUNS / 2]);
    return 0;
}

static int countCpuid(char** argv)
{
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 1;
    }
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execv(argv[0], argv);
        _exit(127);
    }
    int status;
    long steps = 0;
    long cpuids = 0;
    /* The first stop is the exec; the steps from there are the program's. */
    waitpid(pid, &status, 0);
    while (WIFSTOPPED(status)) {
        struct user_regs_struct registers;
        if (ptrace(PTRACE_GETREGS, pid, NULL, &registers) == 0) {
            const long word = ptrace(PTRACE_PEEKTEXT, pid, (void*)registers.rip, NULL);
            /* cpuid is 0f a2. */
            if ((word & 0xffff) == 0xa20f) {
                ++cpuids;
            }
        }
        ++steps;
        if (ptrace(PTRACE_SINGLESTEP, pid, NULL, NULL) != 0) {
            break;
        }
        waitpid(pid, &status, 0);
    }
    printf("%ld %ld\n", steps, cpuids);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "time") == 0) {
        return timeCpuid();
    }
    if (argc >= 3 && strcmp(argv[1], "count") == 0) {
        return countCpuid(argv + 2);
    }
    fputs("usage: cpuidprobe time\n       cpuidprobe count program [argument...]\n", stderr);
    return 2;
}
