#include "pipeline.h"

#include "call_text.h"
#include "fatal_error.h"
#include "platform/inheritance.h"
#include "platform/services.h"
#include "visible_text.h"

#include <stdio.h>
#include <string.h>

void prepareLaunch(LaunchRecords* run)
{
    memset(run, 0, sizeof(*run));
    run->hPipeIn_Wr = INVALID_HANDLE_VALUE;
    run->hPipeOut_Rd = INVALID_HANDLE_VALUE;
    run->lhsStartup.startup.StartupInfo.cb = sizeof(run->lhsStartup.startup);
    run->rhsStartup.startup.StartupInfo.cb = sizeof(run->rhsStartup.startup);
}

namespace {

// What the tool holds and must close should a step fail, by the order in
// which a failure closes them. The tool's own standard handles are never
// held: a caller may have given one handle as two of them, or none.
enum HeldHandle {
    HELD_IN_FILE,
    HELD_OUT_FILE,
    HELD_PIPE_WRITE_END,
    HELD_PIPE_READ_END,
    HELD_PROCESS1,
    HELD_THREAD1,
    HELD_PROCESS2,
    HELD_THREAD2,
    HELD_HANDLES,
};

// Each handle is INVALID_HANDLE_VALUE while it is not held. program1 is
// created suspended, and until it is let run a failure ends it.
struct Holdings {
    HANDLE handles[HELD_HANDLES];
    bool program1Suspended;
};

void holdNothing(Holdings* held)
{
    for (HANDLE& handle : held->handles) {
        handle = INVALID_HANDLE_VALUE;
    }
    held->program1Suspended = false;
}

void hold(Holdings* held, HeldHandle which, HANDLE handle)
{
    held->handles[which] = handle;
}

// The tool has handed the handle on or closed it; returns it.
HANDLE letGo(Holdings* held, HeldHandle which)
{
    HANDLE handle = held->handles[which];
    held->handles[which] = INVALID_HANDLE_VALUE;
    return handle;
}

// Closes the handle when it is held, without looking at the result.
void closeHeld(Holdings* held, HeldHandle which)
{
    HANDLE handle = letGo(held, which);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
}

// Ends a program1 that never ran. Waiting lets go of the files it holds
// before the tool ends.
void endSuspendedProgram1(Holdings* held)
{
    if (held->program1Suspended) {
        held->program1Suspended = false;
        TerminateProcess(held->handles[HELD_PROCESS1], 1);
        WaitForSingleObject(held->handles[HELD_PROCESS1], INFINITE);
    }
}

void closeEverythingHeld(Holdings* held)
{
    for (int which = 0; which < HELD_HANDLES; ++which) {
        closeHeld(held, static_cast<HeldHandle>(which));
    }
}

// Ends the run after a failed call: ends a program1 that has not run yet,
// closes what the tool holds, and reports the failed call's own code, which
// the clean-up would overwrite.
[[noreturn]] void failHolding(Holdings* held, const char* failureText)
{
    const DWORD code = GetLastError();
    endSuspendedProgram1(held);
    closeEverythingHeld(held);
    SetLastError(code);
    printError(failureText);
}

[[noreturn]] void failNaming(Holdings* held, char* errText, const char* call, const char* name)
{
    formatCallText(errText, call, name);
    failHolding(held, errText);
}

void makeInheritable(HANDLE handle, const char* failureText, Holdings* held)
{
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        failHolding(held, failureText);
    }
}

// A handle whose close fails is not closed again.
void closeOrFail(Holdings* held, HeldHandle which, const char* failureText)
{
    if (!CloseHandle(letGo(held, which))) {
        failHolding(held, failureText);
    }
}

void useStandardHandles(ChildStartup* child, HANDLE hInput, HANDLE hOutput)
{
    STARTUPINFOA* startup = &child->startup.StartupInfo;
    startup->dwFlags |= STARTF_USESTDHANDLES;
    startup->hStdInput = hInput;
    startup->hStdOutput = hOutput;
    startup->hStdError = GetStdHandle(STD_ERROR_HANDLE);
}

// Lists the child's standard handles, each once, as the only handles it
// inherits: with inheritance on, a child would otherwise receive every
// inheritable handle of the tool, such as the standard output that program1
// never uses, and hold its caller's pipe or file open.
void listInheritedHandles(ChildStartup* child, Holdings* held)
{
    const STARTUPINFOA& startup = child->startup.StartupInfo;
    const HANDLE standard[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    size_t count = 0;
    for (HANDLE handle : standard) {
        bool listed = false;
        for (size_t k = 0; k < count; ++k) {
            listed = listed || child->inherited[k] == handle;
        }
        if (!listed && canBeInherited(handle)) {
            child->inherited[count++] = handle;
        }
    }
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(child->attributes);
    SIZE_T size = sizeof(child->attributes);
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        failHolding(held, "InitializeProcThreadAttributeList()");
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, child->inherited,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        failHolding(held, "UpdateProcThreadAttribute()");
    }
    child->startup.lpAttributeList = list;
}

