// The console without a window that a tool without a console joins. It is
// made for an owner of the tool's own starting: the system's cmd.exe
// running pause, its standard input a pipe of the tool's that holds it in
// the pause until the tool has joined, its standard output another, where
// pause's prompt shows that cmd.exe runs its own code, and its error NUL.
// What the console's host keeps are copies of those three, nothing of the
// run. The console is made as its program starts, before that program's
// own code runs, so the tool attaches as soon as it can: it asks until the
// attach succeeds, the owner has ended, or the prompt is out, after which
// no console will come.

#include "platform/shared_console.h"

#include <stdio.h>

namespace {

constexpr DWORD STANDARD[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
HANDLE toolsOwn[3];
// Attaching makes console handles the tool's standard handles where its
// start left them to a console (under Wine all three, when its start named
// none), and leaving may close those (Wine's does): the tool keeps its own
// meanwhile.
HANDLE consoles[3];
bool joined;

struct Owner {
    PROCESS_INFORMATION started;
    // The tool's ends of the owner's standard input and output.
    HANDLE input;
    HANDLE output;
};

bool hasConsole()
{
    DWORD attached = 0;
    return GetConsoleProcessList(&attached, 1) != 0;
}

void closeIfOpen(HANDLE handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
}

// A pipe whose one end the owner inherits; the tool's end is not
// inheritable.
bool createOwnersPipe(HANDLE* toolsEnd, HANDLE* ownersEnd, bool ownerReads)
{
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
        return false;
    }
    *toolsEnd = ownerReads ? writeEnd : readEnd;
    *ownersEnd = ownerReads ? readEnd : writeEnd;
    return SetHandleInformation(*ownersEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

// Starts the owner with a console without a window and exactly its three
// standard handles, which the tool then closes. It runs in the system's
// folder, so that it never holds the tool's current one.
bool startOwner(Owner* owner)
{
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    char program[MAX_PATH + 16];
    char commandLine[MAX_PATH + 32];
    snprintf(program, sizeof(program), "%s\\cmd.exe", folder);
    snprintf(commandLine, sizeof(commandLine), "\"%s\" /d /c pause", program);

    HANDLE standard[3] = {nullptr, nullptr, nullptr};
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    standard[2] = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool started = standard[2] != INVALID_HANDLE_VALUE &&
                   createOwnersPipe(&owner->input, &standard[0], true) &&
                   createOwnersPipe(&owner->output, &standard[1], false);

    alignas(void*) unsigned char attributes[128];
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes);
    SIZE_T size = sizeof(attributes);
    started = started && InitializeProcThreadAttributeList(list, 1, 0, &size);
    if (started) {
        STARTUPINFOEXA startup = {};
        startup.StartupInfo.cb = sizeof(startup);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = standard[0];
        startup.StartupInfo.hStdOutput = standard[1];
        startup.StartupInfo.hStdError = standard[2];
        startup.lpAttributeList = list;
        started = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, standard,
                                            sizeof(standard), nullptr, nullptr) &&
                  CreateProcessA(program, commandLine, nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder,
                                 &startup.StartupInfo, &owner->started);
        DeleteProcThreadAttributeList(list);
    }
    for (HANDLE handle : standard) {
        closeIfOpen(handle);
    }
    return started;
}

bool promptIsOut(HANDLE output)
{
    DWORD available = 0;
    return PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr) && available > 0;
}

bool attachToOwnersConsole(const Owner& owner)
{
    for (;;) {
        // Looked at before the attach: a prompt out by then means that the
        // console, had it come, would have been there for it.
        const bool ownerRuns = promptIsOut(owner.output);
        if (AttachConsole(owner.started.dwProcessId)) {
            return true;
        }
        if (ownerRuns || WaitForSingleObject(owner.started.hProcess, 1) != WAIT_TIMEOUT) {
            return false;
        }
    }
}

void setStandardHandles(const HANDLE (&handles)[3])
{
    for (int k = 0; k < 3; ++k) {
        SetStdHandle(STANDARD[k], handles[k]);
    }
}

} // namespace

void joinConsoleWithoutWindow()
{
    if (hasConsole()) {
        return;
    }
    Owner owner = {};
    if (!startOwner(&owner)) {
        closeIfOpen(owner.input);
        closeIfOpen(owner.output);
        return;
    }
    for (int k = 0; k < 3; ++k) {
        toolsOwn[k] = GetStdHandle(STANDARD[k]);
    }
    // Wine gives a program started from a Unix shell without a terminal a
    // placeholder, no console for GetConsoleProcessList but one for
    // AttachConsole, which refuses (access denied) until it is dropped.
    FreeConsole();
    joined = attachToOwnersConsole(owner);
    for (int k = 0; k < 3; ++k) {
        consoles[k] = GetStdHandle(STANDARD[k]);
    }
    setStandardHandles(toolsOwn);
    // The end of its input ends the owner's pause, and the owner.
    CloseHandle(owner.input);
    CloseHandle(owner.output);
    if (!joined) {
        TerminateProcess(owner.started.hProcess, 1);
    }
    CloseHandle(owner.started.hThread);
    CloseHandle(owner.started.hProcess);
}

void leaveJoinedConsole()
{
    if (!joined) {
        return;
    }
    joined = false;
    setStandardHandles(consoles);
    FreeConsole();
    setStandardHandles(toolsOwn);
}
