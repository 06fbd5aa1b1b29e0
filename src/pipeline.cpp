#include "pipeline.h"

#include "call_text.h"
#include "fatal_error.h"
#include "platform/inheritance.h"
#include "platform/services.h"
#include "visible_text.h"

#include <stdio.h>
#include <string.h>

namespace {

// Every handle of the record, in the order in which a failure closes them.
struct RecordHandles {
    HANDLE* handles[8];
};

RecordHandles recordHandles(LaunchRecords* run)
{
    return {{&run->hIn, &run->hOut, &run->hPipeIn_Wr, &run->hPipeOut_Rd, &run->lhsProcInfo.hProcess,
             &run->lhsProcInfo.hThread, &run->rhsProcInfo.hProcess, &run->rhsProcInfo.hThread}};
}

// Nothing held, both start-up records empty but for their size.
void prepareLaunch(LaunchRecords* run)
{
    memset(run, 0, sizeof(*run));
    for (HANDLE* handle : recordHandles(run).handles) {
        *handle = INVALID_HANDLE_VALUE;
    }
    run->lhsStartup.startup.StartupInfo.cb = sizeof(run->lhsStartup.startup);
    run->rhsStartup.startup.StartupInfo.cb = sizeof(run->rhsStartup.startup);
}

// The tool has handed the handle on or closed it; returns it.
HANDLE letGo(HANDLE* handle)
{
    HANDLE held = *handle;
    *handle = INVALID_HANDLE_VALUE;
    return held;
}

// Closes the handle when it is held, without looking at the result.
void closeHeld(HANDLE* handle)
{
    HANDLE held = letGo(handle);
    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
    }
}

// Ends a program1 that never ran. Waiting lets go of the files it holds
// before the tool ends.
void endSuspendedProgram1(LaunchRecords* run)
{
    if (run->lhsSuspended) {
        run->lhsSuspended = false;
        TerminateProcess(run->lhsProcInfo.hProcess, 1);
        WaitForSingleObject(run->lhsProcInfo.hProcess, INFINITE);
    }
}

void closeEverythingHeld(LaunchRecords* run)
{
    for (HANDLE* handle : recordHandles(run).handles) {
        closeHeld(handle);
    }
}

// Ends the run after a failed call: ends a program1 that has not run yet,
// closes what the tool holds, and reports the failed call's own code, which
// the clean-up would overwrite.
[[noreturn]] void failHolding(LaunchRecords* run, const char* failureText)
{
    const DWORD code = GetLastError();
    endSuspendedProgram1(run);
    closeEverythingHeld(run);
    SetLastError(code);
    printError(failureText);
}

[[noreturn]] void failNaming(LaunchRecords* run, const char* call, const char* name)
{
    formatCallText(run->errText, call, name);
    failHolding(run, run->errText);
}

void makeInheritable(HANDLE handle, const char* failureText, LaunchRecords* run)
{
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        failHolding(run, failureText);
    }
}

