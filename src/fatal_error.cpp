#include "fatal_error.h"

#include "platform/services.h"

#include <cstdio>
#include <cstring>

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
        fwrite(messageText, 1, strlen(messageText), stderr);
        LocalFree(messageText);
    } else {
        fputs("\n", stderr);
    }
    ExitProcess(1);
}
