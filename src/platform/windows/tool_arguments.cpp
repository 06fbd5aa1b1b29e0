// The tool's argument vector on Windows, built from the process's UTF-16
// command line: split by the C run-time's rules, its unquoted wildcards
// expanded here (but for the programs' names), each word turned into the
// active code page's 8-bit text.
#include "../arguments.h"

#include "../word_split.h"
#include "ascii_case.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

// Room for the words as written and the names their patterns match: as
// many words as one command line of the longest length can hold, and the
// text of two such lines. More names than that are refused as too many.
constexpr size_t VECTOR_TEXT_SIZE = 256 * 1024;
constexpr int MAX_VECTOR_WORDS = 16384;

wchar_t wideText[MAX_COMMAND_LINE + 1];
wchar_t* wideWords[MAX_COMMAND_WORDS];
bool patterns[MAX_COMMAND_WORDS];

// A pattern's directory part and one name it matched; and a word read back
// from its 8-bit text.
constexpr size_t MAX_WIDE_NAME = MAX_COMMAND_LINE + MAX_PATH;
wchar_t matchedName[MAX_WIDE_NAME + 1];
wchar_t readBack[MAX_WIDE_NAME + 1];

char vectorText[VECTOR_TEXT_SIZE];
char* vectorWords[MAX_VECTOR_WORDS + 1];
bool vectorExpanded[MAX_VECTOR_WORDS];

struct VectorBuilder {
    size_t used;
    int count;
    ArgumentsState state;
    int faultIndex;
};

void setFault(VectorBuilder* vector, ArgumentsState state, int index)
{
    vector->state = state;
    vector->faultIndex = index;
}

// True when the 8-bit text holds the word as it was: the active code page
// turns what it cannot represent into '?' or a best-fit look-alike, and a
// lone surrogate into U+FFFD.
bool holdsWord(const char* bytes, int byteCount, const wchar_t* word, int units)
{
    if (units == 0) {
        return true;
    }
    const int back = MultiByteToWideChar(CP_ACP, 0, bytes, byteCount, readBack, MAX_WIDE_NAME);
    return back == units &&
           memcmp(readBack, word, static_cast<size_t>(units) * sizeof(wchar_t)) == 0;
}

// Appends the word in the active code page; on the first word that does not
// fit or cannot be represented, records the fault and appends nothing more.
void addWord(VectorBuilder* vector, const wchar_t* word, bool expanded)
{
    if (vector->state != ARGUMENTS_WHOLE) {
        return;
    }
    if (vector->count == MAX_VECTOR_WORDS) {
        setFault(vector, ARGUMENTS_TOO_MANY, vector->count);
        return;
    }
    const int units = static_cast<int>(wcslen(word));
    char* bytes = vectorText + vector->used;
    // Room for the word's bytes, its terminator aside; a room of none would
    // ask the conversion for the size instead.
    const int room = static_cast<int>(VECTOR_TEXT_SIZE - vector->used) - 1;
    if (room < 0 || (units > 0 && room == 0)) {
        setFault(vector, ARGUMENTS_TOO_MANY, vector->count);
        return;
    }
    const int byteCount =
        units == 0 ? 0 : WideCharToMultiByte(CP_ACP, 0, word, units, bytes, room, nullptr, nullptr);
    if (units > 0 && byteCount == 0) {
        setFault(vector,
                 GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ARGUMENTS_TOO_MANY
                                                             : ARGUMENT_UNREPRESENTABLE,
                 vector->count);
        return;
    }
    if (!holdsWord(bytes, byteCount, word, units)) {
        setFault(vector, ARGUMENT_UNREPRESENTABLE, vector->count);
        return;
    }
    bytes[byteCount] = '\0';
    vectorWords[vector->count] = bytes;
    vectorExpanded[vector->count] = expanded;
    vector->used += static_cast<size_t>(byteCount) + 1;
    ++vector->count;
}

// A word such as /? or /x is a switch, never a pattern at the drive's root:
// a root pattern is written with a backslash (\*.txt) or a drive (C:\*.txt).
bool isSwitch(const wchar_t* word)
{
    return word[0] == L'/' && wcspbrk(word + 1, L"/\\") == nullptr;
}

