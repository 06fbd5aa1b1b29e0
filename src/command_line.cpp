#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool programNeedsQuotes(const char* name)
{
    return strpbrk(name, " \t") != nullptr;
}

size_t commandNameLength(const char* name)
{
    return strlen(name) + (programNeedsQuotes(name) ? 2 : 0);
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

// Appends one blank and the argument when the program's name and the grown
// list still fit a command line.
bool appendArgument(const char* program, char* args, const char* argument)
{
    const size_t used = commandNameLength(program) + strlen(args);
    const size_t length = strlen(argument);
    if (used + 1 + length > MAX_COMMAND_LINE_LENGTH) {
        return false;
    }
    char* end = args + strlen(args);
    *end = ' ';
    memcpy(end + 1, argument, length + 1);
    return true;
}

ParseOutcome outcome(ParseFault fault, int faultIndex, bool lhsComplete)
{
    return ParseOutcome{fault, faultIndex, lhsComplete};
}

} // namespace

ParseOutcome parsePipeCommand(int argc, const char* const* argv, PipeCommand* command)
{
    memset(command, 0, sizeof(*command));
    command->inFileIndex = -1;
    command->outFileIndex = -1;
    if (argc == 1) {
        return outcome(PARSE_USAGE, 0, false);
    }

    if (!copyProgram(command->lhsProgram, argv[1])) {
        return outcome(PARSE_TOO_LONG, 1, false);
    }
    int i = 2;
    while (i < argc && !isOperator(argv[i], '<') && !isOperator(argv[i], '|')) {
        if (!appendArgument(command->lhsProgram, command->lhsArgs, argv[i])) {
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
        if (!appendArgument(command->rhsProgram, command->rhsArgs, argv[j])) {
            return outcome(PARSE_TOO_LONG, j, true);
        }
        ++j;
    }
    if (j < argc) {
        if (j + 1 == argc) {
            return outcome(PARSE_IMPROPER, argc, true);
        }
        command->outFileIndex = j + 1;
    }
    return outcome(PARSE_ACCEPTED, 0, true);
}

namespace {

void writeLhsLine(const PipeCommand& command, char** argv)
{
    if (command.inFileIndex > 0) {
        fprintf(stderr, "LHS of Pipe: %s%s < %s\n", command.lhsProgram, command.lhsArgs,
                argv[command.inFileIndex]);
    } else {
        fprintf(stderr, "LHS of Pipe: %s%s\n", command.lhsProgram, command.lhsArgs);
    }
}

void writeRhsLine(const PipeCommand& command, char** argv)
{
    if (command.outFileIndex > 0) {
        fprintf(stderr, "RHS of Pipe: %s%s > %s\n", command.rhsProgram, command.rhsArgs,
                argv[command.outFileIndex]);
    } else {
        fprintf(stderr, "RHS of Pipe: %s%s\n", command.rhsProgram, command.rhsArgs);
    }
}

[[noreturn]] void refuse(const ParseOutcome& found)
{
    switch (found.fault) {
    case PARSE_USAGE:
        fputs("Usage:\n  pipepair program1 [arg_list] ^< in_file ^| program2 [arg_list] ^> "
              "out_file\n",
              stderr);
        break;
    case PARSE_TOO_LONG:
        fprintf(stderr,
                "Command-line too long at index %d (a program and its arguments may hold at "
                "most %d characters).\n",
                found.faultIndex, MAX_COMMAND_LINE_LENGTH);
        break;
    default:
        fprintf(stderr, "Improper command-line at index %d.\n", found.faultIndex);
        break;
    }
    exit(1);
}

} // namespace

PipeCommand parseCommandLine(int argc, char** argv)
{
    PipeCommand command;
    const ParseOutcome found = parsePipeCommand(argc, argv, &command);
    if (found.lhsComplete) {
        writeLhsLine(command, argv);
    }
    if (found.fault != PARSE_ACCEPTED) {
        refuse(found);
    }
    writeRhsLine(command, argv);
    return command;
}
