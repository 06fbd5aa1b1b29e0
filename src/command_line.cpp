#include "command_line.h"

#include "visible_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

bool needsQuotes(const char* name)
{
    return strpbrk(name, " \t,;=&|<>^()") != nullptr;
}

size_t commandNameLength(const char* name)
{
    return strlen(name) + (needsQuotes(name) ? 2 : 0);
}

namespace {

bool isOperator(const char* argument, char op)
{
    return argument[0] == op && argument[1] == '\0';
}

// Copies the program's name when it fits a command line on its own.
bool copyProgram(char* program, const char* name)
{
    if (commandNameLength(name) > MAX_COMMAND_LINE_LENGTH) {
        return false;
    }
    memcpy(program, name, strlen(name) + 1);
    return true;
}

// Appends one blank and the argument, quoted when asked to, when the
// program's name and the grown list still fit a command line.
bool appendArgument(const char* program, char* args, const char* argument, bool quoted)
{
    const size_t used = commandNameLength(program) + strlen(args);
    const size_t length = strlen(argument);
    const size_t quotes = quoted ? 2 : 0;
    if (used + 1 + length + quotes > MAX_COMMAND_LINE_LENGTH) {
        return false;
    }
    char* end = args + strlen(args);
    *end++ = ' ';
    if (quoted) {
        *end++ = '"';
    }
    memcpy(end, argument, length);
    end += length;
    if (quoted) {
        *end++ = '"';
    }
    *end = '\0';
    return true;
}

bool quotedInList(const char* const* argv, const bool* expanded, int index)
{
    return expanded != nullptr && expanded[index] && needsQuotes(argv[index]);
}

ParseOutcome outcome(ParseFault fault, int faultIndex, bool lhsComplete)
{
    return ParseOutcome{fault, faultIndex, lhsComplete};
}

// Only a lone word is an option, so a program of that name still runs
// whenever it has a pipeline around it.
ParseFault informationAskedFor(int argc, const char* const* argv)
{
    if (argc != 2) {
        return PARSE_ACCEPTED;
    }
    const char* word = argv[1];
    if (strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0 || strcmp(word, "/?") == 0) {
        return PARSE_HELP;
    }
    if (strcmp(word, "--version") == 0) {
        return PARSE_VERSION;
    }
    return PARSE_ACCEPTED;
}

} // namespace

ParseOutcome parsePipeCommand(int argc, const char* const* argv, const bool* expanded,
                              PipeCommand* command)
{
    memset(command, 0, sizeof(*command));
    command->inFileIndex = -1;
    command->outFileIndex = -1;
    if (argc == 1) {
        return outcome(PARSE_USAGE, 0, false);
    }
    const ParseFault information = informationAskedFor(argc, argv);
    if (information != PARSE_ACCEPTED) {
        return outcome(information, 0, false);
    }

    if (!copyProgram(command->lhsProgram, argv[1])) {
        return outcome(PARSE_TOO_LONG, 1, false);
    }
    int i = 2;
    while (i < argc && !isOperator(argv[i], '<') && !isOperator(argv[i], '|')) {
        if (!appendArgument(command->lhsProgram, command->lhsArgs, argv[i],
                            quotedInList(argv, expanded, i))) {
            return outcome(PARSE_TOO_LONG, i, false);
        }
        ++i;
    }
    if (i == argc) {
        return outcome(PARSE_IMPROPER, argc, false);
    }
    if (isOperator(argv[i], '<')) {
        if (i + 2 >= argc) {
            return outcome(PARSE_IMPROPER, argc, false);
        }
        command->inFileIndex = i + 1;
        i += 2;
        if (!isOperator(argv[i], '|')) {
            return outcome(PARSE_IMPROPER, i, true);
        }
    }
    if (i + 1 == argc) {
        return outcome(PARSE_IMPROPER, argc, true);
    }

    if (!copyProgram(command->rhsProgram, argv[i + 1])) {
        return outcome(PARSE_TOO_LONG, i + 1, true);
    }
    int j = i + 2;
    while (j < argc && !isOperator(argv[j], '>')) {
        if (!appendArgument(command->rhsProgram, command->rhsArgs, argv[j],
                            quotedInList(argv, expanded, j))) {
            return outcome(PARSE_TOO_LONG, j, true);
        }
        ++j;
    }
    if (j < argc) {
        if (j + 1 == argc) {
            return outcome(PARSE_IMPROPER, argc, true);
        }
        // Nothing after out_file may be dropped unseen: a wildcard that
        // matched several files, or a word meant for program2.
        if (j + 2 < argc) {
            return outcome(PARSE_IMPROPER, j + 2, true);
        }
        command->outFileIndex = j + 1;
    }
    return outcome(PARSE_ACCEPTED, 0, true);
}

