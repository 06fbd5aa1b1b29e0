// The argument vector holds the bytes the caller passed, with the shell's
// wildcards expanded, and a script runs through its interpreter with its
// arguments intact.

#include "platform/arguments.h"

const char USAGE_TEXT[] =
    "Usage:\n  pipepair program1 [arg_list] '<' in_file '|' program2 [arg_list] '>' out_file\n";

ToolArguments toolArguments(int argc, char** argv, Program2Index)
{
    return ToolArguments{argc, argv, nullptr, ARGUMENTS_WHOLE, -1};
}

bool runsThroughCommandShell(const char*)
{
    return false;
}

bool runsCommandShell(const char*)
{
    return false;
}
