#pragma once

// How a handle names a descriptor or a child. A handle carries its kind in
// its two lowest bits and a descriptor or a child's slot above them, which
// fits a pointer of any width. Neither the null handle (no kind) nor
// INVALID_HANDLE_VALUE (a thread slot far past the last) ever names
// anything.

#include "platform/posix/win32_services.h"

namespace layer {

enum HandleKind : uintptr_t {
    KIND_DESCRIPTOR = 1,
    KIND_PROCESS = 2,
    KIND_THREAD = 3,
};

HANDLE makeHandle(HandleKind kind, uintptr_t index);
uintptr_t handleKind(HANDLE handle);
uintptr_t handleIndex(HANDLE handle);
// The descriptor a handle names, or -1 when it names none.
int descriptorOf(HANDLE handle);
HANDLE descriptorHandle(int fd);

} // namespace layer
