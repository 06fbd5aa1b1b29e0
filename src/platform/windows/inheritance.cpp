/*
 * Reads a handle's inherit flag; null, invalid or unreadable handles give false.
 */
#include "platform/inheritance.h"

bool canBeInherited(HANDLE handle)
{
    DWORD flags = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}
