// The gate on Linux, built from clones. A child is a clone that shares the
// tool's memory and runs while the tool waits (as vfork does), on a stack
// of its own. Given two programs, the first child starts the second one as
// the tool's own child, waits for that exec, and execs its own program only
// once the second's exec has succeeded.

#include "platform/posix/start/gate.h"

#include "platform/posix/start/child_exec.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>
#ifdef PIPEPAIR_HAVE_VALGRIND_H
#include <sys/mman.h>
#include <valgrind/valgrind.h>
#endif

namespace {

// Where the children's outcome reaches the tool. A child shares the
// tool's memory, so a variable of the tool's serves; it is in a page the
// tool has touched already, and costs no system call.
layer::LaunchOutcome sharedOutcome;
layer::LaunchOutcome* report = &sharedOutcome;

// Each child needs little stack: it calls a few system calls and execve.
// Both run on one: the second below the frame of the first, which waits
// meanwhile, so that the two touch the same page or two.
constexpr size_t CHILD_STACK_BYTES = size_t{16} * 1024;
alignas(16) unsigned char childStack[CHILD_STACK_BYTES];
// Room left for the first child's frame and its call of clone, which the
// second child's stack, below it, must not reach while the first waits in
// clone. Measured on x86-64 (a stack painted below the frame, clone given
// a stack elsewhere): runFirst's frame takes 16 bytes below its frame
// address when optimized and 80 at -O0; glibc's clone, assembly that puts
// the function and its argument on the new stack, adds its return address
// (8 bytes); musl's, a C function with variable arguments ahead of its
// assembly, 120. At most 200 of the 512.
constexpr size_t FIRST_FRAME_BYTES = 512;

struct ChildStart {
    const layer::LaunchPlan* first;
    const layer::LaunchPlan* second;
    int refusal;
};

__attribute__((no_sanitize("address", "undefined"))) int runSecond(void* plan)
{
    report->secondError = layer::placeAndExec(*static_cast<const layer::LaunchPlan*>(plan));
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
        unsigned char* const frame = static_cast<unsigned char*>(__builtin_frame_address(0));
        unsigned char* const below = frame - FIRST_FRAME_BYTES;
        unsigned char* const secondTop =
            below - reinterpret_cast<uintptr_t>(below) % alignof(max_align_t);
        const pid_t pid =
            clone(runSecond, secondTop, CLONE_VM | CLONE_VFORK | CLONE_PARENT | SIGCHLD,
                  const_cast<layer::LaunchPlan*>(start->second));
        report->secondPid = pid;
        if (pid < 0) {
            report->secondError = errno;
        }
        if (report->secondError != 0) {
            _exit(127);
        }
    }
    report->firstError = layer::placeAndExec(*start->first);
    _exit(127);
}

// valgrind runs a clone that would share the tool's memory as a copy of
// the tool (which the tool still waits for, as for a vfork): there the
// outcome goes through a page that every copy shares. valgrind says so
// itself; a native run never maps the page.
int prepareReport()
{
#ifdef PIPEPAIR_HAVE_VALGRIND_H
    if (RUNNING_ON_VALGRIND && report == &sharedOutcome) {
        void* shared = mmap(nullptr, sizeof(layer::LaunchOutcome), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            return errno;
        }
        report = static_cast<layer::LaunchOutcome*>(shared);
    }
#endif
    return 0;
}

} // namespace

namespace layer {

int runChildren(const LaunchPlan* first, const LaunchPlan* second, int refusal, pid_t* firstPid,
                LaunchOutcome* outcome)
{
    const int unready = prepareReport();
    if (unready != 0) {
        return unready;
    }
    *report = LaunchOutcome{0, 0, 0};
    // No handler of the tool's may run in a child that shares its memory.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    ChildStart start = {first, second, refusal};
    *firstPid =
        clone(runFirst, childStack + sizeof(childStack), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int code = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    *outcome = *report;
    return *firstPid < 0 ? code : 0;
}

} // namespace layer
