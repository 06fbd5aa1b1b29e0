// Handle values: a kind in the low bits, a descriptor or a child's slot
// above them.

#include "platform/posix/handle_values.h"

#include <limits.h>

namespace layer {

namespace {

constexpr int KIND_BITS = 2;
constexpr uintptr_t KIND_MASK = (uintptr_t{1} << KIND_BITS) - 1;

} // namespace

HANDLE makeHandle(HandleKind kind, uintptr_t index)
{
    return reinterpret_cast<HANDLE>((index << KIND_BITS) | kind);
}

uintptr_t handleKind(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle) & KIND_MASK;
}

uintptr_t handleIndex(HANDLE handle)
{
    return reinterpret_cast<uintptr_t>(handle) >> KIND_BITS;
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

} // namespace layer
