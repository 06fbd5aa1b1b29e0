#pragma once

// What the platform makes of the tool's own command line and of the
// programs that the tool starts.

// The position of the first argument after the tool's own name that the
// argument vector does not hold as it was given, or -1 when every one
// arrived whole. On Windows the 8-bit vector holds a character that the
// active code page cannot represent as '?' or a look-alike.
int firstUnrepresentableArgument();

// True when the system runs the named program through cmd.exe, which parses
// the command line again: a Windows batch file.
bool runsThroughCommandShell(const char* programName);
