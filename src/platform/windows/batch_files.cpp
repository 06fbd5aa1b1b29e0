/*
 * Tells from a program's name alone whether it is a batch file, by its extension in either case;
 * no file is looked up.
 */
#include "platform/arguments.h"

#include <cstring>
#include <windows.h>

namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool endsWithExtension(const char* name, size_t length, const char* extension)
{
    const size_t extensionLength = strlen(extension);
    if (length < extensionLength) {
        return false;
    }
    const char* start = name + length - extensionLength;
    for (size_t k = 0; k < extensionLength; ++k) {
        // Only the name's letters are folded, so the extension must be passed in lower case.
        if (asciiLower(start[k]) != extension[k]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool runsThroughCommandShell(const char* programName)
{
    // Windows ignores trailing dots and blanks in a file name.
    size_t length = strlen(programName);
    // "run.BAT. " shrinks from 9 characters to 7 and still matches.
    while (length > 0 && (programName[length - 1] == '.' || programName[length - 1] == ' ')) {
        --length;
    }
    return endsWithExtension(programName, length, ".bat") ||
           endsWithExtension(programName, length, ".cmd");
}
