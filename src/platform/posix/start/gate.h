#pragma once

// The gate. Windows can create a process suspended and let it run later;
// here a suspended start creates no process and holds its program back, and
// the next start runs both: the held-back first program execs only once the
// second program's exec has succeeded. So a suspended program never runs a
// single instruction when the program started after it cannot run, and the
// tool can end it as Windows ends a process that never ran. Built with
// clone on Linux (clone_gate.cpp) and with vfork elsewhere (fork_gate.cpp).
// Neither needs a descriptor of its own.

#include "platform/posix/start/plans.h"

#include <sys/types.h>

namespace layer {

struct LaunchOutcome {
    int firstError;
    int secondError;
    pid_t secondPid;
};

// Runs first's program, and second's before it when given, behind the gate.
// A refusal (the code why a second program could not even be prepared)
// closes the gate at once: the first child then ends without running its
// program. Returns once both execs are done or failed: 0 once the first
// child exists, with *firstPid set and the outcome in *outcome, else the
// code of the first child's creation. Where the second child comes first
// (the fork gate), a first child that cannot be created after it leaves 0
// all the same, with *firstPid 0 and, when the second runs, the creation's
// code as the first's exec's.
int runChildren(const LaunchPlan* first, const LaunchPlan* second, int refusal, pid_t* firstPid,
                LaunchOutcome* outcome);

} // namespace layer
