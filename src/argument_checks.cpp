#include "argument_checks.h"

#include "platform/arguments.h"
#include "visible_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void refuseIncompleteArguments(const ToolArguments& arguments)
{
    switch (arguments.state) {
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

// Refuses a batch file's name or one of its arguments that cmd.exe would
// act on.
void refuseUnsafeProgram(WordRange range, char** argv)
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

// Windows can hold no double quote in a file name, and in a command line
// one would end the quoted name early: the rest would become another
// program's name or its arguments.
void refuseQuoteInName(WordRange range, char** argv)
{
    if (strchr(argv[range.first], '"') != nullptr) {
        writeNumbered(stderr, "Improper program name at index ", range.first,
                      " (a program's name cannot hold a double quote).\n");
        exit(1);
    }
}

// Double quotes keep cmd.exe from acting on a produced name's & or ^, but it
// expands % and ! inside them as well.
void refuseUnquotableNames(WordRange range, char** argv, const bool* expanded)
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

// cmd.exe reads its whole command line again after /c or /k, quotes and
// switches as it likes, so a name that a wildcard matched stays one word
// nowhere among its arguments: none may hold a character that cmd.exe
// takes as syntax or as a word's end, quoted or not (% and ! are refused
// for every program above). The caller's own
// words stand as the caller wrote them.
void refuseMatchedNamesForCommandShell(WordRange range, char** argv, const bool* expanded)
{
    if (expanded == nullptr || !runsCommandShell(argv[range.first])) {
        return;
    }
    for (int k = range.first + 1; k < range.end; ++k) {
        if (expanded[k] && strpbrk(argv[k], " \t,;=&|<>^()@") != nullptr) {
            writeNumbered(stderr, "Unsafe name at index ", k,
                          " (a name that a wildcard matched cannot be an argument of cmd.exe "
                          "when it holds a blank or one of , ; = & | < > ^ ( ) @, since "
                          "cmd.exe reads its command line again).\n");
            exit(1);
        }
    }
}

} // namespace

void refuseUnsafeArguments(const PipeCommand& command, const ToolArguments& arguments)
{
    char** argv = arguments.words;
    const WordRange programs[] = {command.lhsWords, command.rhsWords};
    for (const WordRange& range : programs) {
        refuseQuoteInName(range, argv);
    }
    for (const WordRange& range : programs) {
        refuseUnsafeProgram(range, argv);
    }
    for (const WordRange& range : programs) {
        refuseUnquotableNames(range, argv, arguments.expanded);
    }
    for (const WordRange& range : programs) {
        refuseMatchedNamesForCommandShell(range, argv, arguments.expanded);
    }
}
