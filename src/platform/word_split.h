#pragma once

#include <stddef.h>

// The longest command line Windows accepts, and room for every word of it
// with the terminating null entry.
constexpr size_t MAX_COMMAND_LINE = 32768;
constexpr size_t MAX_COMMAND_WORDS = MAX_COMMAND_LINE / 2 + 2;

// Splits a command line into words the way a Windows C run-time builds its
// argument vector, so that a command line means the same on both platforms:
// blanks and tabs separate words, double quotes group, backslashes escape a
// double quote, and inside quotes a doubled double quote is a literal one.
// The first word, the program, ends at the closing quote or the first blank
// and knows no escapes.
//
// The words are written terminated into text (textSize characters), their
// starts into words, followed by a null entry. Returns the number of words,
// or -1 when text or words has too little room.
int splitCommandLine(const char* line, char* text, size_t textSize, char** words, size_t maxWords);

// The same for a command line as Windows holds it, in UTF-16. patterns gets
// one entry a word: true for a word that holds a wildcard character (* or ?)
// outside double quotes and none inside them, the words a wildcard expansion
// may replace. The program word is never one.
int splitCommandLine(const wchar_t* line, wchar_t* text, size_t textSize, wchar_t** words,
                     bool* patterns, size_t maxWords);
