// A terminal takes the bytes in the user's own character set, the one the
// names are in.

#include "platform/console_text.h"

void writeStreamText(FILE* stream, const char* text, size_t length)
{
    fwrite(text, 1, length, stream);
}
