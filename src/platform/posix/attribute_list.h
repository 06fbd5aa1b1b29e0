#pragma once

#include "platform/posix/win32_services.h"

namespace layer {

// The layer's record of a handle list, which lives in the caller's memory.
struct AttributeRecord {
    DWORD capacity;
    DWORD count;
    const HANDLE* handles;
    SIZE_T handleCount;
};

AttributeRecord readList(LPPROC_THREAD_ATTRIBUTE_LIST list);
// 0 when every listed handle names a descriptor the tool holds, once; else
// the code of the refusal.
int checkHandleList(const AttributeRecord& list);
// Whether a child given this list (or none) may keep the descriptor.
bool listed(const AttributeRecord* list, int fd);

} // namespace layer
