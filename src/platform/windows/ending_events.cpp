// The hold on the console events that would end the tool while it starts
// the programs: a closed console, a logoff or a shutdown. The system calls
// the routines on a thread of its own and ends the process once they have
// returned (or after some seconds); this routine, asked first, returns only
// once the start is over, so that a program1 created suspended is let run
// and both lines are out before the end. Ctrl+C and Ctrl+Break pass on to
// the tool's own routine at once.

#include "platform/ending_events.h"

namespace {

volatile LONG starting;
bool routineAdded;

BOOL WINAPI endOnlyOnceStarted(DWORD ctrlType)
{
    if (ctrlType != CTRL_C_EVENT && ctrlType != CTRL_BREAK_EVENT) {
        while (InterlockedCompareExchange(&starting, 0, 0) != 0) {
            Sleep(1);
        }
    }
    return FALSE;
}

} // namespace

BOOL holdEndingEvents()
{
    InterlockedExchange(&starting, 1);
    if (!routineAdded) {
        if (!SetConsoleCtrlHandler(endOnlyOnceStarted, TRUE)) {
            InterlockedExchange(&starting, 0);
            return FALSE;
        }
        routineAdded = true;
    }
    return TRUE;
}

void releaseEndingEvents()
{
    InterlockedExchange(&starting, 0);
}
