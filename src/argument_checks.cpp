#include "argument_checks.h"

#include "platform/arguments.h"
#include "visible_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

bool sameLetters(const char* text, const char* lower)
{
    for (; *text != '\0' && *lower != '\0'; ++text, ++lower) {
        const char c = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
        if (c != *lower) {
            return false;
        }
    }
    return *text == *lower;
}

// cmd.exe by its name, with or without a folder and an extension.
bool isCommandShell(const char* name)
{
    const char* last = name;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') {
            last = p + 1;
        }
    }
    return sameLetters(last, "cmd") || sameLetters(last, "cmd.exe");
}

bool isCommandSwitch(const char* word)
{
    return sameLetters(word, "/c") || sameLetters(word, "/k") || sameLetters(word, "/r");
}

// The first word after cmd.exe's /c, /k or /r is the command it runs, and
// cmd.exe takes the quotes off a command that starts with one whenever it
// holds a blank or a special character: a matched name there would become
// a command of cmd.exe's own (a&b.txt runs a), and an @ at its start turns
// echoing off. Where the caller wrote the word, it stands as written.
void refuseMatchedCommand(ProgramRange range, char** argv, const bool* expanded)
{
    if (expanded == nullptr || !isCommandShell(argv[range.first])) {
        return;
    }
    int k = range.first + 1;
    while (k < range.end && !isCommandSwitch(argv[k])) {
        ++k;
    }
    const int command = k + 1;
    if (command < range.end && expanded[command] && strpbrk(argv[command], " \t,;=&|<>^()@")) {
        writeNumbered(stderr, "Unsafe name at index ", command,
                      " (a name that a wildcard matched cannot be cmd.exe's command when it "
                      "holds a blank or one of , ; = & | < > ^ ( ) @, since cmd.exe takes its "
                      "quotes off).\n");
        exit(1);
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
    for (const ProgramRange& range : programs) {
        refuseMatchedCommand(range, argv, arguments.expanded);
    }
}
