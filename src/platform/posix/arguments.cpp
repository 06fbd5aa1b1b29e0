#include "platform/arguments.h"

// The argument vector holds the bytes the caller passed, and a script runs
// through its interpreter with its arguments intact.

int firstUnrepresentableArgument()
{
    return -1;
}

bool runsThroughCommandShell(const char*)
{
    return false;
}
