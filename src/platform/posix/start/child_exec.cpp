// What every child does between its creation and its exec, however the
// layer creates it (clone_gate.cpp on Linux, fork_gate.cpp elsewhere): it places its three
// descriptors, resets what the tool changed, and execs. It may share the tool's memory, so it
// writes none of it and allocates nothing.

#include "platform/posix/start/child_exec.h"

#include <errno.h>
#include <signal.h>
#ifdef PIPEPAIR_FAULT_SEAM
#include <stdlib.h>
#endif
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace {

// The signals whose disposition the tool changed for itself; a child gets
// them at their default. A caught one would be reset by the exec itself,
// but its handler must not run in the child before that.
constexpr int MAX_RESET_SIGNALS = 8;
int resetInChildren[MAX_RESET_SIGNALS] = {SIGPIPE};
int resetCount = 1;

// Where the signal is in the list, or resetCount.
int resetIndexOf(int signalNumber)
{
    int k = 0;
    while (k < resetCount && resetInChildren[k] != signalNumber) {
        ++k;
    }
    return k;
}

#ifdef PIPEPAIR_FAULT_SEAM
// The test build can interrupt a child where a terminal's Ctrl+C may reach
// it: PIPEPAIR_CHILD_INTERRUPT names the moment, "created" (as soon as the
// child exists, before it resets anything) or "exec" (just before it lets
// signals in). The signal waits in the mask and then acts as it would on
// the program.
__attribute__((no_sanitize("address", "undefined"))) void interruptIfAsked(const char* moment)
{
    const char* asked = getenv("PIPEPAIR_CHILD_INTERRUPT");
    if (asked == nullptr) {
        return;
    }
    int k = 0;
    while (asked[k] != '\0' && asked[k] == moment[k]) {
        ++k;
    }
    if (asked[k] == moment[k]) {
        kill(getpid(), SIGINT);
    }
}
#endif

} // namespace

namespace layer {

__attribute__((no_sanitize("address", "undefined"))) int placeAndExec(const LaunchPlan& plan)
{
#ifdef PIPEPAIR_FAULT_SEAM
    interruptIfAsked("created");
#endif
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
    interruptIfAsked("exec");
#endif
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.program, plan.argv, environ);
    return errno;
}

void noteCaughtSignal(int signalNumber, bool caught)
{
    const int k = resetIndexOf(signalNumber);
    if (caught && k == resetCount && resetCount < MAX_RESET_SIGNALS) {
        resetInChildren[resetCount++] = signalNumber;
    } else if (!caught && k < resetCount && signalNumber != SIGPIPE) {
        resetInChildren[k] = resetInChildren[--resetCount];
    }
}

} // namespace layer
