#pragma once

#include <stddef.h>
#include <stdio.h>

// Writes the tool's 8-bit text to the stream. On Windows a console shows
// 8-bit text in its own code page, which need not be the one the text is
// in: a stream on a console gets the text as UTF-16 through WriteConsoleW,
// with the line endings the stream's text mode would give it. A stream on
// a file or a pipe gets the bytes unchanged.
void writeStreamText(FILE* stream, const char* text, size_t length);