// Ctrl+C and Ctrl+Break (on POSIX the terminal's SIGINT and SIGQUIT) reach
// the programs as well, and what they mean is the programs' to decide: the
// tool takes them as handled and goes on to wait for program2. A closed
// console, a logoff or a shutdown still end the tool.
BOOL WINAPI leaveInterruptsToPrograms(DWORD ctrlType)
{
    return ctrlType == CTRL_C_EVENT || ctrlType == CTRL_BREAK_EVENT;
}

// Until the first program is created an interrupt ends the tool with
// nothing started. Ended later, the tool would leave a program half
// started: program1 waiting for a program2 that never comes (on Windows
// suspended, holding in_file and the pipe), so from here on the tool
// outlives interrupts. No child inherits the routine, as children would the
// ignoring that a null routine sets.
void keepRunningThroughInterrupts(Holdings* held)
{
    if (!SetConsoleCtrlHandler(leaveInterruptsToPrograms, TRUE)) {
        failHolding(held, "SetConsoleCtrlHandler()");
    }
}

// Ended between a program's start and its line, the tool would leave the
// program running without its caller knowing its id: what would end the
// tool waits from here until both lines, or the report, are out.
void holdEndingsUntilTheLines(Holdings* held)
{
    if (!holdEndingEvents()) {
        failHolding(held, "SetConsoleCtrlHandler()");
    }
}

// With a console, a window or none, both programs share it (no flag); a tool
// without one has joined a console without a window by then
// (joinConsoleWithoutWindow), which the console programs that they start in
// turn (cmd.exe's, a batch file's) share as well, with the standard handles
// passed on. Detached, each of those would get a console of its own
// instead, with fresh standard handles: a window, and its data lost. Where
// the tool could join none, each program gets a console without a window of
// its own (Wine's host of such a console holds copies of the standard
// handles of the process it was made for until the console's last process
// has ended, so there an early close is seen late and a file is let go a
// moment after: the manual's Consoles). Whether the tool has a console is
// asked of the console, not of its window, which a console without a window
// lacks as well.
DWORD creationFlags(DWORD more)
{
    DWORD attached = 0;
    const DWORD windowless = GetConsoleProcessList(&attached, 1) == 0 ? CREATE_NO_WINDOW : 0;
    return NORMAL_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT | windowless | more;
}

BOOL startProgram(char* cmdLine, ChildStartup* child, DWORD flags, PROCESS_INFORMATION* procInfo)
{
    const BOOL started = CreateProcessA(nullptr, cmdLine, nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &child->startup.StartupInfo, procInfo);
    const DWORD code = GetLastError();
    DeleteProcThreadAttributeList(child->startup.lpAttributeList);
    child->startup.lpAttributeList = nullptr;
    SetLastError(code);
    return started;
}

// Only a program that has a process gets its line: on POSIX a suspended
// start has none (its id is 0) until the next start is tried.
void reportStarted(HANDLE process)
{
    const DWORD id = GetProcessId(process);
    if (id != 0) {
        writeNumbered(stderr, "  Started process ", static_cast<int>(id), "\n");
    }
}

// program1 cannot run after all, but program2 already does: on POSIX
// program1's exec comes only after program2's has succeeded, and there is
// no ending program2 before it acts. So program2 gets its line and is
// waited for (it sees the end of its input once program1 has ended), and
// only then does the report name program1's start: no program of the run
// outlives the tool without its id written.
[[noreturn]] void failAfterProgram2Started(Holdings* held, char* errText, const char* lhsProgram)
{
    const DWORD code = GetLastError();
    endSuspendedProgram1(held);
    reportStarted(held->handles[HELD_PROCESS2]);
    releaseEndingEvents();
    closeHeld(held, HELD_PIPE_READ_END);
    closeHeld(held, HELD_OUT_FILE);
    WaitForSingleObject(held->handles[HELD_PROCESS2], INFINITE);
    SetLastError(code);
    failNaming(held, errText, "CreateProcess", lhsProgram);
}

// Opens in_file or out_file, unshared and not inheritable, and holds it.
HANDLE openHeldFile(Holdings* held, HeldHandle which, const char* name, DWORD access,
                    DWORD disposition, char* errText)
{
    HANDLE file =
        openFileAnyLength(name, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failNaming(held, errText, "CreateFile", name);
    }
    hold(held, which, file);
    return file;
}

} // namespace

