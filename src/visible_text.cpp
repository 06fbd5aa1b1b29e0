#include "visible_text.h"

#include <cstring>

namespace {

void addByte(OutputLine* line, char byte)
{
    if (line->length == LINE_BUFFER_SIZE) {
        sendLine(line);
    }
    line->text[line->length++] = byte;
}

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// ^@ to ^_ for 0x00 to 0x1F, and ^? for 0x7F.
void addCaret(OutputLine* line, unsigned char byte)
{
    addByte(line, '^');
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
    for (; *text != '\0'; ++text) {
        addByte(line, *text);
    }
}

void addName(OutputLine* line, const char* name)
{
    for (; *name != '\0'; ++name) {
        const unsigned char byte = static_cast<unsigned char>(*name);
        if (isControl(byte)) {
            addCaret(line, byte);
        } else {
            addByte(line, *name);
        }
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
        if (isLineBreak(*p)) {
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
    fwrite(line->text, 1, line->length, line->stream);
    line->length = 0;
}
