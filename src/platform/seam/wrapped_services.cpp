// Each service the tool calls, traced, failed when asked, and otherwise
// the real one.
#define PIPEPAIR_SEAM_IMPLEMENTATION
#include "platform/seam/renames.h"
#include "platform/seam/seam.h"

#include "platform/ctrl_routines.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <unistd.h>
#endif

using namespace seam;

namespace {

// The routines the tool added, the last first.
PHANDLER_ROUTINE ctrlRoutines[MAX_CTRL_ROUTINES];
// A new routine is stored at this index, so the newest sits at ctrlRoutineCount - 1 and delivery
// walks down from there.
int ctrlRoutineCount;
bool ctrlEventDelivered;

// Acts at most once in a run, at the first wait that no fault plan has failed. A request without
// digits reads as 0, which is Ctrl+C.
void deliverRequestedCtrlEvent()
{
    char value[16];
    const char* request = environmentValue("PIPEPAIR_CTRL_EVENT", value, sizeof(value));
    if (request == nullptr || ctrlEventDelivered) {
        return;
    }
    // Set before the event goes out, so that a wait reached while the event is being handled
    // cannot deliver it again.
    ctrlEventDelivered = true;
    const DWORD ctrlType = static_cast<DWORD>(strtoul(request, nullptr, 10));
    trace("ConsoleCtrlEvent", request);
#ifdef _WIN32
    // As the system does, asks the newest routine first and stops at the first one that returns
    // TRUE.
    for (int k = ctrlRoutineCount - 1; k >= 0; --k) {
        if (ctrlRoutines[k](ctrlType)) {
            return;
        }
    }
    // What the default routine does.
    ExitProcess(STATUS_CONTROL_C_EXIT);
#else
    // 0 raises SIGINT, 1 SIGQUIT and any other number SIGHUP. If a handler catches the signal and
    // returns, raise returns after it and the wait goes ahead.
    raise(ctrlType == CTRL_C_EVENT ? SIGINT : ctrlType == CTRL_BREAK_EVENT ? SIGQUIT : SIGHUP);
#endif
}

bool fileExists(const char* path)
{
#ifdef _WIN32
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
#else
    return access(path, F_OK) == 0;
#endif
}

// Sleeps 10 ms on both platforms (usleep counts microseconds); pauseRequestedStart adds 10 for
// each call, so the two must change together.
void sleepBriefly()
{
#ifdef _WIN32
    Sleep(10);
#else
    usleep(10000);
#endif
}

// Counts the starts that reach the pause, whether or not the program then starts. A start failed
// by a fault plan returns earlier and is not counted.
unsigned long startsSeen;

// The start that PIPEPAIR_PAUSE names waits for its file, or for its time.
void pauseRequestedStart()
{
    ++startsSeen;
    char value[1024];
    const char* request = environmentValue("PIPEPAIR_PAUSE", value, sizeof(value));
    if (request == nullptr) {
        return;
    }
    char* rest = nullptr;
    // With "2:500:C:\go" the first start compares 2 with 1 and goes on at once; the second
    // matches, reads 500 as the limit and takes all after the next colon as the path, which may
    // therefore hold colons itself.
    if (strtoul(request, &rest, 10) != startsSeen || *rest != ':') {
        return;
    }
    const unsigned long limitMs = strtoul(rest + 1, &rest, 10);
    if (*rest != ':') {
        return;
    }
    const char* path = rest + 1;
    // Adds up the nominal sleeps rather than reading a clock, so the real wait can be longer: a
    // limit of 25 sleeps at 0, 10 and 20. A limit of 0 does not wait.
    for (unsigned long waited = 0; waited < limitMs && !fileExists(path); waited += 10) {
        sleepBriefly();
    }
}

} // namespace

// Traced and failed as CreateFileA, the system's call that it stands for:
// the trace and the fault plans name the system's calls on both platforms.
HANDLE seam_openFileAnyLength(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                              LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                              DWORD flagsAndAttributes, HANDLE templateFile)
{
    // Traced before the fault plans are asked, so a failed call leaves two lines: the call itself,
    // then "CreateFileA injected failure".
    trace("CreateFileA", fileName);
    if (injected("CreateFileA")) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = openFileAnyLength(fileName, desiredAccess, shareMode, securityAttributes,
                                      creationDisposition, flagsAndAttributes, templateFile);
    // Nothing is traced after a real failure, so the last error that the open left reaches the
    // caller unchanged.
    if (handle != INVALID_HANDLE_VALUE) {
        traceOpened(handle, "file", fileName);
    }
    return handle;
}

// Neither traced nor failed: it only names the handle for later trace lines. nameHandle passes
// over a null or invalid handle.
HANDLE seam_GetStdHandle(DWORD stdHandle)
{
    HANDLE handle = GetStdHandle(stdHandle);
    const char* name = stdHandle == STD_INPUT_HANDLE    ? "stdin"
                       : stdHandle == STD_OUTPUT_HANDLE ? "stdout"
                                                        : "stderr";
    // One handle may serve as two standard handles; the first name stays.
    if (strcmp(nameOf(handle), "unknown") == 0) {
        nameHandle(handle, name, "");
    }
    return handle;
}

BOOL seam_CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES pipeAttributes,
                     DWORD size)
{
    trace("CreatePipe", "");
    if (injected("CreatePipe")) {
        return FALSE;
    }
    const BOOL created = CreatePipe(readPipe, writePipe, pipeAttributes, size);
    if (created) {
        traceOpened(*readPipe, "pipe-read", "");
        traceOpened(*writePipe, "pipe-write", "");
    }
    return created;
}

