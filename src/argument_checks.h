#pragma once

#include "command_line.h"
#include "platform/arguments.h"

// Refuses a command line that the argument vector does not hold as it was
// given, before anything of it is used: writes its report and ends the
// process with status 1.
void refuseIncompleteArguments(const ToolArguments& arguments);

// Refuses what no command line can carry safely: a program name holding a
// double quote; a program name or an argument that cmd.exe would act on,
// when the system runs program1 or program2 through it; and a name that
// wildcard expansion produced which cmd.exe would expand even inside
// quotes, or which would stand as cmd.exe's command (after /c, /k or /r)
// where its quotes would not keep it one name. Writes its report and ends
// the process with status 1.
void refuseUnsafeArguments(const PipeCommand& command, const ToolArguments& arguments);
