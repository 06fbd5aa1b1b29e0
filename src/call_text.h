#pragma once

#include "command_line.h"

// The texts the launch builds in its fixed buffers of TEXT_BUFFER_SIZE
// characters.

// Formats "call(name)" into errText. A name too long for the buffer is cut
// between two UTF-8 characters and ends in "..." before the closing
// parenthesis.
void formatCallText(char* errText, const char* call, const char* name);

// Joins a program's name, in double quotes where the command line would
// split it, and its argument list into cmdLine.
void formatCommandLine(char* cmdLine, const char* program, const char* args);