BOOL seam_SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags)
{
    traceHandle("SetHandleInformation", handle);
    if (injected("SetHandleInformation")) {
        return FALSE;
    }
    return SetHandleInformation(handle, mask, flags);
}

BOOL seam_CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                         LPSECURITY_ATTRIBUTES processAttributes,
                         LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                         DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                         LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation)
{
    char flags[16];
    snprintf(flags, sizeof(flags), "0x%lx", static_cast<unsigned long>(creationFlags));
    // traceLine reads the first character of each part, so commandLine must not be null;
    // startupInfo is read here too, even for a call that is then failed.
    traceLine({"CreateProcessA", commandLine, "flags", flags, "in", nameOf(startupInfo->hStdInput),
               "out", nameOf(startupInfo->hStdOutput), "err", nameOf(startupInfo->hStdError)});
    if (injected("CreateProcessA")) {
        return FALSE;
    }
    pauseRequestedStart();
    const BOOL started = CreateProcessA(
        applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
        creationFlags, environment, currentDirectory, startupInfo, processInformation);
    // Only programs that really started get a number, so processN can lag behind the n that
    // PIPEPAIR_PAUSE counts.
    if (started) {
        traceStarted(*processInformation);
    }
    return started;
}

// A call with a null list, made just to learn the size, is traced and counted as well, so the n of
// a fault entry must include it.
BOOL seam_InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count,
                                            DWORD flags, PSIZE_T size)
{
    trace("InitializeProcThreadAttributeList", "");
    if (injected("InitializeProcThreadAttributeList")) {
        return FALSE;
    }
    return InitializeProcThreadAttributeList(list, count, flags, size);
}

BOOL seam_UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                    DWORD_PTR attribute, PVOID value, SIZE_T size, PVOID previous,
                                    PSIZE_T returnSize)
{
    const HANDLE* handles = static_cast<const HANDLE*>(value);
    // The size is in bytes: 24 with handles of 8 bytes gives 3. For any other attribute the count
    // is 0, so value is never read as handles; at most the first three are named.
    const size_t count = attribute == PROC_THREAD_ATTRIBUTE_HANDLE_LIST ? size / sizeof(HANDLE) : 0;
    traceLine({"UpdateProcThreadAttribute", count > 0 ? nameOf(handles[0]) : "",
               count > 1 ? nameOf(handles[1]) : "", count > 2 ? nameOf(handles[2]) : ""});
    if (injected("UpdateProcThreadAttribute")) {
        return FALSE;
    }
    return UpdateProcThreadAttribute(list, flags, attribute, value, size, previous, returnSize);
}

DWORD seam_ResumeThread(HANDLE thread)
{
    traceHandle("ResumeThread", thread);
    if (injected("ResumeThread")) {
        // ResumeThread reports failure as -1, since 0 is a valid earlier suspend count.
        return static_cast<DWORD>(-1);
    }
    return ResumeThread(thread);
}

BOOL seam_TerminateProcess(HANDLE process, UINT exitCode)
{
    traceHandle("TerminateProcess", process);
    if (injected("TerminateProcess")) {
        return FALSE;
    }
    return TerminateProcess(process, exitCode);
}

DWORD seam_GetConsoleProcessList(LPDWORD processList, DWORD processCount)
{
    // The call itself is not traced; only an injected failure leaves a line.
    if (injected("GetConsoleProcessList")) {
        return 0;
    }
    return GetConsoleProcessList(processList, processCount);
}

BOOL seam_CloseHandle(HANDLE handle)
{
    traceHandle("CloseHandle", handle);
    // An injected failure leaves the handle open and its name in place, so a later close is still
    // traced by name.
    if (injected("CloseHandle")) {
        return FALSE;
    }
    const BOOL closed = CloseHandle(handle);
    // The name goes only once the handle is closed. The system may give the same value to a new
    // handle, and seam_GetStdHandle would keep a stale name.
    if (closed) {
        forget(handle);
    }
    return closed;
}

DWORD seam_WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    traceHandle("WaitForSingleObject", handle);
    if (injected("WaitForSingleObject")) {
        return WAIT_FAILED;
    }
    // On Windows this does not return when no routine handles the event, because the process ends
    // there.
    deliverRequestedCtrlEvent();
    return WaitForSingleObject(handle, milliseconds);
}

BOOL seam_SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add)
{
    trace("SetConsoleCtrlHandler", add ? "add" : "remove");
    if (injected("SetConsoleCtrlHandler")) {
        return FALSE;
    }
    const BOOL done = SetConsoleCtrlHandler(routine, add);
    // Recorded only after the real call succeeded, so that a delivered event goes to no routine
    // the system refused.
    if (done && add && ctrlRoutineCount < MAX_CTRL_ROUTINES) {
        ctrlRoutines[ctrlRoutineCount++] = routine;
    }
    return done;
}

BOOL seam_holdEndingEvents()
{
    trace("holdEndingEvents", "");
    if (injected("holdEndingEvents")) {
        return FALSE;
    }
    return holdEndingEvents();
}

// With no result to report a failure through, the fault plans are not asked.
void seam_releaseEndingEvents()
{
    trace("releaseEndingEvents", "");
    releaseEndingEvents();
}

void seam_joinConsoleWithoutWindow()
{
    trace("joinConsoleWithoutWindow", "");
    // An injected failure skips the real call, and the tool goes on without a joined console.
    if (!injected("joinConsoleWithoutWindow")) {
        joinConsoleWithoutWindow();
    }
}

void seam_leaveJoinedConsole()
{
    trace("leaveJoinedConsole", "");
    leaveJoinedConsole();
}
