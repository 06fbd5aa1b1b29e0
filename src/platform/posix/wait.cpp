// Waiting. A process handle is waited on by waiting for the child itself,
// which also collects it. Closing a process handle never touches the
// process; a child whose handles are all closed is collected, if it has
// ended, when its slot is taken again, so that the tool's last closes ask
// the system nothing.

#include "platform/posix/layer.h"

#include <cerrno>
#include <sys/wait.h>

namespace layer {

void collect(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void releaseIfUnused(ChildSlot* slot)
{
    if (slot->processOpen || slot->threadOpen || slot->ended || slot->pid == 0) {
        return;
    }
    int status = 0;
    if (waitpid(slot->pid, &status, WNOHANG) == slot->pid) {
        slot->ended = true;
    }
}

} // namespace layer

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
