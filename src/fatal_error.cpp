#include "fatal_error.h"

#include "platform/services.h"
#include "visible_text.h"

#include <stdio.h>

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
    OutputLine line;
    startLine(&line, stderr);
    addText(&line, "\n");
    // The description names a file or a program as the command line gave it.
    addName(&line, description);
    addText(&line, " failed on error ");
    addNumber(&line, static_cast<int>(code));
    addText(&line, ": ");
    if (messageText != nullptr) {
        addSystemText(&line, messageText);
        LocalFree(messageText);
    }
    // The stream's text mode turns this into the platform's line ending; the
    // system text's own "\r\n" would come out as "\r\r\n".
    addText(&line, "\n");
    sendLine(&line);
    // A signal held back while the programs started acts now, once the
    // report is out.
    releaseEndingEvents();
    ExitProcess(1);
}
