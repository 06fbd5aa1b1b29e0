#include "pipeline.h"

#include "call_text.h"
#include "fatal_error.h"
#include "platform/inheritance.h"
#include "visible_text.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

void prepareLaunch(LaunchRecords* run)
{
    memset(run, 0, sizeof(*run));
    run->hPipeIn_Wr = INVALID_HANDLE_VALUE;
    run->hPipeOut_Rd = INVALID_HANDLE_VALUE;
    run->lhsStartup.startup.StartupInfo.cb = sizeof(run->lhsStartup.startup);
    run->rhsStartup.startup.StartupInfo.cb = sizeof(run->rhsStartup.startup);
}

namespace {

// Ends a program that never ran: program1 waits suspended until program2
// has started. Waiting lets go of the files it holds before the tool ends.
void endUnstarted(HANDLE process)
{
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
}

// Ends the run after a failed call: ends program1 when it is given (it has
// not run yet), closes what the tool holds at that point, in the order
// given, and reports the failed call's own code, which the clean-up would
// overwrite. The tool's own standard handles are never in the list: a
// caller may have given one handle as two of them, or none.
[[noreturn]] void failHolding(std::initializer_list<HANDLE> held, const char* failureText,
                              HANDLE unstarted = INVALID_HANDLE_VALUE)
{
    const DWORD code = GetLastError();
    if (unstarted != INVALID_HANDLE_VALUE) {
        endUnstarted(unstarted);
    }
    for (HANDLE handle : held) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    SetLastError(code);
    printError(failureText);
}

[[noreturn]] void failNaming(std::initializer_list<HANDLE> held, char* errText, const char* call,
                             const char* name, HANDLE unstarted = INVALID_HANDLE_VALUE)
{
    formatCallText(errText, call, name);
    failHolding(held, errText, unstarted);
}

void makeInheritable(HANDLE handle, const char* failureText, std::initializer_list<HANDLE> held,
                     HANDLE unstarted = INVALID_HANDLE_VALUE)
{
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        failHolding(held, failureText, unstarted);
    }
}