// A handle whose close fails is not closed again.
void closeOrFail(HANDLE* handle, const char* failureText, LaunchRecords* run)
{
    if (!CloseHandle(letGo(handle))) {
        failHolding(run, failureText);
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
void listInheritedHandles(ChildStartup* child, LaunchRecords* run)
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
        failHolding(run, "InitializeProcThreadAttributeList()");
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, child->inherited,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        failHolding(run, "UpdateProcThreadAttribute()");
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
void keepRunningThroughInterrupts(LaunchRecords* run)
{
    if (!SetConsoleCtrlHandler(leaveInterruptsToPrograms, TRUE)) {
        failHolding(run, "SetConsoleCtrlHandler()");
    }
}

// Ended between a program's start and its line, the tool would leave the
// program running without its caller knowing its id: what would end the
// tool waits from here until both lines, or the report, are out.
void holdEndingsUntilTheLines(LaunchRecords* run)
{
    if (!holdEndingEvents()) {
        failHolding(run, "SetConsoleCtrlHandler()");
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

// The process record holds the program's handles once it has started, and
// none before.
BOOL startProgram(char* cmdLine, ChildStartup* child, DWORD flags, PROCESS_INFORMATION* procInfo)
{
    PROCESS_INFORMATION started = {};
    const BOOL done = CreateProcessA(nullptr, cmdLine, nullptr, nullptr, TRUE, flags, nullptr,
                                     nullptr, &child->startup.StartupInfo, &started);
    const DWORD code = GetLastError();
    DeleteProcThreadAttributeList(child->startup.lpAttributeList);
    child->startup.lpAttributeList = nullptr;
    if (done) {
        *procInfo = started;
    }
    SetLastError(code);
    return done;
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
[[noreturn]] void failAfterProgram2Started(LaunchRecords* run, const char* lhsProgram)
{
    const DWORD code = GetLastError();
    endSuspendedProgram1(run);
    reportStarted(run->rhsProcInfo.hProcess);
    releaseEndingEvents();
    closeHeld(&run->hPipeOut_Rd);
    closeHeld(&run->hOut);
    WaitForSingleObject(run->rhsProcInfo.hProcess, INFINITE);
    SetLastError(code);
    failNaming(run, "CreateProcess", lhsProgram);
}

// Opens in_file or out_file, unshared and not inheritable, into *file.
HANDLE openHeldFile(HANDLE* file, const char* name, DWORD access, DWORD disposition,
                    LaunchRecords* run)
{
    HANDLE opened =
        openFileAnyLength(name, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        failNaming(run, "CreateFile", name);
    }
    *file = opened;
    return opened;
}

void createPipe(LaunchRecords* run)
{
    HANDLE readEnd = INVALID_HANDLE_VALUE;
    HANDLE writeEnd = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
        failHolding(run, "CreatePipe()");
    }
    run->hPipeOut_Rd = readEnd;
    run->hPipeIn_Wr = writeEnd;
}

} // namespace

void launchPipe(const PipeCommand& command, char** argv, LaunchRecords* run)
{
    const bool hasInFile = command.inFileIndex > 0;
    const bool hasOutFile = command.outFileIndex > 0;
    prepareLaunch(run);

    // What program1 reads and program2 writes: the files, or the tool's own
    // standard handles.
    HANDLE lhsInput = hasInFile ? openHeldFile(&run->hIn, argv[command.inFileIndex], GENERIC_READ,
                                               OPEN_EXISTING, run)
                                : GetStdHandle(STD_INPUT_HANDLE);
    HANDLE rhsOutput = hasOutFile ? openHeldFile(&run->hOut, argv[command.outFileIndex],
                                                 GENERIC_WRITE, CREATE_ALWAYS, run)
                                  : GetStdHandle(STD_OUTPUT_HANDLE);

    createPipe(run);
    makeInheritable(run->hPipeIn_Wr, "SetHandleInformation(hPipeIn_Wr)", run);
    if (hasInFile) {
        makeInheritable(run->hIn, "SetHandleInformation(hIn)", run);
    }

    keepRunningThroughInterrupts(run);
    holdEndingsUntilTheLines(run);
    // Without a console of its own the tool makes one without a window for
    // both programs to share; it leaves it to them once both run.
    joinConsoleWithoutWindow();
    // program1 is created suspended: it runs only once program2 has started,
    // so that it never reads input that nobody will receive.
    useStandardHandles(&run->lhsStartup, lhsInput, run->hPipeIn_Wr);
    listInheritedHandles(&run->lhsStartup, run);
    if (!startProgram(command.lhsCmdLine, &run->lhsStartup, creationFlags(CREATE_SUSPENDED),
                      &run->lhsProcInfo)) {
        failNaming(run, "CreateProcess", command.lhsProgram);
    }
    run->lhsSuspended = true;

    if (hasInFile) {
        closeOrFail(&run->hIn, "CloseHandle(hIn)", run);
    }
    if (hasOutFile) {
        makeInheritable(run->hOut, "SetHandleInformation(hOut)", run);
    }
    closeOrFail(&run->hPipeIn_Wr, "CloseHandle(hPipeIn_Wr)", run);
    makeInheritable(run->hPipeOut_Rd, "SetHandleInformation(hPipeOut_Rd)", run);

    useStandardHandles(&run->rhsStartup, run->hPipeOut_Rd, rhsOutput);
    listInheritedHandles(&run->rhsStartup, run);
    if (!startProgram(command.rhsCmdLine, &run->rhsStartup, creationFlags(0), &run->rhsProcInfo)) {
        // Written while program1's process still exists, before its end
        // frees its id.
        const DWORD code = GetLastError();
        reportStarted(run->lhsProcInfo.hProcess);
        SetLastError(code);
        failNaming(run, "CreateProcess", command.rhsProgram);
    }

    // Starting program1 ends here: where the system can tell only now that
    // it cannot run, the report names its start.
    if (ResumeThread(run->lhsProcInfo.hThread) == static_cast<DWORD>(-1)) {
        failAfterProgram2Started(run, command.lhsProgram);
    }
    run->lhsSuspended = false;
    leaveJoinedConsole();
    reportStarted(run->lhsProcInfo.hProcess);
    reportStarted(run->rhsProcInfo.hProcess);
    releaseEndingEvents();

    closeOrFail(&run->hPipeOut_Rd, "CloseHandle(hPipeOut_Rd)", run);
    if (hasOutFile) {
        closeOrFail(&run->hOut, "CloseHandle(hOut)", run);
    }

    if (WaitForSingleObject(run->rhsProcInfo.hProcess, INFINITE) == WAIT_FAILED) {
        failHolding(run, "WaitForSingleObject()");
    }
    writeText(stderr, "  Pipe done.\n");
    // What is left are both programs' process and thread handles.
    closeEverythingHeld(run);
}
