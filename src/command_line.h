#pragma once

#include <stddef.h>
#include <stdint.h>

// Every text the tool builds lives in a buffer of this size: at most 99
// characters and the terminator.
constexpr int TEXT_BUFFER_SIZE = 100;

// A program's name joined with its argument list becomes its command line,
// which has to fit one text buffer.
constexpr int MAX_COMMAND_LINE_LENGTH = TEXT_BUFFER_SIZE - 1;

// A name is enclosed in double quotes in a command line when it holds a
// blank, a tab or a character that cmd.exe splits words at or acts on, so
// that the system, a program's run-time and cmd.exe all take it whole: a
// program's name always, an argument when the tool's wildcard expansion
// produced it (the caller's own arguments are joined as written).
bool needsQuotes(const char* name);
// The length a program's name takes in its command line.
size_t commandNameLength(const char* name);

struct PipeCommand {
    char lhsProgram[TEXT_BUFFER_SIZE];
    char lhsArgs[TEXT_BUFFER_SIZE];
    int32_t inFileIndex;
    char rhsProgram[TEXT_BUFFER_SIZE];
    char rhsArgs[TEXT_BUFFER_SIZE];
    int32_t outFileIndex;
};

enum ParseFault {
    PARSE_ACCEPTED,
    PARSE_USAGE,
    PARSE_IMPROPER,
    PARSE_TOO_LONG,
    // The one argument asks for the help text or the version: no pipeline.
    PARSE_HELP,
    PARSE_VERSION,
};

// What the parse found, so that its caller can write the lines in order.
struct ParseOutcome {
    ParseFault fault;
    int faultIndex;
    bool lhsComplete;
};

// The parse core: fills the record and reports what it found. Writes nothing.
// expanded, one entry an argument, marks the names the tool's wildcard
// expansion produced; null when there are none.
ParseOutcome parsePipeCommand(int argc, const char* const* argv, const bool* expanded,
                              PipeCommand* command);

// Writes the LHS and RHS lines and returns the record; on any fault writes its
// report and ends the process with status 1. The help text and the version
// go to standard output and end the process with status 0.
PipeCommand parseCommandLine(int argc, char** argv, const bool* expanded);