// A handle whose close fails is not closed again.
void closeOrFail(HANDLE handle, const char* failureText, std::initializer_list<HANDLE> stillHeld,
                 HANDLE unstarted = INVALID_HANDLE_VALUE)
{
    if (!CloseHandle(handle)) {
        failHolding(stillHeld, failureText, unstarted);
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
void listInheritedHandles(ChildStartup* child, std::initializer_list<HANDLE> held,
                          HANDLE unstarted = INVALID_HANDLE_VALUE)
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
        failHolding(held, "InitializeProcThreadAttributeList()", unstarted);
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, child->inherited,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        failHolding(held, "UpdateProcThreadAttribute()", unstarted);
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
void keepRunningThroughInterrupts(std::initializer_list<HANDLE> held)
{
    if (!SetConsoleCtrlHandler(leaveInterruptsToPrograms, TRUE)) {
        failHolding(held, "SetConsoleCtrlHandler()");
    }
}

// With a console, a window or none, both programs share it (no flag). Without
// one (a detached start, a service, a GUI caller's helper) each program gets
// a console without a window: the console programs that it starts in turn
// (cmd.exe's, a batch file's) share that console and inherit the standard
// handles it passes on. Detached, each of those would get a console of its
// own instead, with fresh standard handles: a window, and its data lost.
// (Wine's host of a console without a window holds copies of the program's
// standard handles until the program ends, so there an early close is seen
// late; Windows' host holds none.) Whether the tool has a console is asked
// of the console, not of its window, which a console without a window lacks
// as well.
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
// start has none (its id is 0) until the next start is tried. The line is
// formatted in the tool's own buffer, as the C library's formatted output
// on unbuffered standard error would need a large buffer on the stack.
void reportStarted(HANDLE process)
{
    const DWORD id = GetProcessId(process);
    if (id == 0) {
        return;
    }
    OutputLine line;
    startLine(&line, stderr);
    addText(&line, "  Started process ");
    addNumber(&line, static_cast<int>(id));
    addText(&line, "\n");
    sendLine(&line);
}

// program1 cannot run after all, but program2 already does: on POSIX
// program1's exec comes only after program2's has succeeded, and there is
// no ending program2 before it acts. So program2 gets its line and is
// waited for (it sees the end of its input once program1 has ended), and
// only then does the report name program1's start: no program of the run
// outlives the tool without its id written.
[[noreturn]] void failAfterProgram2Started(HANDLE outFile, HANDLE hPipeOut_Rd,
                                           const PROCESS_INFORMATION& lhs,
                                           const PROCESS_INFORMATION& rhs, char* errText,
                                           const char* lhsProgram)
{
    const DWORD code = GetLastError();
    endUnstarted(lhs.hProcess);
    reportStarted(rhs.hProcess);
    CloseHandle(hPipeOut_Rd);
    if (outFile != INVALID_HANDLE_VALUE) {
        CloseHandle(outFile);
    }
    WaitForSingleObject(rhs.hProcess, INFINITE);
    SetLastError(code);
    failNaming({lhs.hProcess, lhs.hThread, rhs.hProcess, rhs.hThread}, errText, "CreateProcess",
               lhsProgram);
}

} // namespace

void launchPipe(const PipeCommand& command, char** argv, LaunchRecords* run)
{
    const bool hasInFile = command.inFileIndex > 0;
    const bool hasOutFile = command.outFileIndex > 0;
    // What the tool opened itself, as against its own standard handles.
    HANDLE inFile = INVALID_HANDLE_VALUE;
    HANDLE outFile = INVALID_HANDLE_VALUE;

    if (hasInFile) {
        const char* name = argv[command.inFileIndex];
        inFile = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (inFile == INVALID_HANDLE_VALUE) {
            failNaming({}, run->errText, "CreateFile", name);
        }
    }
    HANDLE hIn = hasInFile ? inFile : GetStdHandle(STD_INPUT_HANDLE);

    if (hasOutFile) {
        const char* name = argv[command.outFileIndex];
        outFile = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
        if (outFile == INVALID_HANDLE_VALUE) {
            failNaming({inFile}, run->errText, "CreateFile", name);
        }
    }
    HANDLE hOut = hasOutFile ? outFile : GetStdHandle(STD_OUTPUT_HANDLE);

    if (!CreatePipe(&run->hPipeOut_Rd, &run->hPipeIn_Wr, nullptr, 0)) {
        failHolding({inFile, outFile}, "CreatePipe()");
    }
    makeInheritable(run->hPipeIn_Wr, "SetHandleInformation(hPipeIn_Wr)",
                    {inFile, outFile, run->hPipeIn_Wr, run->hPipeOut_Rd});
    if (hasInFile) {
        makeInheritable(inFile, "SetHandleInformation(hIn)",
                        {inFile, outFile, run->hPipeIn_Wr, run->hPipeOut_Rd});
    }

    keepRunningThroughInterrupts({inFile, outFile, run->hPipeIn_Wr, run->hPipeOut_Rd});
    // program1 is created suspended: it runs only once program2 has started,
    // so that it never reads input that nobody will receive.
    useStandardHandles(&run->lhsStartup, hIn, run->hPipeIn_Wr);
    listInheritedHandles(&run->lhsStartup, {inFile, outFile, run->hPipeIn_Wr, run->hPipeOut_Rd});
    formatCommandLine(run->lhsCmdLine, command.lhsProgram, command.lhsArgs);
    if (!startProgram(run->lhsCmdLine, &run->lhsStartup, creationFlags(CREATE_SUSPENDED),
                      &run->lhsProcInfo)) {
        failNaming({inFile, outFile, run->hPipeIn_Wr, run->hPipeOut_Rd}, run->errText,
                   "CreateProcess", command.lhsProgram);
    }
    HANDLE lhsProcess = run->lhsProcInfo.hProcess;
    HANDLE lhsThread = run->lhsProcInfo.hThread;

    if (hasInFile) {
        closeOrFail(inFile, "CloseHandle(hIn)",
                    {outFile, run->hPipeIn_Wr, run->hPipeOut_Rd, lhsProcess, lhsThread},
                    lhsProcess);
    }
    if (hasOutFile) {
        makeInheritable(outFile, "SetHandleInformation(hOut)",
                        {outFile, run->hPipeIn_Wr, run->hPipeOut_Rd, lhsProcess, lhsThread},
                        lhsProcess);
    }
    closeOrFail(run->hPipeIn_Wr, "CloseHandle(hPipeIn_Wr)",
                {outFile, run->hPipeOut_Rd, lhsProcess, lhsThread}, lhsProcess);
    makeInheritable(run->hPipeOut_Rd, "SetHandleInformation(hPipeOut_Rd)",
                    {outFile, run->hPipeOut_Rd, lhsProcess, lhsThread}, lhsProcess);

    useStandardHandles(&run->rhsStartup, run->hPipeOut_Rd, hOut);
    listInheritedHandles(&run->rhsStartup, {outFile, run->hPipeOut_Rd, lhsProcess, lhsThread},
                         lhsProcess);
    formatCommandLine(run->rhsCmdLine, command.rhsProgram, command.rhsArgs);
    if (!startProgram(run->rhsCmdLine, &run->rhsStartup, creationFlags(0), &run->rhsProcInfo)) {
        // Written while program1's process still exists, before its end
        // frees its id.
        const DWORD code = GetLastError();
        reportStarted(lhsProcess);
        endUnstarted(lhsProcess);
        SetLastError(code);
        failNaming({outFile, run->hPipeOut_Rd, lhsProcess, lhsThread}, run->errText,
                   "CreateProcess", command.rhsProgram);
    }
    HANDLE rhsProcess = run->rhsProcInfo.hProcess;
    HANDLE rhsThread = run->rhsProcInfo.hThread;

    // Starting program1 ends here: where the system can tell only now that
    // it cannot run, the report names its start.
    if (ResumeThread(lhsThread) == static_cast<DWORD>(-1)) {
        failAfterProgram2Started(outFile, run->hPipeOut_Rd, run->lhsProcInfo, run->rhsProcInfo,
                                 run->errText, command.lhsProgram);
    }
    reportStarted(lhsProcess);
    reportStarted(rhsProcess);

    closeOrFail(run->hPipeOut_Rd, "CloseHandle(hPipeOut_Rd)",
                {outFile, lhsProcess, lhsThread, rhsProcess, rhsThread});
    if (hasOutFile) {
        closeOrFail(outFile, "CloseHandle(hOut)", {lhsProcess, lhsThread, rhsProcess, rhsThread});
    }

    if (WaitForSingleObject(rhsProcess, INFINITE) == WAIT_FAILED) {
        failHolding({lhsProcess, lhsThread, rhsProcess, rhsThread}, "WaitForSingleObject()");
    }
    static const char pipeDone[] = "  Pipe done.\n";
    fwrite(pipeDone, 1, sizeof(pipeDone) - 1, stderr);
    CloseHandle(lhsProcess);
    CloseHandle(lhsThread);
    CloseHandle(rhsProcess);
    CloseHandle(rhsThread);
}
