// A descriptor the tool was started with stays open across exec, so it is
// inheritable; the ones the tool opens it marks itself before each start.

#include "platform/inheritance.h"

bool canBeInherited(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}
