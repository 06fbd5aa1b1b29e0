#pragma once

#include <stddef.h>

// The texts the launch builds: the programs' command lines and the failure
// text of a call.

// A call's failure text names the call and its argument in one line of a
// report: a name is cut to fit this many characters with the terminator.
constexpr size_t CALL_TEXT_SIZE = 100;

// Formats "call(name)" into errText, of CALL_TEXT_SIZE characters. A name
// too long for it is cut between two UTF-8 characters and ends in "..."
// before the closing parenthesis.
void formatCallText(char* errText, const char* call, const char* name);

// How a word is written into a command line, so that the C run-time's split
// (platform/word_split.h) gives back the word itself. An argument is
// enclosed in double quotes when it is empty or holds a blank, a tab or a
// double quote; inside the quotes its double quote is written \" and the
// backslashes before it, or before the closing quote, are doubled. A
// program's name, and a name that the tool's wildcard expansion produced,
// are quoted as well when they hold a character that cmd.exe splits words
// at or acts on (, ; = & | < > ^ ( )), so that cmd.exe, too, takes them
// whole; the caller's own words reach cmd.exe as the caller wrote them. A
// program's name is read without escapes and can hold no double quote.
size_t programWordLength(const char* name);
size_t argumentWordLength(const char* word, bool expanded);

// Writes the word at out, without a terminator, and returns its end.
char* writeProgramWord(char* out, const char* name);
char* writeArgumentWord(char* out, const char* word, bool expanded);
