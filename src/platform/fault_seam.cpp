// The seam itself calls the real services: it sees services.h without its
// own renaming.
#define PIPEPAIR_SEAM_IMPLEMENTATION
#include "services.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#ifdef _WIN32
#include <share.h>
#endif

namespace {

// A variable of the environment, or nullptr. MSVC deprecates getenv
// (C4996); Windows' own call copies the value into the caller's buffer.
#ifdef _WIN32
const char* environmentValue(const char* name, char* value, DWORD size)
{
    // The call returns 0 for a variable that is unset or empty, the length without the terminator
    // when the value fits, and the size needed when it does not.
    const DWORD length = GetEnvironmentVariableA(name, value, size);
    // A return of size or more means the value did not fit, so it counts as absent and is never
    // used cut short. With 1024 bytes, 1023 characters still pass.
    return length > 0 && length < size ? value : nullptr;
}
#else
// The buffer goes unused here: the result points into the environment itself, and a variable set
// to nothing gives an empty string, not nullptr.
const char* environmentValue(const char* name, const char*, DWORD)
{
    return getenv(name);
}
#endif

FILE* openToAppend(const char* path)
{
#ifdef _WIN32
    // Shared as fopen would share it; MSVC deprecates fopen (C4996).
    return _fsopen(path, "ab", _SH_DENYNO);
#else
    return fopen(path, "ab");
#endif
}

struct FaultPlan {
    char service[64];
    // Counted from 1, so a plan with 0 here does not fire on the early calls: the count is raised
    // before it is compared.
    unsigned long callNumber;
    DWORD code;
    // Injected calls count too, so the numbers of two plans for one service refer to the same
    // sequence of calls.
    unsigned long callsSeen;
};

// A few faults at once: a failure and a failing clean-up after it.
constexpr int MAX_FAULTS = 4;
FaultPlan plans[MAX_FAULTS];
int planCount;
bool loaded;

// Reads one "Service:n:code" entry; returns where the next one starts, or
// nullptr when the entry is malformed.
const char* loadPlan(const char* entry, FaultPlan* plan)
{
    const char* colon = strchr(entry, ':');
    // The name must leave a byte for the terminator: 63 characters fit, 64 are refused before
    // anything is written to the plan.
    if (colon == nullptr || static_cast<size_t>(colon - entry) >= sizeof(plan->service)) {
        return nullptr;
    }
    // No terminator is copied. The plans are static and start zeroed, and each slot is filled only
    // once, so the byte after the name is already 0.
    memcpy(plan->service, entry, static_cast<size_t>(colon - entry));
    char* rest = nullptr;
    plan->callNumber = strtoul(colon + 1, &rest, 10);
    // The code may be left out: "CreatePipe:2" keeps the zeroed code, and the failure then reports
    // a last error of 0.
    if (*rest == ':') {
        // Base 0 accepts hexadecimal as well as decimal, so "0x5" and "5" give the same code; a
        // leading 0 alone means octal.
        plan->code = static_cast<DWORD>(strtoul(rest + 1, &rest, 0));
    }
    // At the end of the request this returns a pointer to the terminator, which ends the loop in
    // loadPlans; nullptr is kept for malformed entries.
    return *rest == ',' ? rest + 1 : rest;
}

void loadPlans()
{
    // Set before the variable is read, so a run without any request also looks it up just once.
    loaded = true;
    static char value[1024];
    const char* request = environmentValue("PIPEPAIR_FAULT", value, sizeof(value));
    // A malformed entry ends the reading, but the plans loaded before it stay in force. Entries
    // beyond MAX_FAULTS are ignored.
    while (request != nullptr && *request != '\0' && planCount < MAX_FAULTS) {
        request = loadPlan(request, &plans[planCount]);
        if (request != nullptr) {
            ++planCount;
        }
    }
}

// Appends one line to the trace: the parts that are not empty, each after
// one blank but the first.
void traceLine(std::initializer_list<const char*> parts)
{
    // Has room for the longest value Windows allows a variable, 32767 characters and the
    // terminator.
    static char value[32768];
    const char* path = environmentValue("PIPEPAIR_TRACE", value, sizeof(value));
    if (path == nullptr) {
        return;
    }
    // Opened afresh for each line: a child started meanwhile holds no copy.
    FILE* file = openToAppend(path);
    if (file == nullptr) {
        return;
    }
    const char* separator = "";
    for (const char* part : parts) {
        // Reads the first character of each part, so callers pass "" for a missing detail, never
        // nullptr. {"CreatePipe", ""} gives just "CreatePipe", with no trailing blank.
        if (part[0] != '\0') {
            fputs(separator, file);
            fputs(part, file);
            separator = " ";
        }
    }
    fputc('\n', file);
    fclose(file);
}

void trace(const char* service, const char* detail)
{
    traceLine({service, detail});
}

// Whether this call of the service is to fail; if so its code is the last
// error and the call is traced as injected.
bool injected(const char* service)
{
    if (!loaded) {
        loadPlans();
    }
    // Every plan for the service counts each of its calls. Bounded by the
    // array as well: gcc -O3 cannot tell that planCount never passes
    // MAX_FAULTS and warns of a read past the end.
    const FaultPlan* due = nullptr;
    // The loop goes on after a match so that every plan's count stays right. If two plans fall due
    // on the same call, the later entry supplies the code.
    for (int k = 0; k < planCount && k < MAX_FAULTS; ++k) {
        FaultPlan* plan = &plans[k];
        // The count rises only when the name matches. For "CreatePipe:2:5" the first call makes it
        // 1 and passes; the second makes it 2, and the call fails with code 5.
        if (strcmp(service, plan->service) == 0 && ++plan->callsSeen == plan->callNumber) {
            due = plan;
        }
    }
    if (due == nullptr) {
        return false;
    }
    trace(service, "injected failure");
    // Must come after the trace, whose file operations may change the last error themselves.
    SetLastError(due->code);
    return true;
}

// What each handle the tool has been given holds, for the trace.
struct NamedHandle {
    HANDLE handle;
    char name[256];
};

constexpr int MAX_NAMED = 16;
NamedHandle named[MAX_NAMED];
int programsStarted;

// Records or replaces the name of a handle. "file" with "a.txt" becomes "file a.txt", and
// "pipe-read" with "" stays "pipe-read"; a longer name is cut at 255 characters. When all slots
// are taken the handle stays unnamed and is traced as "unknown".
void nameHandle(HANDLE handle, const char* kind, const char* detail)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    NamedHandle* free = nullptr;
    for (NamedHandle& entry : named) {
        if (entry.handle == handle) {
            free = &entry;
            break;
        }
        // Remembers the first empty slot but keeps looking, since a later slot may already hold
        // this handle; stopping here could leave it with two names.
        if (free == nullptr && entry.handle == nullptr) {
            free = &entry;
        }
    }
    if (free != nullptr) {
        free->handle = handle;
        snprintf(free->name, sizeof(free->name), "%s%s%s", kind, detail[0] != '\0' ? " " : "",
                 detail);
    }
}

