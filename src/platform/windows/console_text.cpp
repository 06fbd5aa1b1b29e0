#include "../console_text.h"

#include <io.h>
#include <string.h>
#include <windows.h>

namespace {

// Bytes on their way to the console: a character that a piece of text left
// unfinished waits here for the rest of its bytes.
constexpr size_t PENDING_SIZE = 1024;
char pending[PENDING_SIZE];
size_t pendingLength;
// Each byte becomes at most one UTF-16 unit, a line feed two.
wchar_t wide[2 * PENDING_SIZE];

HANDLE consoleOf(FILE* stream)
{
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    DWORD mode = 0;
    if (handle == -1 || !GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode)) {
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(handle);
}

size_t characterLength(unsigned char lead, UINT codePage)
{
    if (codePage == CP_UTF8) {
        return lead >= 0xF0 && lead <= 0xF4   ? 4
               : lead >= 0xE0 && lead <= 0xEF ? 3
               : lead >= 0xC2 && lead <= 0xDF ? 2
                                              : 1;
    }
    return IsDBCSLeadByteEx(codePage, lead) ? 2 : 1;
}

// The length of the pending bytes' whole characters.
size_t wholeCharacters(UINT codePage)
{
    size_t k = 0;
    while (k < pendingLength) {
        const size_t length = characterLength(static_cast<unsigned char>(pending[k]), codePage);
        if (k + length > pendingLength) {
            break;
        }
        k += length;
    }
    return k;
}

// Writes the whole characters among the pending bytes and keeps the rest.
void writePending(HANDLE console)
{
    const UINT codePage = GetACP();
    const size_t whole = wholeCharacters(codePage);
    const int units = MultiByteToWideChar(codePage, 0, pending, static_cast<int>(whole), wide,
                                          static_cast<int>(PENDING_SIZE));
    // Line feeds become the carriage return and line feed of text mode,
    // from the end backwards, in place.
    int feeds = 0;
    for (int k = 0; k < units; ++k) {
        feeds += wide[k] == L'\n' ? 1 : 0;
    }
    for (int from = units - 1, to = units + feeds - 1; from >= 0; --from) {
        wide[to--] = wide[from];
        if (wide[from] == L'\n') {
            wide[to--] = L'\r';
        }
    }
    DWORD written = 0;
    WriteConsoleW(console, wide, static_cast<DWORD>(units + feeds), &written, nullptr);
    memmove(pending, pending + whole, pendingLength - whole);
    pendingLength -= whole;
}

} // namespace

void writeStreamText(FILE* stream, const char* text, size_t length)
{
    HANDLE console = consoleOf(stream);
    if (console == nullptr) {
        fwrite(text, 1, length, stream);
        return;
    }
    // Whatever the stream holds goes first.
    fflush(stream);
    while (length > 0) {
        const size_t room = PENDING_SIZE - pendingLength;
        const size_t part = length < room ? length : room;
        memcpy(pending + pendingLength, text, part);
        pendingLength += part;
        text += part;
        length -= part;
        writePending(console);
    }
}
