#pragma once

namespace layer {

// Finds the program a command line's first word names before any child
// exists, as execvp would, and sets *program to it: the name itself, or
// its path on PATH, written to found (room for PATH_MAX characters). A
// name with a slash is checked only when checkNow is set, for a child
// whose exec comes later: otherwise the exec itself says whether it runs.
// Returns 0 or the code execvp would leave.
int findProgram(const char* name, char* found, bool checkNow, const char** program);

} // namespace layer
