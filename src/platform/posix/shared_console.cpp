// On POSIX the tool always has the console that the programs share: there
// is none to join.

#include "platform/shared_console.h"

void joinConsoleWithoutWindow() {}

void leaveJoinedConsole() {}
