// The tool's own process. A Windows process starts with its standard
// handles in place, writes to a closed pipe fail, and its children can
// always be waited for; here that is made so before main. The tool also
// asks whether it has a console window, which on POSIX it always has, and
// ends through ExitProcess.

#include "platform/posix/errors.h"
#include "platform/posix/win32_services.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) >= 0 || errno != EBADF;
}

// Without /dev/null a closed standard descriptor cannot be filled, and the
// tool's next open would take its number: its own lines would land in a file
// or a pipe. It ends before opening anything, with one line on standard error
// when that is open.
[[noreturn]] void refuseToStart(int code)
{
    if (isOpen(2)) {
        char line[160];
        const int length = snprintf(
            line, sizeof(line), "\nopen(/dev/null) failed on error %d: %s\n", code, strerror(code));
        if (length > 0) {
            const ssize_t written = write(2, line, static_cast<size_t>(length));
            (void)written;
        }
    }
    _exit(1);
}

// Whether each standard descriptor is closed, asked in one system call.
void findClosedStandard(bool (&closed)[3])
{
    pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const bool polled = poll(standard, 3, 0) >= 0;
    for (int fd = 0; fd < 3; ++fd) {
        closed[fd] = polled ? (standard[fd].revents & POLLNVAL) != 0 : !isOpen(fd);
    }
}

// Before main: the standard descriptors are open, so nothing the tool opens
// can take their numbers; the tool's own writes fail instead of killing it
// when a reader has gone; and ended children can be waited for.
__attribute__((constructor)) void prepareProcess()
{
    bool closed[3];
    findClosedStandard(closed);
    for (int fd = 0; fd < 3; ++fd) {
        // The lowest free number is fd itself.
        if (closed[fd] && open("/dev/null", O_RDWR) < 0) {
            refuseToStart(errno);
        }
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
}

} // namespace

// The terminal, or whatever the caller gave, is the console that the tool
// and every program it starts share: the tool is always attached to it.
DWORD GetConsoleProcessList(LPDWORD processList, DWORD processCount)
{
    if (processList == nullptr || processCount == 0) {
        layer::fail(EINVAL);
        return 0;
    }
    processList[0] = static_cast<DWORD>(getpid());
    return 1;
}

void ExitProcess(UINT exitCode)
{
    fflush(nullptr);
    _exit(static_cast<int>(exitCode));
}
