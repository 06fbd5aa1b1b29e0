// The gate with POSIX calls alone, built from vforks (every POSIX system
// has vfork, though the standard has dropped it). A child shares the
// tool's memory while the tool waits for its exec, so it leaves a failed
// exec's code in a variable of the tool's, and the tool needs no descriptor
// of its own for the children: it starts them where the three standard
// descriptors, the two files and the pipe fill its table. Given two
// programs, the second one's child comes first; only once its exec has
// succeeded does the first one's child exec. Should the second fail, the
// first one's child still exists and ends at once without running its
// program, so that the held-back start has its process either way.

#include "platform/posix/start/gate.h"

#include "platform/posix/pipes.h"
#include "platform/posix/start/child_exec.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>
#ifdef PIPEPAIR_HAVE_VALGRIND_H
#include <valgrind/valgrind.h>
#endif

namespace {

// What a child left: its exec's code. Written by the child alone, until its
// exec or its end, while the tool waits.
volatile int childError;

// valgrind runs a vfork as a fork that the tool does not wait for: there a
// child's code comes through a pipe that closes on its exec, read to its
// end. valgrind says so itself; a native run opens no pipe.
bool childrenAreCopies()
{
#ifdef PIPEPAIR_HAVE_VALGRIND_H
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

// The code a copied child wrote before its end, or 0 once its exec closed
// the pipe.
int readReport(int fd)
{
    int code = 0;
    ssize_t got = 0;
    do {
        got = read(fd, &code, sizeof(code));
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof(code)) ? code : 0;
}

// Creates a child that runs the plan, or that ends at once without running
// anything when given none. 0 with *pid set and the child's code in
// *error, or the code of the creation.
__attribute__((no_sanitize("address", "undefined"))) int startChild(const layer::LaunchPlan* plan,
                                                                    pid_t* pid, int* error)
{
    int report[2] = {-1, -1};
    if (childrenAreCopies() && layer::openClosingPipe(report) != 0) {
        return errno;
    }
    childError = 0;
    const pid_t child = vfork();
    if (child == 0) {
        if (plan != nullptr) {
            childError = layer::placeAndExec(*plan);
        }
        if (report[1] >= 0) {
            const int code = childError;
            const ssize_t written = write(report[1], &code, sizeof(code));
            (void)written;
        }
        _exit(127);
    }
    const int code = errno;
    if (report[1] >= 0) {
        close(report[1]);
        if (child > 0) {
            childError = readReport(report[0]);
        }
        close(report[0]);
    }
    if (child < 0) {
        return code;
    }
    *pid = child;
    *error = childError;
    return 0;
}

// The second child first, then the first, which execs only if the second's
// exec succeeded. 0 once both were tried; a first child that could not be
// created has no pid, and where the second runs its creation's code stands
// for its exec's.
int runGated(const layer::LaunchPlan& first, const layer::LaunchPlan& second, pid_t* firstPid,
             layer::LaunchOutcome* outcome)
{
    const int secondCode = startChild(&second, &outcome->secondPid, &outcome->secondError);
    if (secondCode != 0) {
        outcome->secondError = secondCode;
    }
    const bool secondRuns = outcome->secondError == 0;
    const int firstCode = startChild(secondRuns ? &first : nullptr, firstPid, &outcome->firstError);
    if (firstCode != 0) {
        *firstPid = 0;
        if (secondRuns) {
            outcome->firstError = firstCode;
        }
    }
    return 0;
}

} // namespace

namespace layer {

int runChildren(const LaunchPlan* first, const LaunchPlan* second, int refusal, pid_t* firstPid,
                LaunchOutcome* outcome)
{
    *outcome = LaunchOutcome{0, 0, 0};
    // No handler of the tool's may run in a child that shares its memory.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    int code = 0;
    if (second != nullptr && refusal == 0) {
        code = runGated(*first, *second, firstPid, outcome);
    } else {
        code = startChild(refusal == 0 ? first : nullptr, firstPid, &outcome->firstError);
        if (refusal != 0) {
            outcome->secondError = refusal;
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return code;
}

} // namespace layer