const char* nameOf(HANDLE handle)
{
    for (const NamedHandle& entry : named) {
        // Empty slots hold nullptr, so without the second test a null handle would match one of
        // them and get a stale name.
        if (entry.handle == handle && handle != nullptr) {
            return entry.name;
        }
    }
    return "unknown";
}

// Empties the slot for reuse. The system may give the same value to a later handle, which must not
// inherit the old name.
void forget(HANDLE handle)
{
    for (NamedHandle& entry : named) {
        if (entry.handle == handle) {
            entry.handle = nullptr;
        }
    }
}

void traceHandle(const char* service, HANDLE handle)
{
    trace(service, nameOf(handle));
}

// A handle the tool now holds and must close.
void traceOpened(HANDLE handle, const char* kind, const char* detail)
{
    // Naming comes first, because the trace line looks the name up in the table.
    nameHandle(handle, kind, detail);
    trace("Opened", nameOf(handle));
}

// The routines the tool added, the last first.
constexpr int MAX_CTRL_ROUTINES = 4;
PHANDLER_ROUTINE ctrlRoutines[MAX_CTRL_ROUTINES];
int ctrlRoutineCount;
bool ctrlEventDelivered;

void deliverRequestedCtrlEvent()
{
    const char* request = getenv("PIPEPAIR_CTRL_EVENT");
    if (request == nullptr || ctrlEventDelivered) {
        return;
    }
    // Set before any routine runs, so a routine that itself waits through the seam does not
    // deliver the event again.
    ctrlEventDelivered = true;
    const DWORD ctrlType = static_cast<DWORD>(strtoul(request, nullptr, 10));
    trace("ConsoleCtrlEvent", request);
#ifdef _WIN32
    // Routines are stored in the order they were added, so counting down asks the newest first, as
    // Windows does. The first to return nonzero has handled the event and ends the search.
    for (int k = ctrlRoutineCount - 1; k >= 0; --k) {
        if (ctrlRoutines[k](ctrlType)) {
            return;
        }
    }
    // What the default routine does.
    ExitProcess(STATUS_CONTROL_C_EXIT);
#else
    // A request of "0" is CTRL_C_EVENT and raises SIGINT, "1" is CTRL_BREAK_EVENT and raises
    // SIGQUIT; other values raise SIGHUP.
    raise(ctrlType == CTRL_C_EVENT ? SIGINT : ctrlType == CTRL_BREAK_EVENT ? SIGQUIT : SIGHUP);
#endif
}

} // namespace

