/*
 * Judges by a program's name alone whether it is a batch file or the command shell itself,
 * comparing the end of the name once its trailing dots and blanks are left out.
 */
#include "ascii_case.h"
#include "platform/arguments.h"

#include <string.h>
#include <windows.h>

namespace {

// The extension must be passed in lower case, since only the name's letters are folded.
bool endsWithExtension(const char* name, size_t length, const char* extension)
{
    const size_t extensionLength = strlen(extension);
    // A shorter name would put start before the name's first byte.
    if (length < extensionLength) {
        return false;
    }
    const char* start = name + length - extensionLength;
    for (size_t k = 0; k < extensionLength; ++k) {
        if (asciiLower(start[k]) != extension[k]) {
            return false;
        }
    }
    return true;
}

// Windows ignores trailing dots and blanks in a file name.
size_t lengthAsRun(const char* name)
{
    size_t length = strlen(name);
    while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) {
        --length;
    }
    return length;
}

// The last part of a path: after its last folder separator or drive colon.
const char* fileNamePart(const char* name)
{
    const char* last = name;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') {
            last = p + 1;
        }
    }
    return last;
}

// Equal lengths make the suffix test a whole-name match: "xcmd" ends in "cmd" but has four
// characters, not three.
bool isNamed(const char* name, size_t length, const char* lower)
{
    return length == strlen(lower) && endsWithExtension(name, length, lower);
}

} // namespace

bool runsThroughCommandShell(const char* programName)
{
    const size_t length = lengthAsRun(programName);
    // "run.BAT. " counts as 7 characters and matches ".bat"; a folder in front doesn't matter.
    return endsWithExtension(programName, length, ".bat") ||
           endsWithExtension(programName, length, ".cmd");
}

bool runsCommandShell(const char* programName)
{
    const char* name = fileNamePart(programName);
    // A path ending in a separator leaves length 0, which matches neither name.
    const size_t length = lengthAsRun(name);
    return isNamed(name, length, "cmd") || isNamed(name, length, "cmd.exe");
}