namespace {

#ifndef PIPEPAIR_VERSION
#error "the build passes the project's version as PIPEPAIR_VERSION"
#endif

const char USAGE_TEXT[] =
    "Usage:\n  pipepair program1 [arg_list] ^< in_file ^| program2 [arg_list] ^> out_file\n";

const char HELP_TEXT[] =
    "\n"
    "Runs program1 and program2 without a shell, the standard output of\n"
    "program1 joined to the standard input of program2 by a pipe. \"< in_file\"\n"
    "and \"> out_file\" are optional; without them program1 reads the standard\n"
    "input of pipepair and program2 writes its standard output.\n"
    "\n"
    "Each of <, | and > must reach pipepair as an argument of its own: escape\n"
    "it with a caret in cmd.exe (^<  ^|  ^>), quote it in a POSIX shell\n"
    "('<'  '|'  '>'). Only the bare character is an operator. Nothing may\n"
    "follow out_file.\n"
    "\n"
    "Options, each only as the one argument:\n"
    "  --help, -h, /?  write this text\n"
    "  --version       write the version\n"
    "\n"
    "Exit status: 0 once program2 has ended, whatever either program returned;\n"
    "1 after the usage text alone, a refused command line or a failed operation.\n"
    "\n"
    "The manual: \"man pipepair\"; in the Windows .zip, README.txt.\n";

const char VERSION_TEXT[] = "pipepair " PIPEPAIR_VERSION "\n"
                            "Copyright (c) 2026 the pipepair developers. MIT License.\n";

// "LHS of Pipe: " or "RHS of Pipe: ", the program and its list, and the
// operator with its file when one was given.
void writeSideLine(const char* label, const char* program, const char* args, const char* op,
                   const char* file)
{
    OutputLine line;
    startLine(&line, stderr);
    addText(&line, label);
    addName(&line, program);
    addName(&line, args);
    if (file != nullptr) {
        addText(&line, op);
        addName(&line, file);
    }
    addText(&line, "\n");
    sendLine(&line);
}

const char* fileAt(char** argv, int index)
{
    return index > 0 ? argv[index] : nullptr;
}

void writeTooLong(int index)
{
    OutputLine line;
    startLine(&line, stderr);
    addText(&line, "Command-line too long at index ");
    addNumber(&line, index);
    addText(&line, " (a program and its arguments may hold at most ");
    addNumber(&line, MAX_COMMAND_LINE_LENGTH);
    addText(&line, " characters).\n");
    sendLine(&line);
}

// Asked for, so it goes to standard output, where a pager can read it; a
// text that could not be written all the same ends with status 1.
[[noreturn]] void answer(const ParseOutcome& found)
{
    if (found.fault == PARSE_HELP) {
        fputs(USAGE_TEXT, stdout);
        fputs(HELP_TEXT, stdout);
    } else {
        fputs(VERSION_TEXT, stdout);
    }
    const bool written = fflush(stdout) == 0 && ferror(stdout) == 0;
    exit(written ? 0 : 1);
}

[[noreturn]] void refuse(const ParseOutcome& found)
{
    switch (found.fault) {
    case PARSE_USAGE:
        fputs(USAGE_TEXT, stderr);
        break;
    case PARSE_TOO_LONG:
        writeTooLong(found.faultIndex);
        break;
    default:
        writeNumbered(stderr, "Improper command-line at index ", found.faultIndex, ".\n");
        break;
    }
    exit(1);
}

} // namespace

PipeCommand parseCommandLine(int argc, char** argv, const bool* expanded)
{
    PipeCommand command;
    const ParseOutcome found = parsePipeCommand(argc, argv, expanded, &command);
    if (found.fault == PARSE_HELP || found.fault == PARSE_VERSION) {
        answer(found);
    }
    if (found.lhsComplete) {
        writeSideLine("LHS of Pipe: ", command.lhsProgram, command.lhsArgs, " < ",
                      fileAt(argv, command.inFileIndex));
    }
    if (found.fault != PARSE_ACCEPTED) {
        refuse(found);
    }
    writeSideLine("RHS of Pipe: ", command.rhsProgram, command.rhsArgs, " > ",
                  fileAt(argv, command.outFileIndex));
    return command;
}
