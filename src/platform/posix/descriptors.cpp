// Descriptor records. Descriptors the layer opened stay close-on-exec for
// their whole life: a child receives one only where the layer places it at
// 0..2, or where the child itself clears the flag just before its exec. So
// marking a handle inheritable is a note in the layer's record, not a
// system call. A suspended child holds its descriptors in those records
// too, as a suspended Windows process holds its handles: the tool's close
// then ends only the tool's copy, and the descriptor itself is closed once
// no child needs it any more.

#include "platform/posix/descriptors.h"

#include "platform/posix/errors.h"
#include "platform/posix/handle_values.h"

#include <errno.h>
#include <unistd.h>

namespace layer {

namespace {

// The records in use are the first descriptorCount.
DescriptorRecord descriptors[MAX_DESCRIPTORS];
int descriptorCount;

} // namespace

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
