#include "pipeline.h"

#include "fatal_error.h"

#include <cstdio>
#include <cstring>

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
        appendBounded(errText, name, room - strlen(cutMark));
        appendBounded(errText, cutMark, WHOLE);
    }
    appendBounded(errText, ")", WHOLE);
}

namespace {

// The parse keeps each program's name and list within one command line, so
// the join cuts nothing; it is bounded all the same.
void formatCommandLine(char* cmdLine, const char* program, const char* args)
{
    cmdLine[0] = '\0';
    appendBounded(cmdLine, program, WHOLE);
    appendBounded(cmdLine, args, WHOLE);
}

[[noreturn]] void failNaming(char* errText, const char* call, const char* name)
{
    formatCallText(errText, call, name);
    printError(errText);
}

void makeInheritable(HANDLE handle, const char* failureText)
{
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        printError(failureText);
    }
}

void closeOrFail(HANDLE handle, const char* failureText)
{
    if (!CloseHandle(handle)) {
        printError(failureText);
    }
}

void closeAll(HANDLE first, HANDLE second, HANDLE third, HANDLE fourth)
{
    CloseHandle(first);
    CloseHandle(second);
    CloseHandle(third);
    CloseHandle(fourth);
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

void reportStarted(const PROCESS_INFORMATION& procInfo)
{
    fprintf(stderr, "  Started process %d\n", static_cast<int>(procInfo.dwProcessId));
}

} // namespace

void launchPipe(const PipeCommand& command, char** argv, LaunchRecords* run)
{
    const bool hasInFile = command.inFileIndex > 0;
    const bool hasOutFile = command.outFileIndex > 0;

    HANDLE hIn;
    if (hasInFile) {
        const char* inFile = argv[command.inFileIndex];
        hIn = CreateFileA(inFile, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        if (hIn == INVALID_HANDLE_VALUE) {
            failNaming(run->errText, "CreateFile", inFile);
        }
    } else {
        hIn = GetStdHandle(STD_INPUT_HANDLE);
    }

    HANDLE hOut;
    if (hasOutFile) {
        const char* outFile = argv[command.outFileIndex];
        hOut = CreateFileA(outFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (hOut == INVALID_HANDLE_VALUE) {
            CloseHandle(hIn);
            failNaming(run->errText, "CreateFile", outFile);
        }
    } else {
        hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    }

    if (!CreatePipe(&run->hPipeOut_Rd, &run->hPipeIn_Wr, nullptr, 0)) {
        CloseHandle(hIn);
        CloseHandle(hOut);
        printError("CreatePipe()");
    }
    if (!SetHandleInformation(run->hPipeIn_Wr, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        closeAll(hIn, hOut, run->hPipeIn_Wr, run->hPipeOut_Rd);
        printError("SetHandleInformation(hPipeIn_Wr)");
    }
    if (hasInFile) {
        makeInheritable(hIn, "SetHandleInformation(hIn)");
    }

    useStandardHandles(&run->lhsStartup, hIn, run->hPipeIn_Wr);
    formatCommandLine(run->lhsCmdLine, command.lhsProgram, command.lhsArgs);
    if (!startProgram(run->lhsCmdLine, &run->lhsStartup, &run->lhsProcInfo)) {
        closeAll(hIn, hOut, run->hPipeIn_Wr, run->hPipeOut_Rd);
        failNaming(run->errText, "CreateProcess", command.lhsProgram);
    }
    reportStarted(run->lhsProcInfo);

    if (hasInFile) {
        closeOrFail(hIn, "CloseHandle(hIn)");
    }
    if (hasOutFile) {
        makeInheritable(hOut, "SetHandleInformation(hOut)");
    }
    closeOrFail(run->hPipeIn_Wr, "CloseHandle(hPipeIn_Wr)");
    makeInheritable(run->hPipeOut_Rd, "SetHandleInformation(hPipeOut_Rd)");

    useStandardHandles(&run->rhsStartup, run->hPipeOut_Rd, hOut);
    formatCommandLine(run->rhsCmdLine, command.rhsProgram, command.rhsArgs);
    if (!startProgram(run->rhsCmdLine, &run->rhsStartup, &run->rhsProcInfo)) {
        closeAll(hOut, run->hPipeOut_Rd, run->lhsProcInfo.hProcess, run->lhsProcInfo.hThread);
        failNaming(run->errText, "CreateProcess", command.rhsProgram);
    }
    reportStarted(run->rhsProcInfo);

    closeOrFail(run->hPipeOut_Rd, "CloseHandle(hPipeOut_Rd)");
    if (hasOutFile) {
        closeOrFail(hOut, "CloseHandle(hOut)");
    }

    if (WaitForSingleObject(run->rhsProcInfo.hProcess, INFINITE) == WAIT_FAILED) {
        closeAll(run->lhsProcInfo.hProcess, run->lhsProcInfo.hThread, run->rhsProcInfo.hProcess,
                 run->rhsProcInfo.hThread);
        printError("WaitForSingleObject()");
    }
    fwrite("  Pipe done.\n", 1, 13, stderr);
    closeAll(run->lhsProcInfo.hProcess, run->lhsProcInfo.hThread, run->rhsProcInfo.hProcess,
             run->rhsProcInfo.hThread);
}
