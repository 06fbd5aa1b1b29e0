#pragma once

#include "platform/posix/handle_values.h"
#include "platform/posix/start/plans.h"

#include <sys/types.h>

namespace layer {

// The tool starts two children; tests of the layer start a few more.
constexpr int MAX_CHILDREN = 64;

// A started program, or one held back by a suspended start.
struct ChildSlot {
    // 0 while a suspended start has no process yet.
    pid_t pid;
    bool processOpen;
    bool threadOpen;
    bool ended;
    bool suspended;
    // A suspended start's program, held back until the next start.
    LaunchPlan* plan;
    // The process exists but never ran its program: the code why.
    int execError;
};

// The child slot a process or thread handle names, or nullptr.
ChildSlot* childOf(HANDLE handle, HandleKind kind);
ChildSlot* freeChildSlot();
HANDLE childHandle(const ChildSlot* slot, HandleKind kind);
// Closes a process or thread handle; false when it names no open one.
bool closeChildHandle(HANDLE handle);

// The suspended start whose program waits for the next start, or nullptr.
ChildSlot* heldBackStart();
void holdBack(ChildSlot* slot);
// Drops a held-back start's plan and what it holds.
void discardPlan(ChildSlot* slot);

// Waits for a child that has ended or is about to.
void collect(pid_t pid);

} // namespace layer
