// Pipes and their capacity. CreatePipe makes both ends close-on-exec, as
// Windows makes neither end inheritable, and where Windows leaves the size
// to the system (size 0), the layer chooses one on Linux: larger than the
// kernel's default, bounded for every user that its pipe limits bind.

#include "platform/posix/pipes.h"

#include "platform/posix/descriptors.h"
#include "platform/posix/errors.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#ifndef PIPEPAIR_GENERIC_POSIX
#include <sys/auxv.h>
#include <sys/fanotify.h>
#endif

using namespace layer;

namespace {

#ifndef PIPEPAIR_GENERIC_POSIX
// A larger pipe lets programs that move large blocks do so in fewer, larger
// reads and writes. But the kernel charges a pipe's capacity to its user:
// once a user's pipes pass the soft limit, every new pipe of that user, in
// any program, is cut to a few pages, and past the hard limit none is made.
// So a user the limits bind gets a pipe small enough that 256 of them fit
// within a stock kernel's soft limit (200 pipelines at once take under four
// fifths of it); the kernel itself refuses a resize past the limits. Only an
// exempt user gets the size that carries one-megabyte blocks whole, which
// holds as much kernel memory while its reader lags.
constexpr long EXEMPT_PIPE_BYTES = 1024L * 1024;
constexpr long SUBJECT_PIPE_BYTES = 256L * 1024;
// A new pipe's capacity, in pages.
constexpr long DEFAULT_PIPE_PAGES = 16;

// The kernel exempts a holder of CAP_SYS_ADMIN or CAP_SYS_RESOURCE, asking
// in the initial user namespace: capabilities held in any other count for
// nothing there. One request tells, and reads nothing: the kernel asks for
// CAP_SYS_ADMIN in that namespace before it lets a process watch files for
// their content, so an impossible such request (content events reported by
// file identity) is refused with EINVAL for a holder and with EPERM for
// every other process, and creates nothing. A user other than root counts
// as bound, which the auxiliary vector tells without a system call; so does
// a root that holds CAP_SYS_RESOURCE alone.
bool exemptFromPipeLimits()
{
    if (getauxval(AT_EUID) != 0) {
        return false;
    }
    const int fd = fanotify_init(FAN_CLASS_CONTENT | FAN_REPORT_FID, 0);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    return errno == EINVAL;
}

// Never shrinks the pipe (a system with large pages may give more by
// default); a refusal leaves it as it is.
void enlargePipe(int fd)
{
    const long bytes = exemptFromPipeLimits() ? EXEMPT_PIPE_BYTES : SUBJECT_PIPE_BYTES;
    if (bytes > DEFAULT_PIPE_PAGES * sysconf(_SC_PAGESIZE)) {
        fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
    }
}
#else
// Elsewhere a pipe keeps the size the system gives it.
void enlargePipe(int) {}
#endif

} // namespace

namespace layer {

// Both ends close-on-exec: at once where the system has pipe2, else right
// after; the tool runs one thread, so no child can start in between.
int openClosingPipe(int ends[2])
{
#ifdef PIPEPAIR_HAVE_PIPE2
    return pipe2(ends, O_CLOEXEC);
#else
    if (pipe(ends) != 0) {
        return -1;
    }
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        const int code = errno;
        close(ends[0]);
        close(ends[1]);
        errno = code;
        return -1;
    }
    return 0;
#endif
}

} // namespace layer

BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES pipeAttributes,
                DWORD size)
{
    (void)size;
    if (pipeAttributes != nullptr) {
        fail(EINVAL);
        return FALSE;
    }
    int ends[2];
    if (openClosingPipe(ends) != 0) {
        fail(errno);
        return FALSE;
    }
    HANDLE readEnd = adoptDescriptor(ends[0]);
    HANDLE writeEnd =
        readEnd == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE : adoptDescriptor(ends[1]);
    if (writeEnd == INVALID_HANDLE_VALUE) {
        if (readEnd == INVALID_HANDLE_VALUE) {
            close(ends[1]);
        } else {
            CloseHandle(readEnd);
        }
        return FALSE;
    }
    *readPipe = readEnd;
    *writePipe = writeEnd;
    enlargePipe(ends[1]);
    return TRUE;
}
