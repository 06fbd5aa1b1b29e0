// Starting the programs: the children and the gate. A child is a clone
// that shares the tool's memory and runs while the tool waits (as vfork
// does), on a stack of its own; it places its three descriptors, resets
// what the tool changed, and execs. Given two programs, the first child
// starts the second one as the tool's own child, waits for that exec, and
// execs its own program only once the second's exec has succeeded: so the
// program of a suspended Windows start never runs a single instruction
// when the program started after it cannot run.

#include "platform/posix/layer.h"

#include <cerrno>
#include <csignal>
#ifdef PIPEPAIR_FAULT_SEAM
#include <cstdlib>
#endif
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Where the children's outcome reaches the tool: memory shared with it
// even where a child is the tool's copy rather than a sharer of its memory
// (valgrind runs such a child as a fork that the tool still waits for).
layer::LaunchOutcome* report;

// Each child needs little stack: it calls a few system calls and execve.
constexpr size_t CHILD_STACK_BYTES = size_t{16} * 1024;
alignas(16) unsigned char firstStack[CHILD_STACK_BYTES];
alignas(16) unsigned char secondStack[CHILD_STACK_BYTES];

struct ChildStart {
    const layer::LaunchPlan* first;
    const layer::LaunchPlan* second;
    int refusal;
};

// The signals whose disposition the tool changed for itself; a child gets
// them at their default. A caught one would be reset by the exec itself,
// but its handler must not run in the child before that.
constexpr int MAX_RESET_SIGNALS = 8;
int resetInChildren[MAX_RESET_SIGNALS] = {SIGPIPE};
int resetCount = 1;

// Runs in a child that shares the tool's memory, on a stack of its own:
// it writes no memory of the tool's but the report and allocates nothing.
// Returns only when the exec failed, with its code.
__attribute__((no_sanitize("address", "undefined"))) int placeAndExec(const layer::LaunchPlan& plan)
{
    int sources[3] = {plan.sources[0], plan.sources[1], plan.sources[2]};
    // A source below 3 that another target will overwrite is read through
    // a copy made first.
    for (int target = 0; target < 3; ++target) {
        if (sources[target] >= 0 && sources[target] < 3 && sources[target] != target) {
            sources[target] = fcntl(sources[target], F_DUPFD_CLOEXEC, 3);
            if (sources[target] < 0) {
                return errno;
            }
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (sources[target] < 0) {
            close(target);
        } else if (sources[target] != target && dup2(sources[target], target) < 0) {
            return errno;
        }
    }
    for (int k = 0; k < plan.keptCount; ++k) {
        if (fcntl(plan.kept[k], F_SETFD, 0) != 0) {
            return errno;
        }
    }
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int k = 0; k < resetCount; ++k) {
        sigaction(resetInChildren[k], &byDefault, nullptr);
    }
#ifdef PIPEPAIR_FAULT_SEAM
    // The test build can interrupt a child here, where a terminal's Ctrl+C
    // may reach it: the signal waits in the mask and then acts as it would
    // on the program.
    if (getenv("PIPEPAIR_CHILD_INTERRUPT") != nullptr) {
        kill(getpid(), SIGINT);
    }
#endif
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.program, plan.argv, environ);
    return errno;
}

__attribute__((no_sanitize("address", "undefined"))) int runSecond(void* plan)
{
    report->secondError = placeAndExec(*static_cast<const layer::LaunchPlan*>(plan));
    _exit(127);
}

__attribute__((no_sanitize("address", "undefined"))) int runFirst(void* argument)
{
    const ChildStart* start = static_cast<const ChildStart*>(argument);
    if (start->refusal != 0) {
        report->secondError = start->refusal;
        _exit(127);
    }
    if (start->second != nullptr) {
        const pid_t pid = clone(runSecond, secondStack + sizeof(secondStack),
                                CLONE_VM | CLONE_VFORK | CLONE_PARENT | SIGCHLD,
                                const_cast<layer::LaunchPlan*>(start->second));
        report->secondPid = pid;
        if (pid < 0) {
            report->secondError = errno;
        }
        if (report->secondError != 0) {
            _exit(127);
        }
    }
    report->firstError = placeAndExec(*start->first);
    _exit(127);
}

} // namespace

namespace layer {

void noteCaughtSignal(int signalNumber, bool caught)
{
    int k = 0;
    while (k < resetCount && resetInChildren[k] != signalNumber) {
        ++k;
    }
    if (caught && k == resetCount && resetCount < MAX_RESET_SIGNALS) {
        resetInChildren[resetCount++] = signalNumber;
    } else if (!caught && k < resetCount && signalNumber != SIGPIPE) {
        resetInChildren[k] = resetInChildren[--resetCount];
    }
}

int runChildren(const LaunchPlan* first, const LaunchPlan* second, int refusal, pid_t* firstPid,
                LaunchOutcome* outcome)
{
    if (report == nullptr) {
        void* shared = mmap(nullptr, sizeof(LaunchOutcome), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            return errno;
        }
        report = static_cast<LaunchOutcome*>(shared);
    }
    *report = LaunchOutcome{0, 0, 0};
    // No handler of the tool's may run in a child that shares its memory.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    ChildStart start = {first, second, refusal};
    *firstPid =
        clone(runFirst, firstStack + sizeof(firstStack), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int code = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    *outcome = *report;
    return *firstPid < 0 ? code : 0;
}

} // namespace layer
