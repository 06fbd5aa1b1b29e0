#pragma once

// The platform's own headers, not services.h: the files that define this
// service include it too, and in the test build services.h renames it.
#ifdef _WIN32
#include <windows.h>
#else
#include "posix/win32_services.h"
#endif

// A tool without a console (a detached start, a service, a GUI program's
// helper) joins a console without a window before it starts the programs,
// so that both programs, and the console programs they start in turn, share
// it as they would the tool's own. The console is made for a helper process
// that holds nothing of the run, so that its host holds no copy of the
// programs' handles (Wine's host of a console keeps those of the process it
// was made for until the console's last process has ended). The tool's
// standard handles stay as they were. Where no such console can be had the
// tool stays without one. With a console, and on POSIX, where the terminal
// or whatever the caller gave is the console, it does nothing.
void joinConsoleWithoutWindow();
// Leaves the joined console to the programs; without one it does nothing.
void leaveJoinedConsole();
