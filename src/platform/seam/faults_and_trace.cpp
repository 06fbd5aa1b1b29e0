// The seam's bookkeeping: which calls are to fail, the trace, and the
// names of the handles the tool has been given.
#include "platform/seam/seam.h"

#include <initializer_list>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <share.h>
#endif

namespace seam {

// A variable of the environment, or nullptr. MSVC deprecates getenv
// (C4996); Windows' own call copies the value into the caller's buffer.
#ifdef _WIN32
const char* environmentValue(const char* name, char* value, DWORD size)
{
    const DWORD length = GetEnvironmentVariableA(name, value, size);
    return length > 0 && length < size ? value : nullptr;
}
#else
const char* environmentValue(const char* name, char*, DWORD)
{
    return getenv(name);
}
#endif

} // namespace seam

namespace {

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
    unsigned long callNumber;
    DWORD code;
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
    if (colon == nullptr || static_cast<size_t>(colon - entry) >= sizeof(plan->service)) {
        return nullptr;
    }
    memcpy(plan->service, entry, static_cast<size_t>(colon - entry));
    char* rest = nullptr;
    plan->callNumber = strtoul(colon + 1, &rest, 10);
    if (*rest == ':') {
        plan->code = static_cast<DWORD>(strtoul(rest + 1, &rest, 0));
    }
    return *rest == ',' ? rest + 1 : rest;
}

void loadPlans()
{
    loaded = true;
    static char value[1024];
    const char* request = seam::environmentValue("PIPEPAIR_FAULT", value, sizeof(value));
    while (request != nullptr && *request != '\0' && planCount < MAX_FAULTS) {
        request = loadPlan(request, &plans[planCount]);
        if (request != nullptr) {
            ++planCount;
        }
    }
}

// What each handle the tool has been given holds, for the trace.
struct NamedHandle {
    HANDLE handle;
    char name[256];
};

constexpr int MAX_NAMED = 16;
NamedHandle named[MAX_NAMED];
int programsStarted;

} // namespace

namespace seam {

// Appends one line to the trace: the parts that are not empty, each after
// one blank but the first.
void traceLine(std::initializer_list<const char*> parts)
{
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
    for (int k = 0; k < planCount && k < MAX_FAULTS; ++k) {
        FaultPlan* plan = &plans[k];
        if (strcmp(service, plan->service) == 0 && ++plan->callsSeen == plan->callNumber) {
            due = plan;
        }
    }
    if (due == nullptr) {
        return false;
    }
    trace(service, "injected failure");
    SetLastError(due->code);
    return true;
}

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
        if (entry.handle == handle && handle != nullptr) {
            return entry.name;
        }
    }
    return "unknown";
}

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
    nameHandle(handle, kind, detail);
    trace("Opened", nameOf(handle));
}

// Names the process and thread handles of the program just started.
void traceStarted(const PROCESS_INFORMATION& started)
{
    char name[32];
    ++programsStarted;
    snprintf(name, sizeof(name), "process%d", programsStarted);
    traceOpened(started.hProcess, name, "");
    snprintf(name, sizeof(name), "thread%d", programsStarted);
    traceOpened(started.hThread, name, "");
}

} // namespace seam
