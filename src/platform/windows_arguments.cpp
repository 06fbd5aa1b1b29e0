#include "arguments.h"

#include "word_split.h"

#include <cstring>
#include <windows.h>

namespace {

// The command line with every character that matters to the split kept and
// every other one replaced by a stand-in: REPRESENTED or LOST.
char standInLine[MAX_COMMAND_LINE + 1];
char standInWords[MAX_COMMAND_LINE + 1];
char* standInArgv[MAX_COMMAND_WORDS];

constexpr char REPRESENTED = 'a';
constexpr char LOST = '?';

// True when the character (one UTF-16 unit, or a surrogate pair) comes back
// unchanged from the active code page; best-fit look-alikes do not.
bool survivesCodePage(const wchar_t* character, int units)
{
    char bytes[8];
    const int length =
        WideCharToMultiByte(CP_ACP, 0, character, units, bytes, sizeof(bytes), nullptr, nullptr);
    wchar_t back[2];
    return length > 0 && MultiByteToWideChar(CP_ACP, 0, bytes, length, back, 2) == units &&
           memcmp(back, character, static_cast<size_t>(units) * sizeof(wchar_t)) == 0;
}

char standIn(const wchar_t* character, int units)
{
    const wchar_t c = character[0];
    if (c == L' ' || c == L'\t' || c == L'"' || c == L'\\') {
        return static_cast<char>(c);
    }
    // Every code page Windows offers as the active one holds ASCII.
    if (c < 0x80 || survivesCodePage(character, units)) {
        return REPRESENTED;
    }
    return LOST;
}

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
        if (asciiLower(start[k]) != extension[k]) {
            return false;
        }
    }
    return true;
}

} // namespace

int firstUnrepresentableArgument()
{
    const wchar_t* p = GetCommandLineW();
    size_t used = 0;
    while (*p != L'\0' && used < MAX_COMMAND_LINE) {
        const int units = IS_HIGH_SURROGATE(p[0]) && IS_LOW_SURROGATE(p[1]) ? 2 : 1;
        standInLine[used++] = standIn(p, units);
        p += units;
    }
    standInLine[used] = '\0';
    // Split by the same rules as the run-time's start-up code, so that a
    // word's number is the position the caller gave it (the vector's too,
    // unless a wildcard before it was expanded).
    const int count = splitCommandLine(standInLine, standInWords, sizeof(standInWords), standInArgv,
                                       sizeof(standInArgv) / sizeof(standInArgv[0]));
    for (int k = 1; k < count; ++k) {
        if (strchr(standInArgv[k], LOST) != nullptr) {
            return k;
        }
    }
    return -1;
}

bool runsThroughCommandShell(const char* programName)
{
    // Windows ignores trailing dots and blanks in a file name.
    size_t length = strlen(programName);
    while (length > 0 && (programName[length - 1] == '.' || programName[length - 1] == ' ')) {
        --length;
    }
    return endsWithExtension(programName, length, ".bat") ||
           endsWithExtension(programName, length, ".cmd");
}
