#pragma once

// The layer's record of each descriptor it knows: whether the tool still
// holds its copy, whether the tool marked it inheritable, and how many
// suspended children hold it.

#include "platform/posix/win32_services.h"

namespace layer {

struct DescriptorRecord {
    int fd;
    int childHolds;
    bool openedHere;
    bool toolHolds;
    bool inheritable;
};

constexpr int MAX_DESCRIPTORS = 32;

DescriptorRecord* recordOf(int fd);
// A new record for a descriptor the tool holds, or nullptr when there is
// no room.
DescriptorRecord* newRecord(int fd, bool openedHere);
// The handle of a descriptor just opened close-on-exec, or
// INVALID_HANDLE_VALUE with the code set when the layer has no room left.
HANDLE adoptDescriptor(int fd);
// Closes a descriptor that neither the tool nor any child needs; a
// descriptor the layer did not open is only forgotten while the tool holds
// it. Returns 0 or the close's code.
int releaseIfUnneeded(DescriptorRecord* record);
// Whether the tool may still use this descriptor, as far as the layer knows
// without asking the system.
bool toolHolds(int fd);
// The records in use, for a scan of them all.
int recordCount();
const DescriptorRecord& recordAt(int index);

} // namespace layer
