// The gate with POSIX calls alone, built from forks. A child is a fork of
// the tool; it reports a failed exec through a pipe that closes on exec, so
// the tool reads either the code or, once the exec has succeeded, the end of
// the pipe. Given two programs, the first child waits on a pipe of its own
// before it places anything; the tool starts the second one, and only once
// that exec has succeeded lets the first one exec.

#include "platform/posix/gate.h"

#include "platform/posix/child_exec.h"
#include "platform/posix/pipes.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

namespace {

// A pipe between the tool and a child, read from `from` and written into
// `to`; both ends close on exec. A report goes from the child to the tool,
// the gate from the tool to the child.
struct Channel {
    int from;
    int to;
};

int openChannel(Channel* channel)
{
    int ends[2];
    if (layer::openClosingPipe(ends) != 0) {
        return errno;
    }
    *channel = Channel{ends[0], ends[1]};
    return 0;
}

void closeChannel(const Channel& channel)
{
    close(channel.from);
    close(channel.to);
}

// Whether size bytes arrived in one read; a signal does not end the wait.
bool readWhole(int fd, void* buffer, size_t size)
{
    ssize_t got = 0;
    do {
        got = read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(size);
}

// What the child wrote: its code, or 0 when the pipe ended without one.
int readCode(int fd)
{
    int code = 0;
    return readWhole(fd, &code, sizeof(code)) ? code : 0;
}

[[noreturn]] void reportAndExit(int fd, int code)
{
    const ssize_t written = write(fd, &code, sizeof(code));
    (void)written;
    _exit(127);
}

// Forks a child that runs the plan, or only reports the refusal when one is
// given. 0 with *pid set, or the fork's code. The tool then holds only the
// report's `from`; given a gate, the child first waits for a byte from it
// and ends without running anything when the gate closes empty.
int forkChild(const layer::LaunchPlan& plan, int refusal, const Channel& report,
              const Channel* gate, pid_t* pid)
{
    *pid = fork();
    if (*pid == 0) {
        close(report.from);
        if (refusal != 0) {
            reportAndExit(report.to, refusal);
        }
        if (gate != nullptr) {
            close(gate->to);
            char go = 0;
            if (!readWhole(gate->from, &go, 1)) {
                _exit(127);
            }
        }
        reportAndExit(report.to, layer::placeAndExec(plan));
    }
    const int code = errno;
    close(report.to);
    return *pid < 0 ? code : 0;
}

// The first child alone: 0 once it exists, with its exec's outcome.
int runAlone(const layer::LaunchPlan& plan, int refusal, pid_t* pid, layer::LaunchOutcome* outcome)
{
    Channel report = {-1, -1};
    int code = openChannel(&report);
    if (code != 0) {
        return code;
    }
    code = forkChild(plan, refusal, report, nullptr, pid);
    if (code == 0) {
        const int childCode = readCode(report.from);
        (refusal != 0 ? outcome->secondError : outcome->firstError) = childCode;
    }
    close(report.from);
    return code;
}

// The first child exists before the second and execs only after it, once
// the tool has seen the second's exec succeed.
int runGated(const layer::LaunchPlan& first, const layer::LaunchPlan& second, pid_t* firstPid,
             layer::LaunchOutcome* outcome)
{
    Channel gate = {-1, -1};
    Channel firstReport = {-1, -1};
    int code = openChannel(&gate);
    if (code != 0) {
        return code;
    }
    code = openChannel(&firstReport);
    if (code != 0) {
        closeChannel(gate);
        return code;
    }
    code = forkChild(first, 0, firstReport, &gate, firstPid);
    close(gate.from);
    if (code != 0) {
        close(gate.to);
        close(firstReport.from);
        return code;
    }
    Channel secondReport = {-1, -1};
    outcome->secondError = openChannel(&secondReport);
    if (outcome->secondError == 0) {
        outcome->secondError = forkChild(second, 0, secondReport, nullptr, &outcome->secondPid);
        if (outcome->secondError == 0) {
            outcome->secondError = readCode(secondReport.from);
        }
        close(secondReport.from);
    }
    if (outcome->secondError == 0) {
        const char go = 1;
        const ssize_t written = write(gate.to, &go, 1);
        (void)written;
    }
    close(gate.to);
    outcome->firstError = readCode(firstReport.from);
    close(firstReport.from);
    return 0;
}

} // namespace

namespace layer {

int runChildren(const LaunchPlan* first, const LaunchPlan* second, int refusal, pid_t* firstPid,
                LaunchOutcome* outcome)
{
    *outcome = LaunchOutcome{0, 0, 0};
    // No handler of the tool's may run in a child before it has reset the
    // signals the tool catches.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    const int code = second != nullptr && refusal == 0
                         ? runGated(*first, *second, firstPid, outcome)
                         : runAlone(*first, refusal, firstPid, outcome);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return code;
}

} // namespace layer
