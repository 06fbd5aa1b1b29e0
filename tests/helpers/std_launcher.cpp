// Starts a program as a GUI or service parent, or a build tool, may: with no
// standard input (a NULL handle) and one handle, a copy of the launcher's
// own standard output, as both its standard output and its standard error.
// Ends with the program's exit code. Windows only.
//   std_launcher [--extra] PROGRAM [ARG...]
// With --extra the launcher also holds an inheritable handle of its own that
// the program inherits, the write end of a pipe, and once the program has
// ended writes "extra handle: released" when nothing holds that end any
// more, or "extra handle: held".

#include <cstring>
#include <windows.h>

namespace {

char commandLine[32768];
size_t used;

void put(char c)
{
    if (used < sizeof(commandLine) - 1) {
        commandLine[used++] = c;
    }
}

// Quotes a word by the C run-time's rules, so that the program's argument
// vector holds it unchanged.
void putWord(const char* word)
{
    if (used > 0) {
        put(' ');
    }
    if (*word != '\0' && strpbrk(word, " \t\"") == nullptr) {
        while (*word != '\0') {
            put(*word++);
        }
        return;
    }
    put('"');
    for (;; ++word) {
        size_t backslashes = 0;
        while (*word == '\\') {
            ++backslashes;
            ++word;
        }
        if (*word == '\0' || *word == '"') {
            // Backslashes before a quote, the closing one included, are doubled.
            for (size_t k = 0; k < backslashes * 2; ++k) {
                put('\\');
            }
            if (*word == '\0') {
                break;
            }
            put('\\');
            put('"');
        } else {
            for (size_t k = 0; k < backslashes; ++k) {
                put('\\');
            }
            put(*word);
        }
    }
    put('"');
}

// Whether some process still holds the pipe's write end, without waiting.
bool writeEndHeld(HANDLE readEnd)
{
    DWORD available = 0;
    return PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) ||
           GetLastError() != ERROR_BROKEN_PIPE;
}

void say(HANDLE output, const char* text)
{
    DWORD written = 0;
    WriteFile(output, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    const bool extra = argc > 1 && strcmp(argv[1], "--extra") == 0;
    const int first = extra ? 2 : 1;
    if (argc <= first) {
        return 2;
    }
    for (int k = first; k < argc; ++k) {
        putWord(argv[k]);
    }
    commandLine[used] = '\0';
    HANDLE output = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                         &output, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return 2;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    HANDLE extraRead = nullptr;
    HANDLE extraWrite = nullptr;
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    if (extra && !CreatePipe(&extraRead, &extraWrite, &inheritable, 0)) {
        return 2;
    }
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child)) {
        return 2;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    if (extra) {
        CloseHandle(extraWrite);
        say(output, writeEndHeld(extraRead) ? "extra handle: held\n" : "extra handle: released\n");
    }
    CloseHandle(output);
    DWORD code = 2;
    GetExitCodeProcess(child.hProcess, &code);
    return static_cast<int>(code);
}
