// The hold on the signals that would end the tool while it starts the
// programs: blocked, with the caller's mask kept to be restored, so that a
// signal that came meanwhile acts as soon as the hold ends. The children
// empty their mask before their exec, so no program starts with a signal
// blocked. The signals of a fault are never held: blocked, they would end
// the tool all the same.

#include "platform/ending_events.h"

#include <signal.h>

namespace {

constexpr int FAULT_SIGNALS[] = {SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};
sigset_t callersMask;
bool holding;

} // namespace

BOOL holdEndingEvents()
{
    if (holding) {
        return TRUE;
    }
    sigset_t ending;
    sigfillset(&ending);
    for (int fault : FAULT_SIGNALS) {
        sigdelset(&ending, fault);
    }
    sigprocmask(SIG_BLOCK, &ending, &callersMask);
    holding = true;
    return TRUE;
}

void releaseEndingEvents()
{
    if (holding) {
        holding = false;
        sigprocmask(SIG_SETMASK, &callersMask, nullptr);
    }
}
