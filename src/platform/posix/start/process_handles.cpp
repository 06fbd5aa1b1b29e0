// Process and thread handles, and the held-back start. A child's process
// and thread handle name its slot. Closing them never touches the process;
// a child whose handles are all closed is collected, if it has ended, when
// its slot is taken again, so that the tool's last closes ask the system
// nothing. A suspended start that nothing can resume any more never runs.

#include "platform/posix/start/process_handles.h"

#include <errno.h>
#include <sys/wait.h>

namespace layer {

namespace {

ChildSlot children[MAX_CHILDREN];

// The suspended start whose program waits for the next start, if any.
ChildSlot* heldBack;

// Collects the ended child of a slot whose handles are all closed.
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

} // namespace

ChildSlot* childOf(HANDLE handle, HandleKind kind)
{
    if (handleKind(handle) != kind || handleIndex(handle) >= MAX_CHILDREN) {
        return nullptr;
    }
    ChildSlot* slot = &children[handleIndex(handle)];
    const bool open = kind == KIND_PROCESS ? slot->processOpen : slot->threadOpen;
    return open ? slot : nullptr;
}

ChildSlot* freeChildSlot()
{
    for (ChildSlot& slot : children) {
        if (!slot.processOpen && !slot.threadOpen) {
            releaseIfUnused(&slot);
            return &slot;
        }
    }
    return nullptr;
}

HANDLE childHandle(const ChildSlot* slot, HandleKind kind)
{
    return makeHandle(kind, static_cast<uintptr_t>(slot - children));
}

bool closeChildHandle(HANDLE handle)
{
    ChildSlot* slot = childOf(handle, KIND_PROCESS);
    if (slot != nullptr) {
        slot->processOpen = false;
    } else if ((slot = childOf(handle, KIND_THREAD)) != nullptr) {
        slot->threadOpen = false;
    } else {
        return false;
    }
    if (!slot->processOpen && !slot->threadOpen && slot->plan != nullptr) {
        discardPlan(slot);
    }
    return true;
}

ChildSlot* heldBackStart()
{
    return heldBack;
}

void holdBack(ChildSlot* slot)
{
    heldBack = slot;
}

void discardPlan(ChildSlot* slot)
{
    releaseDescriptors(*slot->plan);
    releasePlan(slot->plan);
    slot->plan = nullptr;
    heldBack = nullptr;
}

void collect(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace layer
