// Console control routines. SetConsoleCtrlHandler gives Windows' contract
// with the terminal's signals: SIGINT is Ctrl+C and SIGQUIT Ctrl+Break. The
// routines added last are asked first, a routine that returns TRUE
// swallows the signal, and an event that no routine handles takes the
// signal's default action, as Windows' default routine ends the process.
// The signals are caught by a real handler, never set to SIG_IGN, so that
// every program started later gets them as the tool received them: exec
// puts a caught signal back to its default and leaves an ignored one
// ignored.

#include "platform/ctrl_routines.h"
#include "platform/posix/errors.h"
#include "platform/posix/start/child_exec.h"

#include <errno.h>
#include <signal.h>

namespace {

struct ConsoleSignal {
    int signalNumber;
    DWORD ctrlType;
};

constexpr ConsoleSignal CONSOLE_SIGNALS[] = {{SIGINT, CTRL_C_EVENT}, {SIGQUIT, CTRL_BREAK_EVENT}};

// Routines stack.
PHANDLER_ROUTINE ctrlRoutines[MAX_CTRL_ROUTINES];
int ctrlRoutineCount;

DWORD ctrlTypeOf(int signalNumber)
{
    for (const ConsoleSignal& console : CONSOLE_SIGNALS) {
        if (console.signalNumber == signalNumber) {
            return console.ctrlType;
        }
    }
    return CTRL_C_EVENT;
}

// Asks the routines, the last added first; when none handles the event the
// signal takes its default action at once, as Windows' default routine ends
// the process.
void dispatchConsoleSignal(int signalNumber)
{
    const int savedErrno = errno;
    const DWORD ctrlType = ctrlTypeOf(signalNumber);
    for (int k = ctrlRoutineCount - 1; k >= 0; --k) {
        if (ctrlRoutines[k](ctrlType)) {
            errno = savedErrno;
            return;
        }
    }
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signalNumber, &standard, nullptr);
    sigset_t delivered;
    sigemptyset(&delivered);
    sigaddset(&delivered, signalNumber);
    raise(signalNumber);
    sigprocmask(SIG_UNBLOCK, &delivered, nullptr);
    errno = savedErrno;
}

// Catches each console signal that is not ignored; 0 or the failure's code.
// The handler goes in first and one that replaced SIG_IGN goes out again,
// which asks the system once for a signal that the caller left alone; the
// console signals are held back meanwhile.
int catchConsoleSignals()
{
    for (const ConsoleSignal& console : CONSOLE_SIGNALS) {
        struct sigaction action = {};
        action.sa_handler = dispatchConsoleSignal;
        sigemptyset(&action.sa_mask);
        // The tool's own reads, writes and waits go on undisturbed.
        action.sa_flags = SA_RESTART;
        struct sigaction previous;
        if (sigaction(console.signalNumber, &action, &previous) != 0) {
            return errno;
        }
        const bool ignored = previous.sa_handler == SIG_IGN;
        if (ignored && sigaction(console.signalNumber, &previous, nullptr) != 0) {
            return errno;
        }
        layer::noteCaughtSignal(console.signalNumber, !ignored);
    }
    return 0;
}

int addCtrlRoutine(PHANDLER_ROUTINE routine)
{
    if (ctrlRoutineCount == MAX_CTRL_ROUTINES) {
        return ENOMEM;
    }
    const int code = catchConsoleSignals();
    if (code == 0) {
        ctrlRoutines[ctrlRoutineCount++] = routine;
    }
    return code;
}

int removeCtrlRoutine(PHANDLER_ROUTINE routine)
{
    for (int k = ctrlRoutineCount - 1; k >= 0; --k) {
        if (ctrlRoutines[k] == routine) {
            for (; k + 1 < ctrlRoutineCount; ++k) {
                ctrlRoutines[k] = ctrlRoutines[k + 1];
            }
            --ctrlRoutineCount;
            return 0;
        }
    }
    return EINVAL;
}

} // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add)
{
    if (routine == nullptr) {
        layer::fail(EINVAL);
        return FALSE;
    }
    // The list changes with both signals held back, so that no handler
    // sees it half changed.
    sigset_t consoleSignals;
    sigset_t previous;
    sigemptyset(&consoleSignals);
    for (const ConsoleSignal& console : CONSOLE_SIGNALS) {
        sigaddset(&consoleSignals, console.signalNumber);
    }
    sigprocmask(SIG_BLOCK, &consoleSignals, &previous);
    const int code = add ? addCtrlRoutine(routine) : removeCtrlRoutine(routine);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (code != 0) {
        layer::fail(code);
        return FALSE;
    }
    return TRUE;
}
