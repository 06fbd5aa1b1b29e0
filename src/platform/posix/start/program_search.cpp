// The program a command line names, found before any child exists: a
// name with a slash as it is, any other on PATH in execvp's order and with
// its errors. Windows searches for a program itself as CreateProcessA
// starts it; here the search is the tool's, so that the child has nothing
// to do but exec, and so that a suspended start learns at once whether its
// program is there.

#include "platform/posix/start/program_search.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What execve would say of one candidate, asked without running it: 0 for
// a regular file the tool may execute.
int candidateCode(const char* path)
{
    struct stat status;
    if (access(path, X_OK) != 0 || stat(path, &status) != 0) {
        return errno;
    }
    return S_ISREG(status.st_mode) ? 0 : EACCES;
}

// Past the codes that execvp goes on after, the shells' search also goes
// on past an entry that cannot name the program: one whose path to it is
// too long, in all or in one of its names, or loops through its links.
bool searchGoesOn(int code)
{
    return code == ENOENT || code == ESTALE || code == ENOTDIR || code == ENODEV ||
           code == ETIMEDOUT || code == ENAMETOOLONG || code == ELOOP;
}

// What execve would say of the name in one entry of PATH (an empty one is
// the current directory), with the candidate's path left in found.
int entryCode(char* found, const char* entry, size_t entryLength, const char* name,
              size_t nameLength)
{
    if (entryLength + 1 + nameLength + 1 > PATH_MAX) {
        return ENAMETOOLONG;
    }
    memcpy(found, entry, entryLength);
    size_t used = entryLength;
    if (entryLength > 0) {
        found[used++] = '/';
    }
    memcpy(found + used, name, nameLength + 1);
    return candidateCode(found);
}

// execvp's search: each entry of PATH in turn, past files that are missing
// or that the tool may not execute (in a folder it may not search, too),
// past an entry that is no folder or names no program, and past one that
// no path can hold; EACCES when one was refused and none found, else the
// code of the last entry tried. Unlike execvp it never hands a file to a shell: that
// is left to the exec, which fails with ENOEXEC.
int searchPath(const char* name, char* found)
{
    const char* path = getenv("PATH");
    if (path == nullptr) {
        path = "/bin:/usr/bin";
    }
    const size_t nameLength = strlen(name);
    bool refused = false;
    int lastCode = ENOENT;
    for (const char* entry = path;; ++entry) {
        const char* end = entry + strcspn(entry, ":");
        const size_t entryLength = static_cast<size_t>(end - entry);
        if (entryLength < PATH_MAX) {
            const int code = entryCode(found, entry, entryLength, name, nameLength);
            if (code == 0) {
                return 0;
            }
            refused = refused || code == EACCES;
            if (code != EACCES && !searchGoesOn(code)) {
                return code;
            }
            lastCode = code;
        }
        entry = end;
        if (*entry == '\0') {
            return refused ? EACCES : lastCode;
        }
    }
}

} // namespace

namespace layer {

int findProgram(const char* name, char* found, bool checkNow, const char** program)
{
    if (strchr(name, '/') == nullptr) {
        const int code = searchPath(name, found);
        if (code == 0) {
            *program = found;
        }
        return code;
    }
    *program = name;
    return checkNow ? candidateCode(name) : 0;
}

} // namespace layer
