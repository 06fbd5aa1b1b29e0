// Waiting. A process handle is waited on by waiting for the child itself,
// which also collects it.

#include "platform/posix/errors.h"
#include "platform/posix/start/process_handles.h"

#include <errno.h>
#include <sys/wait.h>

using namespace layer;

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    ChildSlot* slot = childOf(handle, KIND_PROCESS);
    if (slot == nullptr || milliseconds != INFINITE) {
        fail(slot == nullptr ? EBADF : EINVAL);
        return WAIT_FAILED;
    }
    // A suspended process would never end.
    if (!slot->ended && slot->pid == 0) {
        fail(EDEADLK);
        return WAIT_FAILED;
    }
    while (!slot->ended) {
        int status = 0;
        if (waitpid(slot->pid, &status, 0) == slot->pid) {
            slot->ended = true;
        } else if (errno != EINTR) {
            fail(errno);
            return WAIT_FAILED;
        }
    }
    return WAIT_OBJECT_0;
}
