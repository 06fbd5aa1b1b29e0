#include "pipeline.h"

#include "fatal_error.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

void prepareLaunch(LaunchRecords* run)
{
    memset(run, 0, sizeof(*run));
    run->hPipeIn_Wr = INVALID_HANDLE_VALUE;
    run->hPipeOut_Rd = INVALID_HANDLE_VALUE;
    run->lhsStartup.cb = sizeof(run->lhsStartup);
    run->rhsStartup.cb = sizeof(run->rhsStartup);
}

namespace {

// Appends at most count characters of text, never past the buffer's end.
void appendBounded(char* buffer, const char* text, size_t count)
{
    size_t used = strlen(buffer);
    for (; count > 0 && *text != '\0' && used < TEXT_BUFFER_SIZE - 1; --count) {
        buffer[used++] = *text++;
    }
    buffer[used] = '\0';
}

constexpr size_t WHOLE = static_cast<size_t>(-1);

// UTF-8 continuation bytes are 10xxxxxx: a cut before one would split a
// character, so it moves back to the character's first byte. A character
// has at most three of them, so other 8-bit text loses no more than that.
size_t characterBoundary(const char* text, size_t cut)
{
    for (int back = 0; back < 3 && cut > 0; ++back) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) {
            break;
        }
        --cut;
    }
    return cut;
}

} // namespace

void formatCallText(char* errText, const char* call, const char* name)
{
    static const char cutMark[] = "...";
    const size_t room = TEXT_BUFFER_SIZE - 1 - strlen(call) - strlen("()");
    errText[0] = '\0';
    appendBounded(errText, call, WHOLE);
    appendBounded(errText, "(", WHOLE);
    if (strlen(name) <= room) {
        appendBounded(errText, name, WHOLE);
    } else {
        appendBounded(errText, name, characterBoundary(name, room - strlen(cutMark)));
        appendBounded(errText, cutMark, WHOLE);
    }
    appendBounded(errText, ")", WHOLE);
}

namespace {

// The parse keeps each program's command line within its buffer, so the
// join cuts nothing; it is bounded all the same.
void formatCommandLine(char* cmdLine, const char* program, const char* args)
{
    const bool quoted = programNeedsQuotes(program);
    cmdLine[0] = '\0';
    if (quoted) {
        appendBounded(cmdLine, "\"", WHOLE);
    }
    appendBounded(cmdLine, program, WHOLE);
    if (quoted) {
        appendBounded(cmdLine, "\"", WHOLE);
    }
    appendBounded(cmdLine, args, WHOLE);
}

// Ends the run after a failed call: closes what the tool holds at that
// point, in the order given, and reports the failed call's own code, which
// the closes would overwrite. The tool's own standard handles are never in
// the list: a caller may have given one handle as two of them, or none.
[[noreturn]] void failHolding(std::initializer_list<HANDLE> held, const char* failureText)
{
    const DWORD code = GetLastError();
    for (HANDLE handle : held) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    SetLastError(code);
    printError(failureText);
}

[[noreturn]] void failNaming(std::initializer_list<HANDLE> held, char* errText, const char* call,
                             const char* name)
{
    formatCallText(errText, call, name);
    failHolding(held, errText);
}

void makeInheritable(HANDLE handle, const char* failureText, std::initializer_list<HANDLE> held)
{
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        failHolding(held, failureText);
    }
}

// A handle whose close fails is not closed again.
void closeOrFail(HANDLE handle, const char* failureText, std::initializer_list<HANDLE> stillHeld)
{
    if (!CloseHandle(handle)) {
        failHolding(stillHeld, failureText);
    }
}

void useStandardHandles(STARTUPINFOA* startup, HANDLE hInput, HANDLE hOutput)
{
    startup->dwFlags |= STARTF_USESTDHANDLES;
    startup->hStdInput = hInput;
    startup->hStdOutput = hOutput;
    startup->hStdError = GetStdHandle(STD_ERROR_HANDLE);
}

BOOL startProgram(char* cmdLine, STARTUPINFOA* startup, PROCESS_INFORMATION* procInfo)
{
    return CreateProcessA(nullptr, cmdLine, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                          nullptr, startup, procInfo);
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

void reportStarted(const PROCESS_INFORMATION& procInfo)
{
    fprintf(stderr, "  Started process %d\n", static_cast<int>(procInfo.dwProcessId));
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

    useStandardHandles(&run->lhsStartup, hIn, run->hPipeIn_Wr);
    formatCommandLine(run->lhsCmdLine, command.lhsProgram, command.lhsArgs);
    keepRunningThroughInterrupts({inFile, outFile, run->hPipeIn_Wr, run->hPipeOut_Rd});
    if (!startProgram(run->lhsCmdLine, &run->lhsStartup, &run->lhsProcInfo)) {
        failNaming({inFile, outFile, run->hPipeIn_Wr, run->hPipeOut_Rd}, run->errText,
                   "CreateProcess", command.lhsProgram);
    }
    reportStarted(run->lhsProcInfo);
    HANDLE lhsProcess = run->lhsProcInfo.hProcess;
    HANDLE lhsThread = run->lhsProcInfo.hThread;

    if (hasInFile) {
        closeOrFail(inFile, "CloseHandle(hIn)",
                    {outFile, run->hPipeIn_Wr, run->hPipeOut_Rd, lhsProcess, lhsThread});
    }
    if (hasOutFile) {
        makeInheritable(outFile, "SetHandleInformation(hOut)",
                        {outFile, run->hPipeIn_Wr, run->hPipeOut_Rd, lhsProcess, lhsThread});
    }
    closeOrFail(run->hPipeIn_Wr, "CloseHandle(hPipeIn_Wr)",
                {outFile, run->hPipeOut_Rd, lhsProcess, lhsThread});
    makeInheritable(run->hPipeOut_Rd, "SetHandleInformation(hPipeOut_Rd)",
                    {outFile, run->hPipeOut_Rd, lhsProcess, lhsThread});

    useStandardHandles(&run->rhsStartup, run->hPipeOut_Rd, hOut);
    formatCommandLine(run->rhsCmdLine, command.rhsProgram, command.rhsArgs);
    if (!startProgram(run->rhsCmdLine, &run->rhsStartup, &run->rhsProcInfo)) {
        failNaming({outFile, run->hPipeOut_Rd, lhsProcess, lhsThread}, run->errText,
                   "CreateProcess", command.rhsProgram);
    }
    reportStarted(run->rhsProcInfo);
    HANDLE rhsProcess = run->rhsProcInfo.hProcess;
    HANDLE rhsThread = run->rhsProcInfo.hThread;

    closeOrFail(run->hPipeOut_Rd, "CloseHandle(hPipeOut_Rd)",
                {outFile, lhsProcess, lhsThread, rhsProcess, rhsThread});
    if (hasOutFile) {
        closeOrFail(outFile, "CloseHandle(hOut)", {lhsProcess, lhsThread, rhsProcess, rhsThread});
    }

    if (WaitForSingleObject(rhsProcess, INFINITE) == WAIT_FAILED) {
        failHolding({lhsProcess, lhsThread, rhsProcess, rhsThread}, "WaitForSingleObject()");
    }
    fwrite("  Pipe done.\n", 1, 13, stderr);
    CloseHandle(lhsProcess);
    CloseHandle(lhsThread);
    CloseHandle(rhsProcess);
    CloseHandle(rhsThread);
}
