/*
 * Gathers output in the fixed buffer of an OutputLine and passes it to writeStreamText in large
 * pieces. startLine has to run first, since the struct has no initial values. The add functions
 * then append in call order through addByte and addBytes, which send a full buffer on before
 * storing more. What remains in the buffer needs a closing sendLine to go out.
 */
#include "visible_text.h"

#include "platform/console_text.h"

#include <string.h>

namespace {

void addByte(OutputLine* line, char byte)
{
    // Checked before the store, so length may rest at LINE_BUFFER_SIZE between calls without the
    // index passing the end.
    if (line->length == LINE_BUFFER_SIZE) {
        sendLine(line);
    }
    line->text[line->length++] = byte;
}

// Copies a run at once: every launch writes its echo lines through here,
// and they are mostly plain bytes.
void addBytes(OutputLine* line, const char* bytes, size_t count)
{
    while (count > 0) {
        if (line->length == LINE_BUFFER_SIZE) {
            sendLine(line);
        }
        // At least 1 after the check above, so the loop advances: with length 500 and count 600,
        // the parts are 12, 512 and 76.
        const size_t room = LINE_BUFFER_SIZE - line->length;
        const size_t part = count < room ? count : room;
        memcpy(line->text + line->length, bytes, part);
        line->length += part;
        bytes += part;
        count -= part;
    }
}

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// ^@ to ^_ for 0x00 to 0x1F, and ^? for 0x7F.
void addCaret(OutputLine* line, unsigned char byte)
{
    addByte(line, '^');
    // Flipping bit 0x40 turns 0x0A into 'J' and 0x7F into '?'.
    addByte(line, static_cast<char>(byte ^ 0x40));
}

bool isLineBreak(char byte)
{
    return byte == '\r' || byte == '\n';
}

} // namespace

void startLine(OutputLine* line, FILE* stream)
{
    line->stream = stream;
    line->length = 0;
}

void addText(OutputLine* line, const char* text)
{
    addBytes(line, text, strlen(text));
}

void addName(OutputLine* line, const char* name)
{
    while (*name != '\0') {
        size_t plain = 0;
        while (name[plain] != '\0' && !isControl(static_cast<unsigned char>(name[plain]))) {
            ++plain;
        }
        addBytes(line, name, plain);
        name += plain;
        if (*name != '\0') {
            addCaret(line, static_cast<unsigned char>(*name));
            ++name;
        }
    }
}

void addNumber(OutputLine* line, int number)
{
    // The magnitude as unsigned, so that the most negative number has one.
    unsigned int magnitude = static_cast<unsigned int>(number);
    if (number < 0) {
        // Unsigned wraparound keeps this defined: -5 gives 5, and -2147483648 gives 2147483648.
        magnitude = 0 - magnitude;
    }
    char digits[16];
    size_t count = 0;
    // Runs at least once, so zero yields a digit; digits arrive lowest first and are read back in
    // reverse.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (number < 0) {
        addByte(line, '-');
    }
    while (count > 0) {
        addByte(line, digits[--count]);
    }
}

void addSystemText(OutputLine* line, const char* text)
{
    const char* ending = text + strlen(text);
    while (ending > text && isLineBreak(ending[-1])) {
        --ending;
    }
    for (const char* p = text; p < ending; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        // Tested before isControl, which also matches CR and LF and would print carets.
        if (isLineBreak(*p)) {
            // One blank for a whole run: "a\r\nb" becomes "a b".
            if (p == text || !isLineBreak(p[-1])) {
                addByte(line, ' ');
            }
        } else if (isControl(byte)) {
            addCaret(line, byte);
        } else {
            addByte(line, *p);
        }
    }
}

void sendLine(OutputLine* line)
{
    writeStreamText(line->stream, line->text, line->length);
    line->length = 0;
}

void writeText(FILE* stream, const char* text)
{
    OutputLine line;
    startLine(&line, stream);
    addText(&line, text);
    sendLine(&line);
}

void writeNumbered(FILE* stream, const char* before, int number, const char* after)
{
    OutputLine line;
    startLine(&line, stream);
    addText(&line, before);
    addNumber(&line, number);
    addText(&line, after);
    sendLine(&line);
}
