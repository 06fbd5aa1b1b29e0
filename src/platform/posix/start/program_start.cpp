// Starting a program: CreateProcessA and what a suspended start needs
// (ResumeThread, TerminateProcess, GetProcessId). A start that is not
// suspended runs its program at once. A suspended start creates no process:
// it prepares its program and holds its descriptors, and the next start
// that is not suspended runs that program behind its own, through the
// gate (gate.h).

#include "platform/posix/attribute_list.h"
#include "platform/posix/errors.h"
#include "platform/posix/start/gate.h"
#include "platform/posix/start/plans.h"
#include "platform/posix/start/process_handles.h"

#include <errno.h>
#include <signal.h>

using namespace layer;

namespace {

// Starts the plan's program alone; 0 with *pid set, or the code, and then
// no process is left.
int startAlone(const LaunchPlan& plan, pid_t* pid)
{
    LaunchOutcome outcome;
    const int code = runChildren(&plan, nullptr, 0, pid, &outcome);
    if (code != 0) {
        return code;
    }
    if (outcome.firstError != 0) {
        collect(*pid);
        return outcome.firstError;
    }
    return 0;
}

// Gives the held-back start its process once the next start has run or
// failed, so that it has an id as a suspended Windows process has. Without
// one (its process could not be created) it has ended as one that never ran.
void settleHeldBack(ChildSlot* held, pid_t pid, const LaunchOutcome& outcome)
{
    held->pid = pid;
    held->ended = pid == 0;
    discardPlan(held);
    held->execError = outcome.secondError != 0 ? outcome.secondError : outcome.firstError;
}

// Starts the plan's program and then the held-back one, which runs only
// if this one's exec succeeded; a held-back program that fails its own
// exec leaves the code for its resume. 0 with *pid set, or this program's
// code. Either way the held-back start has its process from then on, which
// a failure leaves for the tool to end.
int startAhead(const LaunchPlan& plan, ChildSlot* held, pid_t* pid)
{
    pid_t firstPid = 0;
    LaunchOutcome outcome;
    const int code = runChildren(held->plan, &plan, 0, &firstPid, &outcome);
    if (code != 0) {
        return code;
    }
    settleHeldBack(held, firstPid, outcome);
    if (outcome.secondError != 0) {
        if (outcome.secondPid > 0) {
            collect(outcome.secondPid);
        }
        return outcome.secondError;
    }
    *pid = outcome.secondPid;
    return 0;
}

// A start that fails before its child exists (its program not found)
// closes the held-back start's gate all the same.
void refuseHeldBack(ChildSlot* held, int refusal)
{
    pid_t firstPid = 0;
    LaunchOutcome outcome;
    if (runChildren(held->plan, nullptr, refusal, &firstPid, &outcome) == 0) {
        settleHeldBack(held, firstPid, outcome);
    }
}

// Only the form the tool uses: the command line names the program, the
// child inherits, runs here with the tool's environment, and gets the
// three standard handles of the start-up record. A POSIX program has no
// console window to go without, so a windowless start is a plain one.
bool supportedStart(LPCSTR applicationName, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                    DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    const STARTUPINFOA& startup)
{
    constexpr DWORD known =
        NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    const bool extended = (creationFlags & EXTENDED_STARTUPINFO_PRESENT) != 0;
    return applicationName == nullptr && processAttributes == nullptr &&
           threadAttributes == nullptr && inheritHandles && environment == nullptr &&
           currentDirectory == nullptr && (creationFlags & ~known) == 0 &&
           (startup.dwFlags & STARTF_USESTDHANDLES) != 0 &&
           (!extended || startup.cb >= sizeof(STARTUPINFOEXA));
}

// Prepares the plan and then holds it back or starts it; 0 with *pid set
// (0 for a held-back start), or the code.
int startPlanned(LaunchPlan* plan, char* commandLine, const STARTUPINFOA& startup,
                 const AttributeRecord* list, bool suspended, pid_t* pid)
{
    ChildSlot* heldBack = heldBackStart();
    int code = preparePlan(plan, commandLine, startup, list, suspended);
    if (code != 0 && !suspended && heldBack != nullptr) {
        refuseHeldBack(heldBack, code);
    }
    if (code != 0) {
        return code;
    }
    if (!suspended) {
        return heldBack != nullptr ? startAhead(*plan, heldBack, pid) : startAlone(*plan, pid);
    }
    code = holdDescriptors(*plan);
    if (code != 0) {
        releaseDescriptors(*plan);
    }
    return code;
}

} // namespace

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation)
{
    if (!supportedStart(applicationName, processAttributes, threadAttributes, inheritHandles,
                        creationFlags, environment, currentDirectory, *startupInfo)) {
        fail(EINVAL);
        return FALSE;
    }
    AttributeRecord list = {0, 0, nullptr, 0};
    if ((creationFlags & EXTENDED_STARTUPINFO_PRESENT) != 0) {
        LPPROC_THREAD_ATTRIBUTE_LIST given =
            reinterpret_cast<STARTUPINFOEXA*>(startupInfo)->lpAttributeList;
        if (given != nullptr) {
            list = readList(given);
        }
    }
    const bool suspended = (creationFlags & CREATE_SUSPENDED) != 0;
    ChildSlot* slot = freeChildSlot();
    LaunchPlan* plan =
        slot == nullptr || (suspended && heldBackStart() != nullptr) ? nullptr : freePlan();
    if (plan == nullptr) {
        fail(EAGAIN);
        return FALSE;
    }
    pid_t pid = 0;
    const int code = startPlanned(plan, commandLine, *startupInfo,
                                  list.handles != nullptr ? &list : nullptr, suspended, &pid);
    if (code != 0 || !suspended) {
        releasePlan(plan);
    }
    if (code != 0) {
        fail(code);
        return FALSE;
    }
    *slot = ChildSlot{pid, true, true, false, suspended, suspended ? plan : nullptr, 0};
    if (suspended) {
        holdBack(slot);
    }
    processInformation->hProcess = childHandle(slot, KIND_PROCESS);
    processInformation->hThread = childHandle(slot, KIND_THREAD);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

// A suspended start whose program was held back until now runs it alone;
// when that fails, no process is left.
DWORD ResumeThread(HANDLE thread)
{
    ChildSlot* slot = childOf(thread, KIND_THREAD);
    if (slot == nullptr || (slot->ended && slot->execError == 0)) {
        fail(EBADF);
        return static_cast<DWORD>(-1);
    }
    if (!slot->suspended) {
        return 0;
    }
    if (slot->plan != nullptr) {
        pid_t pid = 0;
        const int code = startAlone(*slot->plan, &pid);
        discardPlan(slot);
        slot->pid = code == 0 ? pid : 0;
        slot->ended = code != 0;
        slot->execError = code;
    }
    if (slot->execError != 0) {
        fail(slot->execError);
        return static_cast<DWORD>(-1);
    }
    slot->suspended = false;
    return 1;
}

// A program that never ran ends as a suspended Windows process does: one
// held back is dropped, one whose process stopped before its program is
// collected by the wait.
BOOL TerminateProcess(HANDLE process, UINT exitCode)
{
    (void)exitCode;
    ChildSlot* slot = childOf(process, KIND_PROCESS);
    if (slot == nullptr) {
        fail(EBADF);
        return FALSE;
    }
    if (slot->ended) {
        if (slot->execError != 0) {
            return TRUE;
        }
        fail(EACCES);
        return FALSE;
    }
    if (slot->plan != nullptr) {
        discardPlan(slot);
        slot->ended = true;
        return TRUE;
    }
    if (kill(slot->pid, SIGKILL) != 0) {
        fail(errno);
        return FALSE;
    }
    return TRUE;
}

DWORD GetProcessId(HANDLE process)
{
    const ChildSlot* slot = childOf(process, KIND_PROCESS);
    if (slot == nullptr) {
        fail(EBADF);
        return 0;
    }
    return static_cast<DWORD>(slot->pid);
}
