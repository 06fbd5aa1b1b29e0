#pragma once

// The platform's own headers, not services.h: the files that define this
// service include it too, and the test build renames it (seam/services.txt).
#ifdef _WIN32
#include <windows.h>
#else
#include "posix/win32_services.h"
#endif

// Holds back what would end the tool while it starts the programs, from
// before the first start until the programs' lines or the report are out,
// so that no program runs on without its line: on POSIX every signal but
// those of a fault, blocked (a program never inherits the hold); on Windows
// a closed console, a logoff or a shutdown, whose end of the tool waits.
// Ctrl+C and Ctrl+Break are the tool's own routine's to take. FALSE, with
// the last error set, when the hold cannot be made.
BOOL holdEndingEvents();
// Lets them act again: one that came meanwhile acts at once. Without a
// hold it does nothing.
void releaseEndingEvents();