void launchPipe(const PipeCommand& command, char** argv, LaunchRecords* run)
{
    const bool hasInFile = command.inFileIndex > 0;
    const bool hasOutFile = command.outFileIndex > 0;
    Holdings held;
    holdNothing(&held);

    HANDLE hIn = hasInFile ? openHeldFile(&held, HELD_IN_FILE, argv[command.inFileIndex],
                                          GENERIC_READ, OPEN_EXISTING, run->errText)
                           : GetStdHandle(STD_INPUT_HANDLE);
    HANDLE hOut = hasOutFile ? openHeldFile(&held, HELD_OUT_FILE, argv[command.outFileIndex],
                                            GENERIC_WRITE, CREATE_ALWAYS, run->errText)
                             : GetStdHandle(STD_OUTPUT_HANDLE);

    if (!CreatePipe(&run->hPipeOut_Rd, &run->hPipeIn_Wr, nullptr, 0)) {
        failHolding(&held, "CreatePipe()");
    }
    hold(&held, HELD_PIPE_WRITE_END, run->hPipeIn_Wr);
    hold(&held, HELD_PIPE_READ_END, run->hPipeOut_Rd);
    makeInheritable(run->hPipeIn_Wr, "SetHandleInformation(hPipeIn_Wr)", &held);
    if (hasInFile) {
        makeInheritable(hIn, "SetHandleInformation(hIn)", &held);
    }

    keepRunningThroughInterrupts(&held);
    holdEndingsUntilTheLines(&held);
    // Without a console of its own the tool makes one without a window for
    // both programs to share; it leaves it to them once both run.
    joinConsoleWithoutWindow();
    // program1 is created suspended: it runs only once program2 has started,
    // so that it never reads input that nobody will receive.
    useStandardHandles(&run->lhsStartup, hIn, run->hPipeIn_Wr);
    listInheritedHandles(&run->lhsStartup, &held);
    if (!startProgram(command.lhsCmdLine, &run->lhsStartup, creationFlags(CREATE_SUSPENDED),
                      &run->lhsProcInfo)) {
        failNaming(&held, run->errText, "CreateProcess", command.lhsProgram);
    }
    hold(&held, HELD_PROCESS1, run->lhsProcInfo.hProcess);
    hold(&held, HELD_THREAD1, run->lhsProcInfo.hThread);
    held.program1Suspended = true;

    if (hasInFile) {
        closeOrFail(&held, HELD_IN_FILE, "CloseHandle(hIn)");
    }
    if (hasOutFile) {
        makeInheritable(hOut, "SetHandleInformation(hOut)", &held);
    }
    closeOrFail(&held, HELD_PIPE_WRITE_END, "CloseHandle(hPipeIn_Wr)");
    makeInheritable(run->hPipeOut_Rd, "SetHandleInformation(hPipeOut_Rd)", &held);

    useStandardHandles(&run->rhsStartup, run->hPipeOut_Rd, hOut);
    listInheritedHandles(&run->rhsStartup, &held);
    if (!startProgram(command.rhsCmdLine, &run->rhsStartup, creationFlags(0), &run->rhsProcInfo)) {
        // Written while program1's process still exists, before its end
        // frees its id.
        const DWORD code = GetLastError();
        reportStarted(run->lhsProcInfo.hProcess);
        SetLastError(code);
        failNaming(&held, run->errText, "CreateProcess", command.rhsProgram);
    }
    hold(&held, HELD_PROCESS2, run->rhsProcInfo.hProcess);
    hold(&held, HELD_THREAD2, run->rhsProcInfo.hThread);

    // Starting program1 ends here: where the system can tell only now that
    // it cannot run, the report names its start.
    if (ResumeThread(run->lhsProcInfo.hThread) == static_cast<DWORD>(-1)) {
        failAfterProgram2Started(&held, run->errText, command.lhsProgram);
    }
    held.program1Suspended = false;
    leaveJoinedConsole();
    reportStarted(run->lhsProcInfo.hProcess);
    reportStarted(run->rhsProcInfo.hProcess);
    releaseEndingEvents();

    closeOrFail(&held, HELD_PIPE_READ_END, "CloseHandle(hPipeOut_Rd)");
    if (hasOutFile) {
        closeOrFail(&held, HELD_OUT_FILE, "CloseHandle(hOut)");
    }

    if (WaitForSingleObject(run->rhsProcInfo.hProcess, INFINITE) == WAIT_FAILED) {
        failHolding(&held, "WaitForSingleObject()");
    }
    static const char pipeDone[] = "  Pipe done.\n";
    fwrite(pipeDone, 1, sizeof(pipeDone) - 1, stderr);
    // What is left are both programs' process and thread handles.
    closeEverythingHeld(&held);
}
