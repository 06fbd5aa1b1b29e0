#pragma once

#include <stddef.h>
#include <stdio.h>

// A line on its way to a stream, gathered so that it normally leaves in one
// write: standard error is unbuffered, and a line written piece by piece
// would cost a system call a piece.
constexpr size_t LINE_BUFFER_SIZE = 512;

struct OutputLine {
    FILE* stream;
    size_t length;
    char text[LINE_BUFFER_SIZE];
};

void startLine(OutputLine* line, FILE* stream);

// The tool's own text, as it stands.
void addText(OutputLine* line, const char* text);

// A name or an argument from the command line. Its control characters are
// shown in caret notation (^J, ^[, ^?), so that no name can end the line,
// forge a line of the tool's or reach the terminal as a control sequence.
// Bytes from 0x80 up are the name's own characters and stay as they are.
void addName(OutputLine* line, const char* name);

// A number in decimal, with its sign when it is negative. Formatted here
// rather than by the C library, whose formatted output on an unbuffered
// stream gathers its text in a buffer of several KiB on the stack.
void addNumber(OutputLine* line, int number);

// The system's text for an error code, without its line ending: a line
// break inside it becomes one blank and any other control character is shown
// as in a name, so the text stays on the report's line.
void addSystemText(OutputLine* line, const char* text);

// Writes what is gathered and empties the line.
void sendLine(OutputLine* line);

// Writes the tool's own text as it stands, such as a progress line.
void writeText(FILE* stream, const char* text);

// Writes the tool's own text with one number in it, such as a refusal that
// names an argument's position.
void writeNumbered(FILE* stream, const char* before, int number, const char* after);
