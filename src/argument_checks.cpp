#include "argument_checks.h"

#include "platform/arguments.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void refuseUnrepresentableArguments()
{
    const int index = firstUnrepresentableArgument();
    if (index < 0) {
        return;
    }
    fprintf(stderr,
            "Unrepresentable argument at index %d (it holds a character that the active code "
            "page cannot represent).\n",
            index);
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
    fprintf(stderr,
            "Unsafe argument at index %d (a batch file runs in cmd.exe, which acts on "
            "& | < > ^ %% ! ( ) \" and control characters).\n",
            index);
    exit(1);
}

// Refuses the program at position first or one of its arguments, which run
// up to position end.
void refuseUnsafeProgram(int first, int end, char** argv)
{
    if (!runsThroughCommandShell(argv[first])) {
        return;
    }
    if (argv[first][0] == '(' || holds(argv[first], isShellSpecialInName)) {
        refuseUnsafe(first);
    }
    for (int k = first + 1; k < end; ++k) {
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

} // namespace

void refuseUnsafeShellArguments(const PipeCommand& command, int argc, char** argv)
{
    const int pipe = pipeIndex(command, argv);
    refuseUnsafeProgram(1, command.inFileIndex > 0 ? command.inFileIndex - 1 : pipe, argv);
    refuseUnsafeProgram(pipe + 1, command.outFileIndex > 0 ? command.outFileIndex - 1 : argc, argv);
}
