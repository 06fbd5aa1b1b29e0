// Starts a program as a GUI or service parent, or a build tool, may, and
// ends with the program's exit code. Windows only.
//   std_launcher [--extra] [--start HOW] [--handles WHICH] PROGRAM [ARG...]
// --start HOW, how the program is created: plain (no flag: it shares the
// launcher's console, or gets a new one when the launcher has none),
// no-window (CREATE_NO_WINDOW: a console without a window), detached
// (DETACHED_PROCESS: no console at all) or new-console (CREATE_NEW_CONSOLE,
// its window hidden). plain when not given.
// --handles WHICH, the program's standard handles: shared (no standard
// input, a NULL handle, and one handle, a copy of the launcher's own
// standard output, as both its standard output and its standard error),
// own (the launcher's three, each inherited as it is) or none (all three
// NULL). shared when not given.
// With --extra the launcher also holds an inheritable handle of its own that
// the program inherits, the write end of a pipe, and once the program has
// ended writes "extra handle: released" when nothing holds that end any
// more, or "extra handle: held".
// Built once more as a GUI program (std_launcher_gui), which has no console
// of its own.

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

struct Choice {
    const char* name;
    DWORD value;
};

constexpr Choice STARTS[] = {{"plain", 0},
                             {"no-window", CREATE_NO_WINDOW},
                             {"detached", DETACHED_PROCESS},
                             {"new-console", CREATE_NEW_CONSOLE}};

enum Handles : DWORD { HANDLES_SHARED, HANDLES_OWN, HANDLES_NONE };
constexpr Choice HANDLES[] = {
    {"shared", HANDLES_SHARED}, {"own", HANDLES_OWN}, {"none", HANDLES_NONE}};

template <size_t N> bool choose(const Choice (&choices)[N], const char* name, DWORD* value)
{
    for (const Choice& choice : choices) {
        if (strcmp(choice.name, name) == 0) {
            *value = choice.value;
            return true;
        }
    }
    return false;
}

HANDLE inheritableCopy(DWORD which)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(which), GetCurrentProcess(), &copy, 0,
                         TRUE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

} // namespace

int main(int argc, char** argv)
{
    bool extra = false;
    DWORD flags = 0;
    DWORD handles = HANDLES_SHARED;
    int first = 1;
    for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
        if (strcmp(argv[first], "--extra") == 0) {
            extra = true;
        } else if (first + 1 < argc && strcmp(argv[first], "--start") == 0 &&
                   choose(STARTS, argv[first + 1], &flags)) {
            ++first;
        } else if (first + 1 < argc && strcmp(argv[first], "--handles") == 0 &&
                   choose(HANDLES, argv[first + 1], &handles)) {
            ++first;
        } else {
            return 2;
        }
    }
    if (argc <= first) {
        return 2;
    }
    for (int k = first; k < argc; ++k) {
        putWord(argv[k]);
    }
    commandLine[used] = '\0';
    HANDLE output = inheritableCopy(STD_OUTPUT_HANDLE);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (handles == HANDLES_SHARED) {
        startup.hStdOutput = output;
        startup.hStdError = output;
    } else if (handles == HANDLES_OWN) {
        startup.hStdInput = inheritableCopy(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = inheritableCopy(STD_ERROR_HANDLE);
    }
    if (flags == CREATE_NEW_CONSOLE) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    HANDLE extraRead = nullptr;
    HANDLE extraWrite = nullptr;
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    if (extra && !CreatePipe(&extraRead, &extraWrite, &inheritable, 0)) {
        return 2;
    }
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup, &child)) {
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
