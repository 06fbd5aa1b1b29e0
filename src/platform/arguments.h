#pragma once

// What the platform makes of the tool's own command line and of the
// programs that the tool starts.

enum ArgumentsState {
    ARGUMENTS_WHOLE,
    // A word holds a character that the tool's 8-bit text cannot carry:
    // on Windows one the active code page cannot represent, which the
    // 8-bit text would hold as '?' or a look-alike.
    ARGUMENT_UNREPRESENTABLE,
    // The wildcards matched more names than the vector has room for; no
    // pipeline the grammar accepts holds that many.
    ARGUMENTS_TOO_MANY,
};

// The tool's argument vector: its words in the tool's 8-bit text, position
// 0 the tool's own name, and for each word whether the tool's own wildcard
// expansion put it there. On Windows the tool builds the vector itself from
// the process's UTF-16 command line, by the C run-time's rules, and expands
// the wildcards the caller did not quote, except in program1's and
// program2's names; elsewhere the shell has expanded them and the vector is
// main's.
struct ToolArguments {
    int count;
    char** words;
    // One entry a word: true for a name that a pattern matched, false for a
    // word as the caller wrote it. Null where the tool expands nothing.
    const bool* expanded;
    ArgumentsState state;
    // The position of the first word at fault (positions count the
    // expanded words), when state is not ARGUMENTS_WHOLE.
    int faultIndex;
};

// Which operator the word at index is: '<', '|' or '>' when it is that one
// character alone, else 0.
using OperatorAt = char (*)(const void* words, int index);
// The grammar's answer to where program2's name stands among words read
// through operatorAt; -1 when there is none.
using Program2Index = int (*)(int count, const void* words, OperatorAt operatorAt);

// The usage text, with the operators as the platform's own shell passes
// each as a word of its own: escaped with a caret in cmd.exe, quoted in a
// POSIX shell.
extern const char USAGE_TEXT[];

// Builds the vector, once, before anything else uses the command line.
// Where the tool expands wildcards, it asks program2Index where program2's
// name stands among the words as written, since no name is expanded there.
ToolArguments toolArguments(int argc, char** argv, Program2Index program2Index);

// True when the system runs the named program through cmd.exe, which parses
// the command line again: a Windows batch file.
bool runsThroughCommandShell(const char* programName);

// True when the program that Windows runs for the name is cmd.exe itself:
// the file's own name, in any folder and any case, with the trailing dots
// and blanks that Windows drops, named with or without its extension.
bool runsCommandShell(const char* programName);
