// Handles and closing. A Windows handle is here a descriptor, or a child's
// process or thread, its kind in the handle's low bits. Descriptors the
// layer opened stay close-on-exec for their whole life: a child receives
// one only where the layer places it at 0..2, or where the child itself
// clears the flag just before its exec. So marking a handle inheritable is
// a note in the layer's record, not a system call. A suspended child holds
// its descriptors in those records too, as a suspended Windows process
// holds its handles: the tool's close then ends only the tool's copy, and
// the descriptor itself is closed once no child needs it any more.

#include "platform/posix/layer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace layer {

namespace {

constexpr int KIND_BITS = 2;
constexpr uintptr_t KIND_MASK = (uintptr_t{1} << KIND_BITS) - 1;

// The tool starts two children; tests of the layer start a few more.
constexpr int MAX_CHILDREN = 64;

ChildSlot children[MAX_CHILDREN];

// The records in use are the first descriptorCount.
DescriptorRecord descriptors[MAX_DESCRIPTORS];
int descriptorCount;

uintptr_t handleKind(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle) & KIND_MASK;
}

uintptr_t handleIndex(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle) >> KIND_BITS;
}

} // namespace

HANDLE makeHandle(HandleKind kind, uintptr_t index)
{
    return reinterpret_cast<HANDLE>((index << KIND_BITS) | kind);
}

int descriptorOf(HANDLE handle)
{
    if (handleKind(handle) != KIND_DESCRIPTOR || handleIndex(handle) > INT_MAX) {
        return -1;
    }
    return static_cast<int>(handleIndex(handle));
}

HANDLE descriptorHandle(int fd)
{
    return makeHandle(KIND_DESCRIPTOR, static_cast<uintptr_t>(fd));
}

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

DescriptorRecord* recordOf(int fd)
{
    for (int k = 0; k < descriptorCount; ++k) {
        if (descriptors[k].fd == fd) {
            return &descriptors[k];
        }
    }
    return nullptr;
}

DescriptorRecord* newRecord(int fd, bool openedHere)
{
    if (descriptorCount == MAX_DESCRIPTORS) {
        return nullptr;
    }
    DescriptorRecord* record = &descriptors[descriptorCount++];
    *record = DescriptorRecord{fd, 0, openedHere, true, !openedHere};
    return record;
}

HANDLE adoptDescriptor(int fd)
{
    if (newRecord(fd, true) == nullptr) {
        close(fd);
        fail(EMFILE);
        return INVALID_HANDLE_VALUE;
    }
    return descriptorHandle(fd);
}

int releaseIfUnneeded(DescriptorRecord* record)
{
    if (record->childHolds > 0 || (record->toolHolds && record->openedHere)) {
        return 0;
    }
    const DescriptorRecord released = *record;
    *record = descriptors[--descriptorCount];
    if (released.toolHolds) {
        return 0;
    }
    return close(released.fd) == 0 ? 0 : errno;
}

bool toolHolds(int fd)
{
    const DescriptorRecord* record = recordOf(fd);
    return record == nullptr || record->toolHolds;
}

int recordCount()
{
    return descriptorCount;
}

const DescriptorRecord& recordAt(int index)
{
    return descriptors[index];
}

} // namespace layer

using namespace layer;

HANDLE GetStdHandle(DWORD stdHandle)
{
    switch (stdHandle) {
    case STD_INPUT_HANDLE:
        return descriptorHandle(0);
    case STD_OUTPUT_HANDLE:
        return descriptorHandle(1);
    case STD_ERROR_HANDLE:
        return descriptorHandle(2);
    default:
        fail(EINVAL);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags)
{
    const int fd = descriptorOf(handle);
    DescriptorRecord* record = fd < 0 ? nullptr : recordOf(fd);
    if (fd < 0 || (record != nullptr && !record->toolHolds)) {
        fail(EBADF);
        return FALSE;
    }
    const bool inheritable = (flags & HANDLE_FLAG_INHERIT) != 0;
    if (record != nullptr && record->openedHere) {
        if ((mask & HANDLE_FLAG_INHERIT) != 0) {
            record->inheritable = inheritable;
        }
        return TRUE;
    }
    // A descriptor from the tool's caller carries its mark itself.
    const int current = fcntl(fd, F_GETFD);
    if (current < 0) {
        fail(EBADF);
        return FALSE;
    }
    if ((mask & HANDLE_FLAG_INHERIT) == 0) {
        return TRUE;
    }
    const int wanted = inheritable ? current & ~FD_CLOEXEC : current | FD_CLOEXEC;
    if (fcntl(fd, F_SETFD, wanted) != 0) {
        fail(errno);
        return FALSE;
    }
    return TRUE;
}

namespace {

BOOL closeDescriptor(int fd)
{
    DescriptorRecord* record = recordOf(fd);
    if (record != nullptr && !record->toolHolds) {
        fail(EBADF);
        return FALSE;
    }
    int code = 0;
    if (record != nullptr) {
        record->toolHolds = false;
        code = releaseIfUnneeded(record);
    } else if (close(fd) != 0) {
        code = errno;
    }
    if (code != 0) {
        fail(code);
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL CloseHandle(HANDLE handle)
{
    const int fd = descriptorOf(handle);
    if (fd >= 0) {
        return closeDescriptor(fd);
    }
    ChildSlot* slot = childOf(handle, KIND_PROCESS);
    if (slot != nullptr) {
        slot->processOpen = false;
    } else if ((slot = childOf(handle, KIND_THREAD)) != nullptr) {
        slot->threadOpen = false;
    } else {
        fail(EBADF);
        return FALSE;
    }
    // A suspended start that nothing can resume any more never runs.
    if (!slot->processOpen && !slot->threadOpen && slot->plan != nullptr) {
        discardPlan(slot);
    }
    return TRUE;
}
