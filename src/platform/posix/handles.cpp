// Handles and closing: the standard handles, the inheritable mark, and
// CloseHandle for every kind. A Windows handle is here a descriptor, or a
// child's process or thread (descriptors.cpp and process_handles.cpp keep
// their records).

#include "platform/posix/descriptors.h"
#include "platform/posix/errors.h"
#include "platform/posix/handle_values.h"
#include "platform/posix/start/process_handles.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

using namespace layer;

// Shifts the number past the kind bits without asking the system, so 0, 1 and 2 give handle values
// 1, 5 and 9, even for a closed descriptor.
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
    // A record can outlive the tool's own hold while a suspended child still needs the descriptor;
    // the number is then open, but no longer the tool's to change.
    if (fd < 0 || (record != nullptr && !record->toolHolds)) {
        fail(EBADF);
        return FALSE;
    }
    const bool inheritable = (flags & HANDLE_FLAG_INHERIT) != 0;
    if (record != nullptr && record->openedHere) {
        if ((mask & HANDLE_FLAG_INHERIT) != 0) {
            // Only the record changes here; planDescriptors reads this mark when a later start is
            // prepared.
            record->inheritable = inheritable;
        }
        return TRUE;
    }
    // A descriptor from the tool's caller carries its mark itself.
    const int current = fcntl(fd, F_GETFD);
    // Tested before the mask, so a closed descriptor is refused even when the call would change
    // nothing.
    if (current < 0) {
        fail(EBADF);
        return FALSE;
    }
    if ((mask & HANDLE_FLAG_INHERIT) == 0) {
        return TRUE;
    }
    // The flag has the opposite sense: inheritable means FD_CLOEXEC is cleared. Other descriptor
    // flags are kept.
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
        // Must be cleared before the release, which closes only what nobody needs. While
        // childHolds is above 0 the descriptor stays open, until releaseDescriptors drops the last
        // hold.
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
    // Process and thread handles give -1 here, as do null and INVALID_HANDLE_VALUE, and go on to
    // closeChildHandle.
    const int fd = descriptorOf(handle);
    if (fd >= 0) {
        return closeDescriptor(fd);
    }
    if (!closeChildHandle(handle)) {
        fail(EBADF);
        return FALSE;
    }
    return TRUE;
}
