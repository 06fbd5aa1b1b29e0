#pragma once

#include "platform/posix/plans.h"

namespace layer {

// Finds the program before any child exists, as execvp would. A name with
// a slash is checked only when checkNow is set, for a child whose exec
// comes later: otherwise the exec itself says whether it runs. Returns 0
// or the code execvp would leave.
int findProgram(LaunchPlan* plan, bool checkNow);

} // namespace layer
