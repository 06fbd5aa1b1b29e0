#pragma once

#include "command_line.h"

// Refuses a command line that the argument vector does not hold as it was
// given, before anything of it is used: writes its report and ends the
// process with status 1.
void refuseUnrepresentableArguments();

// Refuses a program name or an argument that cmd.exe would act on, when the
// system runs program1 or program2 through it: writes its report and ends
// the process with status 1.
void refuseUnsafeShellArguments(const PipeCommand& command, int argc, char** argv);
