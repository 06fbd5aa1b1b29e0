#pragma once

#include "platform/arguments.h"
#include "platform/command_line_limit.h"

#include <stddef.h>
#include <stdint.h>

// Every text the tool builds for a program lives in a buffer of this size:
// a command line as long as the system takes and its terminator.
constexpr size_t TEXT_BUFFER_SIZE = COMMAND_LINE_LIMIT + 1;

// A program's name joined with its argument list becomes its command line,
// which has to fit one text buffer.
constexpr size_t MAX_COMMAND_LINE_LENGTH = TEXT_BUFFER_SIZE - 1;

// Where a program's words stand in the argument vector: its name at first,
// its arguments after it up to, not including, end.
struct WordRange {
    int32_t first;
    int32_t end;
};

// Each program's command line is its name, written as the command line
// holds it (call_text.h), and its argument list: each argument after one
// blank, quoted where the split would not give it back whole, or where
// cmd.exe would act on a name that a wildcard matched. The argument list
// is the command line's tail; the name is also kept as it was given, for
// the reports and the checks.
//
// The texts lie one after another in texts, each given the room that its
// words can take, at most TEXT_BUFFER_SIZE characters: a short command
// line's texts share the record's first page, where buffers of the longest
// line would each touch a page of their own.
struct PipeCommand {
    char* lhsProgram;
    char* lhsArgs;
    int32_t inFileIndex;
    char* rhsProgram;
    char* rhsArgs;
    int32_t outFileIndex;
    // Written by the parse, as the programs get them; writable, as
    // CreateProcessA asks.
    char* lhsCmdLine;
    char* rhsCmdLine;
    WordRange lhsWords;
    WordRange rhsWords;
    char texts[4 * TEXT_BUFFER_SIZE];
};

enum ParseVerdict {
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
    ParseVerdict verdict;
    int faultIndex;
    bool lhsComplete;
};

// Where program2's name stands by the grammar: after the first "|", or
// after the "|" that follows in_file; -1 when there is none. The grammar
// reads the words through operatorAt, so that it can place them before
// they are the tool's 8-bit vector.
int program2Index(int count, const void* words, OperatorAt operatorAt);

// The parse core: fills the record and reports what it found. Writes nothing.
// expanded, one entry an argument, marks the names the tool's wildcard
// expansion produced; null when there are none.
ParseOutcome parsePipeCommand(int argc, const char* const* argv, const bool* expanded,
                              PipeCommand* command);

// Fills the record and writes the LHS and RHS lines; on any fault writes its
// report and ends the process with status 1. The help text and the version
// go to standard output and end the process with status 0.
void parseCommandLine(int argc, char** argv, const bool* expanded, PipeCommand* command);
