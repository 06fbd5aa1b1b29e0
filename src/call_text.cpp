#include "call_text.h"

#include <string.h>

namespace {

// Appends at most count characters of text, never past the buffer's end.
void appendBounded(char* buffer, const char* text, size_t count)
{
    size_t used = strlen(buffer);
    for (; count > 0 && *text != '\0' && used < TEXT_BUFFER_SIZE - 1; --count) {
        buffer[used++] = *text++;
    }
    buffer[used] = '\0';
}

constexpr size_t WHOLE = static_cast<size_t>(-1);

// UTF-8 continuation bytes are 10xxxxxx: a cut before one would split a
// character, so it moves back to the character's first byte. A character
// has at most three of them, so other 8-bit text loses no more than that.
size_t characterBoundary(const char* text, size_t cut)
{
    for (int back = 0; back < 3 && cut > 0; ++back) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) {
            break;
        }
        --cut;
    }
    return cut;
}

} // namespace

void formatCallText(char* errText, const char* call, const char* name)
{
    static const char cutMark[] = "...";
    const size_t room = TEXT_BUFFER_SIZE - 1 - strlen(call) - strlen("()");
    errText[0] = '\0';
    appendBounded(errText, call, WHOLE);
    appendBounded(errText, "(", WHOLE);
    if (strlen(name) <= room) {
        appendBounded(errText, name, WHOLE);
    } else {
        appendBounded(errText, name, characterBoundary(name, room - strlen(cutMark)));
        appendBounded(errText, cutMark, WHOLE);
    }
    appendBounded(errText, ")", WHOLE);
}

// The parse keeps each program's command line within its buffer, so the
// join cuts nothing; it is bounded all the same.
void formatCommandLine(char* cmdLine, const char* program, const char* args)
{
    const bool quoted = needsQuotes(program);
    cmdLine[0] = '\0';
    if (quoted) {
        appendBounded(cmdLine, "\"", WHOLE);
    }
    appendBounded(cmdLine, program, WHOLE);
    if (quoted) {
        appendBounded(cmdLine, "\"", WHOLE);
    }
    appendBounded(cmdLine, args, WHOLE);
}
