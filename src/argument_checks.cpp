#include "argument_checks.h"

#include "platform/arguments.h"
#include "visible_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void refuseIncompleteArguments(const ToolArguments& arguments)
{
    switch (arguments.fault) {
    case ARGUMENTS_WHOLE:
        return;
    case ARGUMENT_UNREPRESENTABLE:
        writeNumbered(stderr, "Unrepresentable argument at index ", arguments.faultIndex,
                      " (it holds a character that the active code page cannot represent).\n");
        break;
    case ARGUMENTS_TOO_MANY:
        writeNumbered(stderr, "Too many names at index ", arguments.faultIndex,
                      " (the wildcards matched more names than a command line can hold).\n");
        break;
    }
    exit(1);
}

namespace {

// cmd.exe acts on these wherever they stand: it runs commands after & and |,
// redirects at < and >, escapes with ^, expands at % and !, groups with the
// parentheses, and a double quote changes how it reads all of them.
bool isShellSpecial(char c)
{
    const unsigned char code = static_cast<unsigned char>(c);
    return code < 0x20 || code == 0x7F || (c != '\0' && strchr("&|<>^%!()\"", c) != nullptr);
}

// Parentheses are common in names ("Program Files (x86)") and mean nothing
// to cmd.exe inside a word; only at a command's start does one open a group.
bool isShellSpecialInName(char c)
{
    return c != '(' && c != ')' && isShellSpecial(c);
}

bool holds(const char* text, bool (*isSpecial)(char))
{
    for (; *text != '\0'; ++text) {
        if (isSpecial(*text)) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void refuseUnsafe(int index)
{
    writeNumbered(stderr, "Unsafe argument at index ", index,
                  " (a batch file runs in cmd.exe, which acts on & | < > ^ % ! ( ) \" and control "
                  "characters).\n");
    exit(1);
}

// Where each program and its arguments stand in the vector: from first up
// to, not including, end.
struct ProgramRange {
    int first;
    int end;
};

// Refuses a batch file's name or one of its arguments that cmd.exe would
// act on.
void refuseUnsafeProgram(ProgramRange range, char** argv)
{
    const char* name = argv[range.first];
    if (!runsThroughCommandShell(name)) {
        return;
    }
    if (name[0] == '(' || holds(name, isShellSpecialInName)) {
        refuseUnsafe(range.first);
    }
    for (int k = range.first + 1; k < range.end; ++k) {
        if (holds(argv[k], isShellSpecial)) {
            refuseUnsafe(k);
        }
    }
}

// The pipe argument's position; with in_file it follows the file, without
// it it is the first "|", since no argument of program1 is one.
int pipeIndex(const PipeCommand& command, char** argv)
{
    if (command.inFileIndex > 0) {
        return command.inFileIndex + 1;
    }
    int k = 2;
    while (strcmp(argv[k], "|") != 0) {
        ++k;
    }
    return k;
}

// Windows can hold no double quote in a file name, and in a command line
// one would end the quoted name early: the rest would become another
// program's name or its arguments.
void refuseQuoteInName(ProgramRange range, char** argv)
{
    if (strchr(argv[range.first], '"') != nullptr) {
        writeNumbered(stderr, "Improper program name at index ", range.first,
                      " (a program's name cannot hold a double quote).\n");
        exit(1);
    }
}

// Double quotes keep cmd.exe from acting on a produced name's & or ^, but it
// expands % and ! inside them as well.
void refuseUnquotableNames(ProgramRange range, char** argv, const bool* expanded)
{
    if (expanded == nullptr) {
        return;
    }
    for (int k = range.first; k < range.end; ++k) {
        if (expanded[k] && strpbrk(argv[k], "%!") != nullptr) {
            writeNumbered(stderr, "Unsafe name at index ", k,
                          " (a name that a wildcard matched may not hold % or !, which cmd.exe "
                          "expands even inside double quotes).\n");
            exit(1);
        }
    }
}

} // namespace

void refuseUnsafeArguments(const PipeCommand& command, const ToolArguments& arguments)
{
    char** argv = arguments.words;
    const int pipe = pipeIndex(command, argv);
    const ProgramRange programs[] = {
        {1, command.inFileIndex > 0 ? command.inFileIndex - 1 : pipe},
        {pipe + 1, command.outFileIndex > 0 ? command.outFileIndex - 1 : arguments.count},
    };
    for (const ProgramRange& range : programs) {
        refuseQuoteInName(range, argv);
    }
    for (const ProgramRange& range : programs) {
        refuseUnsafeProgram(range, argv);
    }
    for (const ProgramRange& range : programs) {
        refuseUnquotableNames(range, argv, arguments.expanded);
    }
}