HANDLE seam_CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                        LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                        DWORD flagsAndAttributes, HANDLE templateFile)
{
    // Traced before the fault check, so a call that is made to fail still shows its own line,
    // followed by the "injected failure" line. The other traced services keep this order.
    trace("CreateFileA", fileName);
    if (injected("CreateFileA")) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = CreateFileA(fileName, desiredAccess, shareMode, securityAttributes,
                                creationDisposition, flagsAndAttributes, templateFile);
    // A real failure returns without further tracing, which leaves the last error as the service
    // set it.
    if (handle != INVALID_HANDLE_VALUE) {
        traceOpened(handle, "file", fileName);
    }
    return handle;
}

// Neither traced nor open to injection; it only gives the handle a name for later lines.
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
    // An injected failure returns before either output handle is written, so the caller has
    // nothing to close.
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
    // Needs a command line and a start-up record that are not null: the trace reads both before
    // the real call.
    traceLine({"CreateProcessA", commandLine, "flags", flags, "in", nameOf(startupInfo->hStdInput),
               "out", nameOf(startupInfo->hStdOutput), "err", nameOf(startupInfo->hStdError)});
    if (injected("CreateProcessA")) {
        return FALSE;
    }
    const BOOL started = CreateProcessA(
        applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
        creationFlags, environment, currentDirectory, startupInfo, processInformation);
    if (started) {
        char name[32];
        // Raised only after a successful start, so failed ones leave no gap, and process1 and
        // thread1 belong to the same program.
        ++programsStarted;
        snprintf(name, sizeof(name), "process%d", programsStarted);
        traceOpened(processInformation->hProcess, name, "");
        snprintf(name, sizeof(name), "thread%d", programsStarted);
        traceOpened(processInformation->hThread, name, "");
    }
    return started;
}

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
    // The value is an array of handles only for this attribute; for others the count is 0 and
    // nothing is read through the pointer. With 8-byte handles, a size of 16 gives 2 names, and at
    // most three are traced.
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
        // The value by which ResumeThread itself reports failure, since 0 is a valid previous
        // suspend count.
        return static_cast<DWORD>(-1);
    }
    return ResumeThread(thread);
}

BOOL seam_TerminateProcess(HANDLE process, UINT exitCode)
{
    traceHandle("TerminateProcess", process);
    // An injected failure leaves the process running, so the caller meets a child it could not
    // end.
    if (injected("TerminateProcess")) {
        return FALSE;
    }
    return TerminateProcess(process, exitCode);
}

HWND seam_GetConsoleWindow()
{
    // Leaves no trace line unless a fault is injected.
    if (injected("GetConsoleWindow")) {
        return nullptr;
    }
    return GetConsoleWindow();
}

BOOL seam_CloseHandle(HANDLE handle)
{
    traceHandle("CloseHandle", handle);
    // After an injected failure the handle is still open and keeps its name, so a later close is
    // traced under it.
    if (injected("CloseHandle")) {
        return FALSE;
    }
    const BOOL closed = CloseHandle(handle);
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
    // The event arrives just before the first wait that is not made to fail, at a point where the
    // routines added earlier are in place.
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
    // Only routines the system accepted are recorded, so an injected or real failure never leaves
    // one here to be called.
    if (done && add && ctrlRoutineCount < MAX_CTRL_ROUTINES) {
        ctrlRoutines[ctrlRoutineCount++] = routine;
    }
    return done;
}
