#include "fatal_error.h"

#include "platform/services.h"

#include <cstdio>
#include <cstring>

namespace {

size_t lengthWithoutLineBreak(const char* text)
{
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
        --length;
    }
    return length;
}

} // namespace

void printError(const char* description)
{
    // First, so that nothing done here can change the code being reported.
    const DWORD code = GetLastError();
    char* messageText = nullptr;
    // System texts may hold inserts such as "%1"; with no arguments to fill
    // them, only ignoring them yields the text instead of a failed lookup or
    // a read of arguments that are not there.
    FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&messageText), 0, nullptr);
    fprintf(stderr, "\n%s failed on error %d: ", description, static_cast<int>(code));
    if (messageText != nullptr) {
        fwrite(messageText, 1, lengthWithoutLineBreak(messageText), stderr);
        LocalFree(messageText);
    }
    // The stream's text mode turns this into the platform's line ending; the
    // system text's own "\r\n" would come out as "\r\r\n".
    fputs("\n", stderr);
    ExitProcess(1);
}
