// Files and exclusive holding. CreateFileA opens a file close-on-exec, as
// a Windows handle starts not inheritable. Share mode 0, which on Windows
// keeps every other open out while the handle lives, becomes an exclusive
// lock on the open file, which the children inherit with the descriptor,
// and a refusal of a file that the tool's caller holds as one of the
// tool's standard streams. A name of any length is opened as it is, so
// openFileAnyLength is CreateFileA itself.

#include "platform/file_open.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/errors.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace layer;

namespace {

// Whether a regular file is also open as one of the tool's own standard
// descriptors: the caller holds it, as a Windows caller's open handle would
// keep every unshared open out.
bool isOwnStandardFile(const struct stat& status)
{
    for (int fd = 0; fd < 3; ++fd) {
        struct stat standard;
        if (fstat(fd, &standard) == 0 && S_ISREG(standard.st_mode) &&
            standard.st_dev == status.st_dev && standard.st_ino == status.st_ino) {
            return true;
        }
    }
    return false;
}

// Share mode 0 on a regular file: refused while the tool's caller has it
// open, else an exclusive lock on the open file, inherited with the
// descriptor, which binds whoever takes locks. A file system that takes no
// such lock (EBADF on NFS for a read-only descriptor, ENOLCK, EOPNOTSUPP)
// gets the file unlocked, as Windows shares a file where the file system does
// not enforce sharing. Returns 0, or EBUSY for a file in use.
int holdExclusively(int fd, const struct stat& status)
{
    if (isOwnStandardFile(status)) {
        return EBUSY;
    }
    return flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? EBUSY : 0;
}

int refuseOpen(int fd, int code)
{
    close(fd);
    fail(code);
    return -1;
}

// Opens the file and reads what kind it is; -1 with the code set on failure.
int openAndStat(const char* fileName, int flags, struct stat* status)
{
    const int fd = open(fileName, flags | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(errno);
        return -1;
    }
    if (fstat(fd, status) != 0) {
        return refuseOpen(fd, errno);
    }
    return fd;
}

int openExisting(const char* fileName, bool exclusive)
{
    struct stat status;
    const int fd = openAndStat(fileName, O_RDONLY, &status);
    if (fd < 0) {
        return -1;
    }
    if (S_ISDIR(status.st_mode)) {
        return refuseOpen(fd, EISDIR);
    }
    const int lockCode = exclusive && S_ISREG(status.st_mode) ? holdExclusively(fd, status) : 0;
    return lockCode != 0 ? refuseOpen(fd, lockCode) : fd;
}

// Creates or empties the file, emptying it only once the lock is held, so a
// file that is in use keeps its content.
int createAlways(const char* fileName, bool exclusive)
{
    struct stat status;
    const int fd = openAndStat(fileName, O_WRONLY | O_CREAT, &status);
    if (fd < 0 || !S_ISREG(status.st_mode)) {
        return fd;
    }
    const int lockCode = exclusive ? holdExclusively(fd, status) : 0;
    if (lockCode != 0) {
        return refuseOpen(fd, lockCode);
    }
    return ftruncate(fd, 0) != 0 ? refuseOpen(fd, errno) : fd;
}

} // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile)
{
    (void)flagsAndAttributes;
    if (securityAttributes != nullptr || templateFile != nullptr) {
        fail(EINVAL);
        return INVALID_HANDLE_VALUE;
    }
    const bool exclusive = shareMode == 0;
    int fd = -1;
    if (desiredAccess == GENERIC_READ && creationDisposition == OPEN_EXISTING) {
        fd = openExisting(fileName, exclusive);
    } else if (desiredAccess == GENERIC_WRITE && creationDisposition == CREATE_ALWAYS) {
        fd = createAlways(fileName, exclusive);
    } else {
        fail(EINVAL);
    }
    return fd < 0 ? INVALID_HANDLE_VALUE : adoptDescriptor(fd);
}

HANDLE openFileAnyLength(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                         LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                         DWORD flagsAndAttributes, HANDLE templateFile)
{
    return CreateFileA(fileName, desiredAccess, shareMode, securityAttributes, creationDisposition,
                       flagsAndAttributes, templateFile);
}