bool isDotEntry(const wchar_t* name)
{
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// The length of the pattern's directory part, which each matched name
// keeps as the caller wrote it.
size_t directoryLength(const wchar_t* pattern)
{
    size_t length = 0;
    for (size_t k = 0; pattern[k] != L'\0'; ++k) {
        if (pattern[k] == L'\\' || pattern[k] == L'/' || pattern[k] == L':') {
            length = k + 1;
        }
    }
    return length;
}

// The order of names in a folder listing, whatever order the file system
// keeps them in: letters alike in either case, then by their bytes.
int compareNames(const char* a, const char* b)
{
    size_t k = 0;
    while (a[k] != '\0' && asciiLower(a[k]) == asciiLower(b[k])) {
        ++k;
    }
    const int folded =
        static_cast<unsigned char>(asciiLower(a[k])) - static_cast<unsigned char>(asciiLower(b[k]));
    return folded != 0 ? folded : strcmp(a, b);
}

// compareNames for qsort, over entries of the vector's words.
int compareWordEntries(const void* left, const void* right)
{
    return compareNames(*static_cast<char* const*>(left), *static_cast<char* const*>(right));
}

// Appends the names that the pattern matches, in order; false when it
// matches none, and the word then stands as written. A matched name that
// cannot be represented is reported at the pattern's first position, since
// the order of the names is the tool's own.
bool expandPattern(VectorBuilder* vector, const wchar_t* pattern)
{
    WIN32_FIND_DATAW found;
    HANDLE search =
        FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    const size_t directory = directoryLength(pattern);
    const int first = vector->count;
    do {
        if (isDotEntry(found.cFileName)) {
            continue;
        }
        memcpy(matchedName, pattern, directory * sizeof(wchar_t));
        // The checked form, which MSVC asks for (C4996): the folder part of
        // a word and a file's name always fit.
        wcscpy_s(matchedName + directory, MAX_WIDE_NAME + 1 - directory, found.cFileName);
        addWord(vector, matchedName, true);
    } while (vector->state == ARGUMENTS_WHOLE && FindNextFileW(search, &found));
    FindClose(search);
    if (vector->state == ARGUMENT_UNREPRESENTABLE) {
        vector->faultIndex = first;
    }
    if (vector->state != ARGUMENTS_WHOLE) {
        return true;
    }
    qsort(vectorWords + first, static_cast<size_t>(vector->count - first), sizeof(char*),
          compareWordEntries);
    return vector->count > first;
}

char operatorOfWideWord(const void* words, int index)
{
    const wchar_t* word = static_cast<const wchar_t* const*>(words)[index];
    const bool alone = word[0] != L'\0' && word[1] == L'\0';
    return alone && (word[0] == L'<' || word[0] == L'|' || word[0] == L'>')
               ? static_cast<char>(word[0])
               : 0;
}

} // namespace

const char USAGE_TEXT[] =
    "Usage:\n  pipepair program1 [arg_list] ^< in_file ^| program2 [arg_list] ^> out_file\n";

ToolArguments toolArguments(int, char**, Program2Index program2Index)
{
    VectorBuilder vector = {0, 0, ARGUMENTS_WHOLE, -1};
    const int count = splitCommandLine(GetCommandLineW(), wideText, MAX_COMMAND_LINE + 1, wideWords,
                                       patterns, MAX_COMMAND_WORDS);
    if (count < 0) {
        setFault(&vector, ARGUMENTS_TOO_MANY, 1);
    }
    // A program's name is taken as written, as cmd.exe takes a command's:
    // a pattern there would run whichever file matched first.
    const int program2 = program2Index(count, wideWords, operatorOfWideWord);
    for (int k = 0; k < count && vector.state == ARGUMENTS_WHOLE; ++k) {
        const bool programName = k == 1 || k == program2;
        const bool pattern = patterns[k] && !isSwitch(wideWords[k]) && !programName;
        if (!pattern || !expandPattern(&vector, wideWords[k])) {
            addWord(&vector, wideWords[k], false);
        }
    }
    // A process started with an empty command line has no name at position 0.
    if (vector.count == 0) {
        addWord(&vector, L"", false);
    }
    vectorWords[vector.count] = nullptr;
    return ToolArguments{vector.count, vectorWords, vectorExpanded, vector.state,
                         vector.faultIndex};
}
